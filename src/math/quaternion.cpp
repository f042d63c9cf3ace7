/*
 * Builds unit quaternions from axis and angle, combines them, and uses them to turn the yaw and
 * pitch of a view into three perpendicular axes.
 */
#include "math/quaternion.h"

#include <cmath>

namespace Kavo {

Quat quat_from_axis_angle(r32 angle, Vec3 axis) {
    const r32 h = angle * 0.5f;
    const r32 s = std::sin(h);
    const r32 c = std::cos(h);
    const r32 n = length(axis);
    Quat q{c, axis.x / n * s, axis.y / n * s, axis.z / n * s};
    // Normalised again to remove rounding error from the trigonometry and divisions.
    const r32 l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / l, q.x / l, q.y / l, q.z / l};
}

Quat quat_mul(Quat a, Quat b) {
    return a * b;
}

Vec3 quat_rotate(Quat q, Vec3 v) {
    const Quat t = q * Quat{0.0f, v.x, v.y, v.z};
    const Quat r = t * Quat{q.w, -q.x, -q.y, -q.z};
    return {r.x, r.y, r.z};
}

YawPitchBasis yaw_pitch_basis(r32 yaw, r32 pitch) {
    const Vec3 forward0 = quat_rotate(quat_from_axis_angle(yaw, {0, 1, 0}), {0, 0, -1});
    // A quarter turn of the level forward vector: yaw 0 gives (1, 0, 0). Pitch then turns about
    // this axis.
    const Vec3 right = normalize(Vec3{-forward0.z, 0.0f, forward0.x});
    const Vec3 forward = normalize(quat_rotate(quat_from_axis_angle(pitch, right), forward0));
    const Vec3 up = normalize(cross(right, forward));
    return {forward, right, up};
}

} // namespace Kavo
