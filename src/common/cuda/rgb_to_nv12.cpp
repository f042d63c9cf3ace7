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

void rgb_to_nv12(const u8* rgba, i64 rgbaStride, u8* surface, i32 width, i32 height, i64 pitch,
                 ColorFormat format) {
    const Matrix& m = matrix_for(format);
    constexpr float kInv = 1.0f / 255.0f;
    u8* chromaPlane = surface + pitch * height;
    for (i32 y = 0; y < height; y += 2) {
        const u8* row0 = rgba + rgbaStride * y;
        const u8* row1 = rgba + rgbaStride * (y + 1);
        u8* luma0 = surface + pitch * (height - 1 - y);
        u8* luma1 = surface + pitch * (height - 2 - y);
        u8* chroma = chromaPlane + pitch * ((height - 1 - y) / 2);
        for (i32 x = 0; x < width; x += 2) {
            float cbSum = 0.0f;
            float crSum = 0.0f;
            const u8* texels[4] = {row0 + 4 * x, row0 + 4 * x + 4, row1 + 4 * x, row1 + 4 * x + 4};
            u8* lumaOut[4] = {luma0 + x, luma0 + x + 1, luma1 + x, luma1 + x + 1};
            for (int i = 0; i < 4; ++i) {
                const float r = texels[i][0] * kInv;
                const float g = texels[i][1] * kInv;
                const float b = texels[i][2] * kInv;
                const float yy = std::clamp(m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOff, m.yMin, m.yMax);
                cbSum += std::clamp(m.cb[0] * r + m.cb[1] * g + m.cb[2] * b + k128, m.cMin, m.cMax);
                crSum += std::clamp(m.cr[0] * r + m.cr[1] * g + m.cr[2] * b + k128, m.cMin, m.cMax);
                *lumaOut[i] = static_cast<u8>(yy * 255.0f);
            }
            chroma[x] = static_cast<u8>(cbSum * 0.25f * 255.0f);
            chroma[x + 1] = static_cast<u8>(crSum * 0.25f * 255.0f);
        }
    }
}

} // namespace Kavo
