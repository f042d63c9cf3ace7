#pragma once
// Value conversions the calibration object's files share: solver doubles
// checked against the float range, the rig's global rotation and the
// solver's (w, x, y, z) quaternions as the rig's float quaternions.

#include <cmath>
#include <limits>

#include "config/panorama_video_settings.h"
#include "math/rotation.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

inline bool fits_r32(r64 v) {
    return std::isfinite(v) && std::fabs(v) <= static_cast<r64>(std::numeric_limits<r32>::max());
}

// Identity while the rig has no global rotation (kind 0).
inline Quat rig_global_quat(const Config::CameraRigSettings& rig) {
    return rig.global_rotation.kind == 0 ? Quat{1, 0, 0, 0} : rig.global_rotation.toQuat(RotationOrder::z_y_x);
}

inline Quat quat_of(const r64 q[4]) {
    return Quat{static_cast<r32>(q[0]), static_cast<r32>(q[1]), static_cast<r32>(q[2]), static_cast<r32>(q[3])};
}

} // namespace Kavo
