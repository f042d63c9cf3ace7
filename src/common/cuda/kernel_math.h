#pragma once
// The maths of the image kernels, one thread's work each, in plain C++: the
// CPU stand-in of the CUDA driver runs these as the kernels, and tests use
// them as references. A thread outside width x height does nothing.
//
// nv12_to_rgb: NV12 (luma plane, interleaved Cb/Cr plane, one pitch) to
// tight RGBA words R | G << 8 | B << 16 | 0xFF000000, in four variants:
// 0 BT.709 full, 1 BT.709 limited, 2 BT.601 full, 3 BT.601 limited range.
// rgb_to_gray: a half-size grey float image, the sum (not mean) of a 2 x 2
// block of 0.299 R + 0.587 G + 0.114 B times 255, rows flipped.
// rgb_to_nchw_float: the texture resampled (bilinear) into a planar float
// tensor of 3 channels (R, G, B planes) or 1 (grey); other counts write nothing.

#include "utils/types.h"

namespace Kavo::kernel_math {

constexpr i32 kNv12VariantCount = 4;

// An 8-bit RGBA image read like a CUDA texture: unnormalised texel
// coordinates, clamped addressing, values normalised to 0..1.
struct TexelImage {
    const u8* rgba = nullptr;
    i32 width = 0;
    i32 height = 0;
    i64 pitch = 0; // bytes from one row to the next
};

// Point filtering reads texel floor(x), floor(y); linear filtering blends the
// four texels around (x - 0.5, y - 0.5), as CUDA's texture unit does.
void tex_fetch(const TexelImage& image, float x, float y, bool linear, float out[4]);

u32 nv12_to_rgb_pixel(const u8* luma, const u8* chroma, i32 pitch, i32 x, i32 y, i32 variant);

void nv12_to_rgb(const u8* luma, const u8* chroma, i32 pitch, u32* out, i32 width, i32 height, i32 variant, i32 x,
                 i32 y);
void rgb_to_gray(const TexelImage& texture, float* out, i32 width, i32 height, i32 pitch, i32 x, i32 y);
void rgb_to_nchw_float(const TexelImage& texture, float* out, float scaleX, float scaleY, i32 width, i32 height,
                       i32 channels, i32 x, i32 y);

} // namespace Kavo::kernel_math
