/*
 * Computes one output pixel per call for three image conversions. The NV12 path reads its planes
 * directly and packs bytes, while the grey and planar paths sample an RGBA image through
 * tex_fetch, which clamps coordinates at the edges. The calls share no mutable state, so pixels
 * can be computed in any order.
 */
#include "common/cuda/kernel_math.h"

#include <cmath>

namespace Kavo::kernel_math {

namespace {

struct Nv12Variant {
    bool full;
    float kR, kGu, kGv, kB;
};

// Indexed by variant number. The weights apply to Cr for red, Cb then Cr for green, and Cb for
// blue. Limited rows are larger because their chroma spans 224 steps, not 255: 1.575 * 255 / 224
// is about 1.793.
constexpr Nv12Variant kNv12Variants[kNv12VariantCount] = {
    {true, 1.575f, 0.187f, 0.468f, 1.856f},
    {false, 1.793f, 0.213f, 0.533f, 2.112f},
    {true, 1.4f, 0.343f, 0.711f, 1.765f},
    {false, 1.596f, 0.392f, 0.813f, 2.017f},
};

inline u32 to_byte(float v) {
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    // Truncates rather than rounds: 0.5 gives 127.
    return static_cast<u32>(v * 255.0f);
}

inline i32 clamp_index(i32 v, i32 size) { return v < 0 ? 0 : (v >= size ? size - 1 : v); }

void texel(const TexelImage& image, i32 x, i32 y, float out[4]) {
    const u8* p = image.rgba + image.pitch * clamp_index(y, image.height) + 4 * clamp_index(x, image.width);
    for (int c = 0; c < 4; ++c) {
        out[c] = static_cast<float>(p[c]) / 255.0f;
    }
}

} // namespace

void tex_fetch(const TexelImage& image, float x, float y, bool linear, float out[4]) {
    if (!linear) {
        texel(image, static_cast<i32>(std::floor(x)), static_cast<i32>(std::floor(y)), out);
        return;
    }
    const float bx = x - 0.5f;
    const float by = y - 0.5f;
    // Floor, not a cast, keeps the blend weights in 0..1 left of the first centre: x = 0 gives bx
    // = -0.5, texel -1 and weight 0.5, and both neighbours then clamp to texel 0.
    const float fx = std::floor(bx);
    const float fy = std::floor(by);
    const float ax = bx - fx;
    const float ay = by - fy;
    const i32 ix = static_cast<i32>(fx);
    const i32 iy = static_cast<i32>(fy);
    float t00[4], t10[4], t01[4], t11[4];
    texel(image, ix, iy, t00);
    texel(image, ix + 1, iy, t10);
    texel(image, ix, iy + 1, t01);
    texel(image, ix + 1, iy + 1, t11);
    for (int c = 0; c < 4; ++c) {
        out[c] = (1 - ax) * (1 - ay) * t00[c] + ax * (1 - ay) * t10[c] + (1 - ax) * ay * t01[c] + ax * ay * t11[c];
    }
}

u32 nv12_to_rgb_pixel(const u8* luma, const u8* chroma, i32 pitch, i32 x, i32 y, i32 variant) {
    const Nv12Variant& v = kNv12Variants[variant < 0 || variant >= kNv12VariantCount ? 0 : variant];
    // Each 2 x 2 luma block shares one chroma pair: x = 5, y = 3 reads bytes 4 and 5 of chroma row
    // 1.
    const u8* uv = chroma + static_cast<i64>(y >> 1) * pitch + (x & ~1);
    float yy = static_cast<float>(luma[static_cast<i64>(y) * pitch + x]) / 255.0f;
    float u = static_cast<float>(uv[0]) / 255.0f;
    float w = static_cast<float>(uv[1]) / 255.0f;
    if (v.full) {
        u -= 0.5f;
        w -= 0.5f;
    } else {
        // Stretches luma 16..235 to nearly 0..1; with neutral chroma, 235 gives 219 * 1.164 =
        // 254.9, stored as 254.
        yy = (yy - 16.0f / 255.0f) * 1.164f;
        u -= 128.0f / 255.0f;
        w -= 128.0f / 255.0f;
    }
    const float r = yy + v.kR * w;
    const float g = yy - v.kGu * u - v.kGv * w;
    const float b = yy + v.kB * u;
    return to_byte(r) | to_byte(g) << 8 | to_byte(b) << 16 | 0xFF000000u;
}

void nv12_to_rgb(const u8* luma, const u8* chroma, i32 pitch, u32* out, i32 width, i32 height, i32 variant, i32 x,
                 i32 y) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    out[static_cast<i64>(y) * width + x] = nv12_to_rgb_pixel(luma, chroma, pitch, x, y, variant);
}

void rgb_to_gray(const TexelImage& texture, float* out, i32 width, i32 height, i32 pitch, i32 x, i32 y) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    float sum = 0.0f;
    for (int i = 0; i < 4; ++i) {
        float t[4];
        // Bit 0 of i picks the column and bit 1 the row; width and height bound the output, so the
        // source is read at twice those coordinates.
        tex_fetch(texture, static_cast<float>(2 * x + (i & 1)), static_cast<float>(2 * y + (i >> 1)), false, t);
        sum += 0.299f * t[0] + 0.587f * t[1] + 0.114f * t[2];
    }
    // A white block stores about 1020, not 255. With height 4, y = 0 lands in row 3.
    out[static_cast<i64>(height - 1 - y) * pitch + x] = sum * 255.0f;
}

void rgb_to_nchw_float(const TexelImage& texture, float* out, float scaleX, float scaleY, i32 width, i32 height,
                       i32 channels, i32 x, i32 y) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    float t[4];
    // No half-texel offset is added: at scale 2, x = 3 samples coordinate 6, an equal blend of
    // texels 5 and 6.
    tex_fetch(texture, static_cast<float>(x) * scaleX, static_cast<float>(y) * scaleY, true, t);
    // Planes are tightly packed: for 4 x 2, pixel (1, 1) goes to indices 5, 13 and 21.
    const i64 plane = static_cast<i64>(width) * height;
    const i64 at = static_cast<i64>(y) * width + x;
    if (channels == 3) {
        out[at] = t[0];
        out[at + plane] = t[1];
        out[at + 2 * plane] = t[2];
    } else if (channels == 1) {
        out[at] = 0.299f * t[0] + 0.587f * t[1] + 0.114f * t[2];
    }
}

} // namespace Kavo::kernel_math
