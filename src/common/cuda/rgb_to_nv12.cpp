#include "common/cuda/rgb_to_nv12.h"

#include <algorithm>

namespace Kavo {

namespace {

struct Matrix {
    float y[3], yOff, cb[3], cr[3], yMin, yMax, cMin, cMax;
};

constexpr float k16 = 16.0f / 255.0f;
constexpr float k128 = 128.0f / 255.0f;

const Matrix& matrix_for(ColorFormat format) {
    static const Matrix hdFull{{0.213f, 0.715f, 0.072f}, 0.0f, {-0.115f, -0.385f, 0.5f}, {0.5f, -0.454f, -0.046f},
                               0.0f, 1.0f, 0.0f, 1.0f};
    static const Matrix hdLimited{{0.183f, 0.614f, 0.062f}, k16, {-0.101f, -0.339f, 0.439f},
                                  {0.439f, -0.399f, -0.040f}, k16, 235.0f / 255.0f, k16, 240.0f / 255.0f};
    static const Matrix sdFull{{0.299f, 0.587f, 0.114f}, 0.0f, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.081f},
                               0.0f, 1.0f, 0.0f, 1.0f};
    static const Matrix sdLimited{{0.257f, 0.504f, 0.098f}, k16, {-0.148f, -0.291f, 0.439f},
                                  {0.439f, -0.368f, -0.071f}, k16, 235.0f / 255.0f, k16, 240.0f / 255.0f};
    switch (format) {
    case ColorFormat::y_cb_cr_sd_reduced: return sdLimited;
    case ColorFormat::y_cb_cr_sd_full: return sdFull;
    case ColorFormat::y_cb_cr_hd_full: return hdFull;
    case ColorFormat::y_cb_cr_hd_reduced:
    default: return hdLimited;
    }
}

} // namespace

namespace {

// One row of luma: texel row `src` to surface row `dst` (straight loops the
// compiler vectorises).
void luma_row(const Matrix& m, const u8* src, u8* dst, i32 width) {
    constexpr float kInv = 1.0f / 255.0f;
    for (i32 x = 0; x < width; ++x) {
        const float r = static_cast<float>(src[4 * x]) * kInv;
        const float g = static_cast<float>(src[4 * x + 1]) * kInv;
        const float b = static_cast<float>(src[4 * x + 2]) * kInv;
        float yy = m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOff;
        yy = yy < m.yMin ? m.yMin : (yy > m.yMax ? m.yMax : yy);
        dst[x] = static_cast<u8>(yy * 255.0f);
    }
}

inline float clamp_c(const Matrix& m, float v) { return v < m.cMin ? m.cMin : (v > m.cMax ? m.cMax : v); }

// One chroma row from two texel rows: the mean of each block's four clamped values.
void chroma_row(const Matrix& m, const u8* row0, const u8* row1, u8* dst, i32 width) {
    constexpr float kInv = 1.0f / 255.0f;
    for (i32 x = 0; x < width; x += 2) {
        const u8* t[4] = {row0 + 4 * x, row0 + 4 * x + 4, row1 + 4 * x, row1 + 4 * x + 4};
        float cb = 0.0f;
        float cr = 0.0f;
        for (int i = 0; i < 4; ++i) {
            const float r = static_cast<float>(t[i][0]) * kInv;
            const float g = static_cast<float>(t[i][1]) * kInv;
            const float b = static_cast<float>(t[i][2]) * kInv;
            cb += clamp_c(m, m.cb[0] * r + m.cb[1] * g + m.cb[2] * b + k128);
            cr += clamp_c(m, m.cr[0] * r + m.cr[1] * g + m.cr[2] * b + k128);
        }
        dst[x] = static_cast<u8>(cb * 0.25f * 255.0f);
        dst[x + 1] = static_cast<u8>(cr * 0.25f * 255.0f);
    }
}

} // namespace

void rgb_to_nv12(const u8* rgba, i64 rgbaStride, u8* surface, i32 width, i32 height, i64 pitch,
                 ColorFormat format) {
    const Matrix& m = matrix_for(format);
    u8* chromaPlane = surface + pitch * height;
    for (i32 y = 0; y < height; y += 2) {
        const u8* row0 = rgba + rgbaStride * y;
        const u8* row1 = rgba + rgbaStride * (y + 1);
        luma_row(m, row0, surface + pitch * (height - 1 - y), width);
        luma_row(m, row1, surface + pitch * (height - 2 - y), width);
        chroma_row(m, row0, row1, chromaPlane + pitch * ((height - 1 - y) / 2), width);
    }
}

} // namespace Kavo
