#pragma once
// A feature-rich synthetic grey scene for the SIFT tests and benchmark:
// random elliptic Gaussian blobs on a mid-grey ground, rendered exactly
// (no resampling) under a similarity transform x' = s R x + t, so a
// transformed copy is the same scene seen shifted, rotated and scaled.
// Values span the range of the detector's grey images (0 .. 1020).

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "utils/types.h"

namespace Kavo::test {

struct Similarity {
    double scale = 1.0;
    double angle = 0.0; // radians
    double tx = 0.0;
    double ty = 0.0;
    void apply(double x, double y, double& ox, double& oy) const {
        const double c = std::cos(angle) * scale;
        const double s = std::sin(angle) * scale;
        ox = c * x - s * y + tx;
        oy = s * x + c * y + ty;
    }
};

struct Blob {
    double x, y;          // centre
    double a, b, c;       // inverse covariance [[a, b], [b, c]]
    double amplitude;
};

inline std::vector<Blob> make_blobs(i32 width, i32 height, i32 count, u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(0.0, width), uy(0.0, height), sigma(2.0, 9.0), angle(0.0, 3.14159265),
        stretch(1.0, 2.2), amp(60.0, 260.0);
    std::vector<Blob> blobs;
    for (i32 i = 0; i < count; ++i) {
        const double s1 = sigma(rng);
        const double s2 = s1 / stretch(rng);
        const double t = angle(rng);
        const double c = std::cos(t), s = std::sin(t);
        // R diag(1/s1^2, 1/s2^2) R^T
        const double i1 = 1.0 / (s1 * s1), i2 = 1.0 / (s2 * s2);
        Blob blob{ux(rng), uy(rng), c * c * i1 + s * s * i2, c * s * (i1 - i2), s * s * i1 + c * c * i2,
                  (rng() & 1) != 0 ? amp(rng) : -amp(rng)};
        blobs.push_back(blob);
    }
    return blobs;
}

// The scene under `transform`, `width` x `height` floats with row stride `pitch`.
inline std::vector<float> render_scene(const std::vector<Blob>& blobs, const Similarity& transform, i32 width,
                                       i32 height, i64 pitch) {
    std::vector<double> acc(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0);
    const double c = std::cos(transform.angle), s = std::sin(transform.angle), k = transform.scale;
    for (const Blob& b : blobs) {
        double cx, cy;
        transform.apply(b.x, b.y, cx, cy);
        // Inverse covariance after x' = k R x: (kR)^-T M (kR)^-1 = R M R^T / k^2.
        const double a = (c * c * b.a - 2 * c * s * b.b + s * s * b.c) / (k * k);
        const double bb = (c * s * b.a + (c * c - s * s) * b.b - c * s * b.c) / (k * k);
        const double cc = (s * s * b.a + 2 * c * s * b.b + c * c * b.c) / (k * k);
        const double det = a * cc - bb * bb;
        const double rx = std::sqrt(cc / det) * 4.0, ry = std::sqrt(a / det) * 4.0;
        const i32 x0 = std::max(0, static_cast<i32>(cx - rx)), x1 = std::min(width - 1, static_cast<i32>(cx + rx) + 1);
        const i32 y0 = std::max(0, static_cast<i32>(cy - ry)), y1 = std::min(height - 1, static_cast<i32>(cy + ry) + 1);
        for (i32 y = y0; y <= y1; ++y) {
            const double dy = y - cy;
            for (i32 x = x0; x <= x1; ++x) {
                const double dx = x - cx;
                acc[static_cast<size_t>(y) * width + x] +=
                    b.amplitude * std::exp(-0.5 * (a * dx * dx + 2 * bb * dx * dy + cc * dy * dy));
            }
        }
    }
    std::vector<float> image(static_cast<size_t>(pitch) * static_cast<size_t>(height), 0.0f);
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            image[static_cast<size_t>(y) * pitch + x] =
                static_cast<float>(std::clamp(510.0 + acc[static_cast<size_t>(y) * width + x], 0.0, 1020.0));
        }
    }
    return image;
}

} // namespace Kavo::test
