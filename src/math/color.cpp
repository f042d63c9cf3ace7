#include "math/color.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
constexpr r32 kAccentHue = 0.08888889f; // 32 degrees
constexpr r32 k16 = 0.0627451f;         // 16 / 255
constexpr r32 k128 = 0.5019608f;        // 128 / 255

r32 clamp(r32 v, r32 lo, r32 hi) {
    return std::min(std::max(v, lo), hi);
}
} // namespace

Vec4 color_from_hsv(r32 h, r32 s, r32 v) {
    if (s == 0.0f) {
        return Vec4{v, v, v, 1.0f};
    }
    h = std::fmod(h, 1.0f) / (60.0f / 360.0f);
    const int i = static_cast<int>(h);
    const r32 f = h - static_cast<r32>(i);
    const r32 p = v * (1.0f - s);
    const r32 q = v * (1.0f - s * f);
    const r32 t = v * (1.0f - s * (1.0f - f));
    switch (i) {
    case 0:
        return Vec4{v, t, p, 1.0f};
    case 1:
        return Vec4{q, v, p, 1.0f};
    case 2:
        return Vec4{p, v, t, 1.0f};
    case 3:
        return Vec4{p, q, v, 1.0f};
    case 4:
        return Vec4{t, p, v, 1.0f};
    default:
        return Vec4{v, p, q, 1.0f};
    }
}

Vec4 color_to_hsv(Vec4 rgb) {
    r32 r = rgb.x;
    r32 g = rgb.y;
    r32 b = rgb.z;
    r32 k = 0.0f;
    if (g < b) {
        std::swap(g, b);
        k = -1.0f;
    }
    if (r < g) {
        std::swap(r, g);
        k = -2.0f / 6.0f - k;
    }
    const r32 chroma = r - (g < b ? g : b);
    return Vec4{std::fabs(k + (g - b) / (6.0f * chroma + 1e-20f)), chroma / (r + 1e-20f), r, rgb.w};
}

Vec4 color_from_bytes(Vec4 c) {
    return Vec4{c.x / 255.0f, c.y / 255.0f, c.z / 255.0f, c.w / 255.0f};
}
Vec4 color_to_bytes(Vec4 c) {
    return Vec4{c.x * 255.0f, c.y * 255.0f, c.z * 255.0f, c.w * 255.0f};
}

Vec4 color_quantize_8bit(Vec4 c) {
    auto q = [](r32 v) {
        const i32 n = std::clamp(KAVO_CAST(i32, v * 255.0f), 0, 255);
        return static_cast<r32>(n) / 255.0f;
    };
    return Vec4{q(c.x), q(c.y), q(c.z), c.w};
}

Vec4 color_random_hue(r32 s, r32 v) {
    const r32 hue = static_cast<r32>(rand_u32() & 0xFFFF) / 65535.0f;
    return color_from_hsv(hue, s, v);
}

Vec4 ycbcr_to_rgb(r32 y, r32 cb, r32 cr) {
    const r32 r = y + 1.402f * (cr - 0.5f);
    const r32 g = y - 0.34414f * (cb - 0.5f) - 0.71414f * (cr - 0.5f);
    const r32 b = y + 1.772f * (cb - 0.5f);
    auto expand = [](r32 c) {
        return clamp(c * 255.0f / 219.0f - k16, 0.0f, 1.0f);
    };
    return Vec4{expand(r), expand(g), expand(b), 1.0f};
}

Vec4 rgb_to_ycbcr_bt709_reduced(Vec4 c) {
    const r32 y = 0.183f * c.x + 0.614f * c.y + 0.062f * c.z + k16;
    const r32 cb = -0.101f * c.x - 0.339f * c.y + 0.439f * c.z + k128;
    const r32 cr = 0.439f * c.x - 0.399f * c.y - 0.04f * c.z + k128;
    return Vec4{clamp(y, k16, 0.92156863f), clamp(cb, k16, 0.9411765f), clamp(cr, k16, 0.9411765f), 1.0f};
}

Vec4 rgb_to_ycbcr_bt709_full(Vec4 c) {
    const r32 y = 0.213f * c.x + 0.715f * c.y + 0.072f * c.z;
    const r32 cb = -0.115f * c.x - 0.385f * c.y + 0.5f * c.z + k128;
    const r32 cr = 0.5f * c.x - 0.454f * c.y - 0.046f * c.z + k128;
    return Vec4{clamp(y, 0.0f, 1.0f), clamp(cb, 0.0f, 1.0f), clamp(cr, 0.0f, 1.0f), 1.0f};
}

