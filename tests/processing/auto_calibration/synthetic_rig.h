/*
 * Produces ground truth for calibration tests: camera views laid out on a ring, pixel pairs made
 * by projecting random world points through two of those views, and an angle measure for comparing
 * a solved rotation with the true one. The views feed the observations, so a solver given both
 * should find the rig it started from. Nothing is shared between calls, and the random draws
 * depend on the seed passed in. Every observation carries kRigImage as its size, so code that
 * turns the pixels back into rays must use that size too.
 */
#pragma once
// A three-camera rig turning around one point (cameras 0.1 apart, 45 degrees
// between neighbours, a nearly pinhole lens) and observations of random
// world points seen by camera pairs, with optional pixel noise and outliers.

#include <cmath>
#include <random>
#include <vector>

#include "math/quaternion.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration_solver.h"

namespace Kavo::test {

constexpr Vec2i kRigImage{1280, 960};

inline Config::CameraRigSettingsView rig_view(i32 no, r32 yawDeg) {
    Config::CameraRigSettingsView v;
    v.no = no;
    // These are the first coefficients of the tangent series, t + t^3/3 + 2t^5/15, which is what
    // makes the lens nearly pinhole. At the limit of 0.8 rad the sum is 1.014 where the tangent is
    // 1.030.
    v.k = {1.0f, 0.0f, 1.0f / 3.0f, 0.0f, 2.0f / 15.0f};
    v.max_theta = 0.8f;
    const r32 yaw = yawDeg * kPi / 180.0f;
    v.position = Vec3{0.1f * std::sin(yaw), 0.0f, -0.1f * std::cos(yaw)};
    // Cameras look along their own -z. Turning by -yaw makes each face outward from the ring's
    // centre: at yaw 90 the position is (0.1, 0, 0) and the view direction is +x.
    v.rotation = Rotation::fromQuat(quat_from_axis_angle(-yaw, Vec3{0, 1, 0}));
    return v;
}

inline Config::PanoramaVideoSettings rig_settings(const std::vector<i32>& numbers) {
    Config::PanoramaVideoSettings s;
    r32 yaw = 0.0f;
    for (const i32 no : numbers) {
        s.typeData.panorama_video_config.camera_rig.views.push_back(rig_view(no, yaw));
        // The angle follows the place in the list, not the camera number: {10, 20, 30} gives 0, 45
        // and 90 degrees.
        yaw += 45.0f;
    }
    return s;
}

// Observations of world points that both cameras of each pair see; a share of
// `outliers` of them replaced by random pixel pairs.
inline std::vector<AutoCalibrationObservation> rig_observations(const Config::CameraRigSettings& rig, i32 perPair,
                                                                r32 noisePx, r64 outliers, u32 seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<r32> unit(-1.0f, 1.0f), dist(3.0f, 12.0f), px(0.0f, 1.0f), chance(0.0f, 1.0f);
    std::normal_distribution<r32> noise(0.0f, noisePx);
    std::vector<AutoCalibrationObservation> out;
    for (size_t i = 0; i < rig.views.size(); ++i) {
        for (size_t j = i + 1; j < rig.views.size(); ++j) {
            const auto& a = rig.views[i];
            const auto& b = rig.views[j];
            const Quat qa = a.rotation.toQuat(RotationOrder::z_y_x);
            const Quat qb = b.rotation.toQuat(RotationOrder::z_y_x);
            // The conjugate of a unit quaternion is its inverse; it takes world directions into
            // the camera's frame.
            const Quat ia{qa.w, -qa.x, -qa.y, -qa.z};
            const Quat ib{qb.w, -qb.x, -qb.y, -qb.z};
            i32 made = 0;
            // The limit on tries ends the loop for cameras that share little or no view, so a pair
            // can return fewer than perPair points. Views 90 degrees apart in this rig return
            // none, since each accepts only 0.776 rad, about 44.5 degrees, around its axis.
            for (i32 tries = 0; made < perPair && tries < perPair * 400; ++tries) {
                Vec3 d{unit(rng), unit(rng) * 0.5f, unit(rng)};
                const r32 len = length(d);
                if (len < 1e-3f) {
                    continue;
                }
                const Vec3 p = d * (dist(rng) / len);
                const Vec3 da = quat_rotate(ia, p - a.position);
                const Vec3 db = quat_rotate(ib, p - b.position);
                // Rounding can push the cosine slightly past 1, where acos gives NaN, hence the
                // clamp.
                const r32 ta = std::acos(std::clamp(-da.z / length(da), -1.0f, 1.0f));
                const r32 tb = std::acos(std::clamp(-db.z / length(db), -1.0f, 1.0f));
                if (ta > a.max_theta * 0.97f || tb > b.max_theta * 0.97f) {
                    continue;
                }
                AutoCalibrationObservation o;
                o.camera_a = a.no;
                o.camera_b = b.no;
                o.size_a = kRigImage;
                o.size_b = kRigImage;
                o.point_a = direction_to_pixel(a, kRigImage, da);
                o.point_b = direction_to_pixel(b, kRigImage, db);
                // An outlier keeps its true point_a and gets no noise; only point_b becomes a
                // random pixel.
                if (chance(rng) < outliers) {
                    o.point_b = Vec2{px(rng) * kRigImage.x, px(rng) * kRigImage.y};
                } else if (noisePx > 0.0f) {
                    o.point_a = Vec2{o.point_a.x + noise(rng), o.point_a.y + noise(rng)};
                    o.point_b = Vec2{o.point_b.x + noise(rng), o.point_b.y + noise(rng)};
                }
                out.push_back(o);
                ++made;
            }
        }
    }
    return out;
}

inline r64 angle_between_deg(Quat a, Quat b) {
    // A quaternion and its negative are the same rotation, so the sign of the dot product is
    // dropped. The dot is the cosine of half the angle: 0.9239 gives 22.5, doubled to 45 degrees.
    const r64 d = std::fabs(static_cast<r64>(a.w) * b.w + static_cast<r64>(a.x) * b.x +
                            static_cast<r64>(a.y) * b.y + static_cast<r64>(a.z) * b.z);
    return 2.0 * std::acos(std::min(1.0, d)) * 180.0 / 3.14159265358979;
}

} // namespace Kavo::test
