#pragma once
// A dome as a known map from desktop point to direction, and what a
// calibrated camera at the dome's centre sees of the desktop canvas shown
// through it, rendered on the CPU. Used as ground truth for dome calibration:
// the directions a calibration should store for every desktop pixel and the
// pictures its camera would capture while the boards are shown.

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>

#include "config/lens_projection.h"
#include "math/quaternion.h"
#include "math/rotation.h"

namespace Kavo::test {

// Desktop points have pixel edges at integers and rows from the top. The
// desktop's centre looks along -z; x turns right (yaw) and y down (pitch)
// by `degreesPerPixel` each.
class SyntheticDome {
public:
    SyntheticDome(Vec2i desktop, r32 degreesPerPixel)
        : desktop_(desktop), radiansPerPixel_(degreesPerPixel * kPi / 180.0f) {}

    Vec2i desktop() const { return desktop_; }

    Vec3 direction(r32 x, r32 y) const {
        const r32 yaw = (x - 0.5f * static_cast<r32>(desktop_.x)) * radiansPerPixel_;
        const r32 pitch = (0.5f * static_cast<r32>(desktop_.y) - y) * radiansPerPixel_;
        return Vec3{std::cos(pitch) * std::sin(yaw), std::sin(pitch), -std::cos(pitch) * std::cos(yaw)};
    }

    // The desktop point shown along d, or none off the desktop.
    std::optional<Vec2> desktopPoint(Vec3 d) const {
        const r32 yaw = std::atan2(d.x, -d.z);
        const r32 pitch = std::asin(std::clamp(d.y / length(d), -1.0f, 1.0f));
        const Vec2 p{yaw / radiansPerPixel_ + 0.5f * static_cast<r32>(desktop_.x),
                     0.5f * static_cast<r32>(desktop_.y) - pitch / radiansPerPixel_};
        if (p.x < 0.0f || p.y < 0.0f || p.x > static_cast<r32>(desktop_.x) || p.y > static_cast<r32>(desktop_.y)) {
            return std::nullopt;
        }
        return p;
    }

private:
    Vec2i desktop_;
    r32 radiansPerPixel_;
};

// The pictures of one camera of a stitched video's rig (its rig view, the
// rig's global rotation) standing in the dome's centre. Each camera pixel
// averages supersample x supersample rays through the lens (the pixel
// mapping dome calibration reads corners with), and each ray picks up the
// canvas bilinearly where the dome shows its direction; black elsewhere.
class SyntheticDomeCamera {
public:
    SyntheticDomeCamera(const SyntheticDome& dome, const Config::CameraRigSettingsView& view, Quat globalRotation,
                        Vec2i size, i32 supersample = 2)
        : size_(size), supersample_(supersample) {
        const r32 h = static_cast<r32>(size.y);
        points_.reserve(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) *
                        static_cast<size_t>(supersample * supersample));
        for (i32 y = 0; y < size.y; ++y) {
            for (i32 x = 0; x < size.x; ++x) {
                for (i32 s = 0; s < supersample * supersample; ++s) {
                    // Pixel centres at integers, as the marker detector reads corners.
                    const r32 cx = static_cast<r32>(x) - 0.5f + (static_cast<r32>(s % supersample) + 0.5f) / supersample;
                    const r32 cy = static_cast<r32>(y) - 0.5f + (static_cast<r32>(s / supersample) + 0.5f) / supersample;
                    const CameraViewRay ray = camera_view_pixel_to_ray(view, size.x, size.y, Vec3{0, 0, 0},
                                                                       globalRotation, Vec2{cx / h, 1.0f - cy / h});
                    const std::optional<Vec2> p = dome.desktopPoint(ray.direction);
                    // The canvas sample sits at the desktop point's pixel-centre position.
                    points_.push_back(p ? Vec2{p->x - 0.5f, p->y - 0.5f} : Vec2{-1e9f, -1e9f});
                }
            }
        }
    }

    // `canvas`: the desktop's CV_8UC3 picture, rows from the top. Returns
    // size.x x size.y x 3 bytes in the canvas's channel order, rows from the top.
    std::vector<u8> render(const cv::Mat& canvas) const {
        std::vector<u8> out(static_cast<size_t>(size_.x) * static_cast<size_t>(size_.y) * 3, 0);
        const i32 n = supersample_ * supersample_;
        const auto at = [&](i32 x, i32 y, i32 c) -> r32 {
            x = std::clamp(x, 0, canvas.cols - 1);
            y = std::clamp(y, 0, canvas.rows - 1);
            return canvas.at<cv::Vec3b>(y, x)[c];
        };
        for (size_t i = 0; i < out.size() / 3; ++i) {
            r32 sum[3] = {0, 0, 0};
            for (i32 s = 0; s < n; ++s) {
                const Vec2 p = points_[i * static_cast<size_t>(n) + static_cast<size_t>(s)];
                if (p.x < -1e8f) {
                    continue;
                }
                const r32 fx = std::floor(p.x), fy = std::floor(p.y);
                const r32 tx = p.x - fx, ty = p.y - fy;
                const i32 x0 = static_cast<i32>(fx), y0 = static_cast<i32>(fy);
                for (i32 c = 0; c < 3; ++c) {
                    sum[c] += (at(x0, y0, c) * (1 - tx) + at(x0 + 1, y0, c) * tx) * (1 - ty) +
                              (at(x0, y0 + 1, c) * (1 - tx) + at(x0 + 1, y0 + 1, c) * tx) * ty;
                }
            }
            for (i32 c = 0; c < 3; ++c) {
                out[i * 3 + static_cast<size_t>(c)] = static_cast<u8>(std::lround(sum[c] / static_cast<r32>(n)));
            }
        }
        return out;
    }

private:
    Vec2i size_;
    i32 supersample_;
    std::vector<Vec2> points_; // per pixel sample: the canvas position, far off for none
};

// The angle in degrees between two directions of any length.
inline r64 angle_between_directions_deg(Vec3 a, Vec3 b) {
    const r64 la = std::sqrt(static_cast<r64>(a.x) * a.x + static_cast<r64>(a.y) * a.y + static_cast<r64>(a.z) * a.z);
    const r64 lb = std::sqrt(static_cast<r64>(b.x) * b.x + static_cast<r64>(b.y) * b.y + static_cast<r64>(b.z) * b.z);
    if (la <= 0.0 || lb <= 0.0) {
        return 180.0;
    }
    const r64 c = (static_cast<r64>(a.x) * b.x + static_cast<r64>(a.y) * b.y + static_cast<r64>(a.z) * b.z) / (la * lb);
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / 3.14159265358979;
}

} // namespace Kavo::test
