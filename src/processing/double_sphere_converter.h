#pragma once
// Double-sphere camera descriptions (focal length, principal point, xi and
// alpha, as outside calibration tools write them) turned into one camera view
// of the engine's lens model. The double-sphere projection is sampled along
// rays covering the image and the view's theta polynomial k and lens centre
// `offset` are fitted to the samples by robust least squares; `max_theta` is
// where the fitted polynomial stops rising.
//
// Input JSON (other members ignored):
//   {"intrinsics": {"double_sphere": {"f": <number>, "cx": <number>, "cy": <number>,
//     "xi": <number>, "alpha": <number>, "width": <i32>, "height": <i32>}}}
// f, cx, cy in pixels; the double-sphere frame has x right, y down, z forward;
// the engine's camera frame has x right, y up and looks along -z.
//
// Stateless; runs on and blocks the calling thread. Every failure is one
// error line and an empty result; nothing is thrown.

#include <array>
#include <optional>

#include "config/camera_rig_settings.h"
#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

struct DoubleSphereIntrinsics {
    r64 f = 0.0;
    r64 cx = 0.0;
    r64 cy = 0.0;
    r64 xi = 0.0;
    r64 alpha = 0.0;
};

// The view (defaults but for exactly five k, offset and max_theta), or empty.
// On success only, the fit's RMS pixel error is written through `errorOut`
// when it is given.
Option<Config::CameraRigSettingsView> convert_double_sphere_to_kavo(const char* json, r64* errorOut);

// The pixel (u, v) at which the camera images direction (x, y, z) of its own
// frame; none (with an error line) for a zero direction or a degenerate
// denominator.
std::optional<std::array<r64, 2>> projectDoubleSphere(const std::array<r64, 3>& direction,
                                                      const DoubleSphereIntrinsics& camera);

} // namespace Kavo