namespace {
// Index of a valid format, or abort.
int format_index(ColorFormat format) {
    const i32 v = static_cast<i32>(format);
    if (v < 0 || v > 3) {
        dump_core_and_abort("Invalid enum value");
    }
    return v;
}
} // namespace

const char* ycbcr_range_name(ColorFormat format) {
    static const char* names[] = {"YCbCr SD Reduced (BT.601)", "YCbCr SD Full (BT.601)",
                                  "YCbCr HD Reduced (BT.709)", "YCbCr HD Full (BT.709)"};
    return names[format_index(format)];
}

i32 color_format_primaries(ColorFormat format) {
    return format_index(format) < 2 ? 6 : 1;
}
i32 color_format_transfer(ColorFormat format) {
    return format_index(format) < 2 ? 6 : 1;
}
i32 color_format_matrix(ColorFormat format) {
    return format_index(format) < 2 ? 6 : 1;
}
i32 color_format_full_range(ColorFormat format) {
    return format_index(format) % 2;
}

Vec4 color_accent() {
    return color_from_hsv(kAccentHue, 0.69f, 0.98f);
}
Vec4 color_accent_muted() {
    return color_from_hsv(kAccentHue, 0.44f, 0.68f);
}
Vec4 color_accent_dark() {
    return color_from_hsv(kAccentHue, 0.69f, 0.35f);
}
Vec4 color_accent_darker() {
    return color_from_hsv(kAccentHue, 0.69f, 0.3f);
}
Vec4 color_accent_greyed() {
    return color_from_hsv(kAccentHue, 0.3f, 0.45f);
}
Vec4 color_accent_soft() {
    return color_from_hsv(kAccentHue, 0.6f, 0.8f);
}
Vec4 color_orange() {
    return Vec4{1.0f, 0.5882353f, 0.19607843f, 1.0f};
}
Vec4 color_red() {
    return Vec4{1.0f, 0.19607843f, 0.19607843f, 1.0f};
}
Vec4 color_green() {
    return Vec4{0.078431375f, 0.74509805f, 0.078431375f, 1.0f};
}
Vec4 color_text() {
    return Vec4{0.98f, 0.98f, 0.98f, 1.0f};
}
Vec4 color_grey() {
    return Vec4{0.5f, 0.5f, 0.5f, 1.0f};
}
Vec4 color_dark_grey() {
    return Vec4{0.2f, 0.2f, 0.2f, 1.0f};
}
Vec4 color_faint_white() {
    return Vec4{1.0f, 1.0f, 1.0f, 0.14f};
}
Vec4 color_panel() {
    return Vec4{0.165f, 0.165f, 0.165f, 1.0f};
}
Vec4 color_panel_light() {
    return Vec4{0.23529412f, 0.23529412f, 0.23529412f, 1.0f};
}
Vec4 color_panel_dark() {
    return Vec4{0.16f, 0.16f, 0.16f, 1.0f};
}
Vec4 color_background() {
    return Vec4{0.12f, 0.12f, 0.12f, 1.0f};
}
Vec4 color_grey_translucent() {
    return Vec4{0.6f, 0.6f, 0.6f, 0.8f};
}
Vec4 color_light_grey_translucent() {
    return Vec4{0.7f, 0.7f, 0.7f, 0.8f};
}
Vec4 color_pale_grey_translucent() {
    return Vec4{0.9f, 0.9f, 0.9f, 0.8f};
}
Vec4 color_dim_overlay() {
    return Vec4{0.05f, 0.05f, 0.05f, 0.7f};
}
Vec4 color_transparent() {
    return Vec4{0.0f, 0.0f, 0.0f, 0.0f};
}
Vec4 color_white() {
    return Vec4{1.0f, 1.0f, 1.0f, 1.0f};
}
Vec4 color_black() {
    return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
}
Vec4 color_pure_red() {
    return Vec4{1.0f, 0.0f, 0.0f, 1.0f};
}
Vec4 color_pure_green() {
    return Vec4{0.0f, 1.0f, 0.0f, 1.0f};
}
Vec4 color_pure_blue() {
    return Vec4{0.0f, 0.0f, 1.0f, 1.0f};
}

} // namespace Kavo
