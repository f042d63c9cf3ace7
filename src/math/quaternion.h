#pragma once
// Rotation quaternions (stored w, x, y, z) and the yaw/pitch view basis.
// Right-handed, +Y up; a view looks along its local -Z.

#include "math/vec.h"

namespace Kavo {

// Unit quaternion of a rotation by angle (radians) about axis (any non-zero length).
Quat quat_from_axis_angle(r32 angle, Vec3 axis);
// Hamilton product a * b (b is applied first).
Quat quat_mul(Quat a, Quat b);
// v rotated by q: the vector part of q * (0, v) * conj(q). q is expected to be unit length.
Vec3 quat_rotate(Quat q, Vec3 v);

struct YawPitchBasis {
    Vec3 forward;
    Vec3 right;
    Vec3 up;
};

// Positive yaw turns left (yaw = pi/2 looks along -X), positive pitch looks up;
// defined for every pitch, including +-pi/2, because right comes from the
// horizontal direction.
YawPitchBasis yaw_pitch_basis(r32 yaw, r32 pitch);

} // namespace Kavo
