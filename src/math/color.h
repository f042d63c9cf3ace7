#pragma once
// Colours: the GUI palette, colour-space conversions and the YCbCr formats of
// the video output. Colours are Vec4 (red, green, blue, alpha) in 0..1; HSV
// is (hue, saturation, value) in 0..1 with alpha in w.

#include "math/vec.h"
#include "utils/color_format.h"
#include "utils/types.h"

namespace Kavo {

// --- Conversions ---
Vec4 color_from_hsv(r32 h, r32 s, r32 v); // alpha 1
Vec4 color_to_hsv(Vec4 rgb);              // alpha kept
Vec4 color_from_bytes(Vec4 rgb255);       // each component / 255
Vec4 color_to_bytes(Vec4 rgb);            // each component × 255
// Each component truncated to whole 1/255 steps and clamped to 0..1.
Vec4 color_quantize_8bit(Vec4 rgb);
// A random hue at the given saturation and value.
Vec4 color_random_hue(r32 s, r32 v);
// Full-range BT.601 YCbCr to RGB, then expanded from video range; alpha 1.
Vec4 ycbcr_to_rgb(r32 y, r32 cb, r32 cr);
// x = Y, y = Cb, z = Cr, w = 1.
Vec4 rgb_to_ycbcr_bt709_reduced(Vec4 rgb);
Vec4 rgb_to_ycbcr_bt709_full(Vec4 rgb);

// --- ColorFormat (the last four are ITU-T H.273 codes for the H.264 VUI) ---
// Each aborts with "Invalid enum value" for other values.
const char* ycbcr_range_name(ColorFormat format);
i32 color_format_primaries(ColorFormat format);
i32 color_format_transfer(ColorFormat format);
i32 color_format_matrix(ColorFormat format);
i32 color_format_full_range(ColorFormat format);

// --- GUI palette ---
Vec4 color_accent();
Vec4 color_accent_muted();
Vec4 color_accent_dark();
Vec4 color_accent_darker();
Vec4 color_accent_greyed();
Vec4 color_accent_soft();
Vec4 color_orange();
Vec4 color_red();
Vec4 color_green();
Vec4 color_text();
Vec4 color_grey();
Vec4 color_dark_grey();
Vec4 color_faint_white();
Vec4 color_panel();
Vec4 color_panel_light();
Vec4 color_panel_dark();
Vec4 color_background();
Vec4 color_grey_translucent();
Vec4 color_light_grey_translucent();
Vec4 color_pale_grey_translucent();
Vec4 color_dim_overlay();
Vec4 color_transparent();
Vec4 color_white();
Vec4 color_black();
Vec4 color_pure_red();
Vec4 color_pure_green();
Vec4 color_pure_blue();

} // namespace Kavo
