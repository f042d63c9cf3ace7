#pragma once
// A feature-rich panorama far around a camera rig, rendered on the CPU:
// random Gaussian blobs on an equirectangular grey picture. Each camera
// pixel's direction (the rig view's own lens and rotation, as continuous
// calibration maps pixels) picks the grey of the panorama turned by a pose.
// Used as ground truth for continuous calibration: the true rig and the
// pictures each camera would capture while the panorama turns past it.

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/sift_test_scene.h"
#include "math/quaternion.h"
#include "processing/auto_calibration/auto_calibration_solver.h"

namespace Kavo::test {

class SyntheticPanorama {
public:
    // width x height equirectangular grey, one blob per `pixelsPerBlob` pixels.
    SyntheticPanorama(i32 width, i32 height, u32 seed, i32 pixelsPerBlob = 60) : width_(width), height_(height) {
        const auto blobs = make_blobs(width, height, width * height / pixelsPerBlob, seed);
        const std::vector<float> grey = render_scene(blobs, Similarity{}, width, height, width);
        grey_.resize(grey.size());
        for (size_t i = 0; i < grey.size(); ++i) {
            grey_[i] = std::clamp(grey[i] / 4.0f, 0.0f, 255.0f);
        }
    }

    // The grey (0..255) seen along a world direction (bilinear, wrapping in longitude).
    r32 sample(Vec3 d) const {
        const r32 len = length(d);
        const r32 lon = std::atan2(d.x, -d.z);
        const r32 lat = std::asin(std::clamp(d.y / len, -1.0f, 1.0f));
        const r32 u = (lon / (2.0f * kPi) + 0.5f) * static_cast<r32>(width_) - 0.5f;
        const r32 v = (0.5f - lat / kPi) * static_cast<r32>(height_) - 0.5f;
        const r32 fu = std::floor(u), fv = std::floor(v);
        const r32 tu = u - fu, tv = v - fv;
        const auto at = [&](i32 x, i32 y) {
            x = ((x % width_) + width_) % width_;
            y = std::clamp(y, 0, height_ - 1);
            return grey_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
        };
        const i32 x0 = static_cast<i32>(fu), y0 = static_cast<i32>(fv);
        return (at(x0, y0) * (1 - tu) + at(x0 + 1, y0) * tu) * (1 - tv) +
               (at(x0, y0 + 1) * (1 - tu) + at(x0 + 1, y0 + 1) * tu) * tv;
    }

    // What `view` sees with the panorama turned by `pose`: size.x x size.y x 3
    // bytes (red, green, blue all equal), rows from the picture's top (lens
    // pixel row 0). Pixels beyond the lens's largest angle stay black.
    std::vector<u8> render(const Config::CameraRigSettingsView& view, Vec2i size, Quat pose) const {
        const Quat inverse{pose.w, -pose.x, -pose.y, -pose.z};
        std::vector<u8> rgb(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 3, 0);
        for (i32 y = 0; y < size.y; ++y) {
            for (i32 x = 0; x < size.x; ++x) {
                const Ray ray = pixel_to_ray(view, size, Vec2{static_cast<r32>(x), static_cast<r32>(y)}, 24, true);
                const u8 g = static_cast<u8>(std::lround(sample(quat_rotate(inverse, ray.direction))));
                u8* px = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size.x) + static_cast<size_t>(x)) * 3];
                px[0] = px[1] = px[2] = g;
            }
        }
        return rgb;
    }

private:
    i32 width_;
    i32 height_;
    std::vector<r32> grey_;
};

} // namespace Kavo::test
