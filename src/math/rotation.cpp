/*
 * Converts a rotation tagged by kind between Euler angles and quaternions, and compares two
 * rotations. Quaternions are the meeting point: toQuat brings Euler angles to radians, builds one
 * quarter-independent turn per axis and multiplies them in the requested order, while the Euler
 * getters return stored angles or go back through quat_to_euler. That way back assumes the z_y_x
 * composition, so angles survive a round trip only if toQuat was given that order. Kind 0 aborts
 * in the conversions and in isIdentity.
 */
#include "math/rotation.h"

#include <cmath>

#include "utils/checked_cast.h"
#include "math/r32.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {
constexpr r32 kRotationEpsilon = 1.1920929e-4f;

// A zero quaternion comes back unchanged, since dividing by its length would fill it with NaN.
Quat normalized(Quat q) {
    const r32 n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n == 0.0f) {
        return q;
    }
    return Quat{q.w / n, q.x / n, q.y / n, q.z / n};
}
} // namespace

Vec3 to_euler_deg(Vec3 r) {
    return Vec3{r.x * 180.0f / kPi, r.y * 180.0f / kPi, r.z * 180.0f / kPi};
}
Vec3 to_euler_rad(Vec3 d) {
    return Vec3{d.x * kPi / 180.0f, d.y * kPi / 180.0f, d.z * kPi / 180.0f};
}

Quat quat_from_axis_angle_normalized(Vec3 axis, r32 angle) {
    const r32 length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // A zero axis stays zero, which leaves only the w part below. For axis (0, 0, 2) and a quarter
    // turn, a is (0, 0, 1), h is 45 degrees and the result is about (0.7071, 0, 0, 0.7071).
    const Vec3 a = length > 0.0f ? Vec3{axis.x / length, axis.y / length, axis.z / length} : axis;
    const r32 h = angle / 2.0f;
    const r32 s = std::sin(h);
    return normalized(Quat{std::cos(h), a.x * s, a.y * s, a.z * s});
}

Vec3 quat_to_euler(Quat q) {
    const r32 w = q.w, x = q.x, y = q.y, z = q.z;
    const r32 unit = w * w + x * x + y * y + z * z;
    // For a unit quaternion this is half the sine of the y angle, so it runs from -0.5 to 0.5.
    const r32 test = x * z + y * w;
    // Near y = +90 degrees the x and z turns share one axis and only their sum can be recovered.
    // It is all given to z, with x set to 0; x = 20 and z = 30 degrees come back as z = 50.
    if (test > 0.499f * unit) {
        return Vec3{0.0f, kPi / 2.0f, 2.0f * std::atan2(x, w)};
    }
    // At y = -90 degrees only the difference z - x is left, hence the changed sign.
    if (test < -0.499f * unit) {
        return Vec3{0.0f, -kPi / 2.0f, -2.0f * std::atan2(x, w)};
    }
    return Vec3{std::atan2(2.0f * (x * w - z * y), 1.0f - 2.0f * (y * y + x * x)), std::asin(2.0f * test),
                std::atan2(2.0f * (z * w - y * x), 1.0f - 2.0f * (z * z + y * y))};
}

Rotation Rotation::fromEulerRadR64(r64 x, r64 y, r64 z) {
    const r32 rz = KAVO_CAST(r32, z);
    const r32 ry = KAVO_CAST(r32, y);
    const r32 rx = KAVO_CAST(r32, x);
    return fromEulerRad(Vec3{rx, ry, rz});
}

Quat Rotation::toQuat(RotationOrder order) const {
    // A stored quaternion is returned before order is looked at, so order matters for Euler kinds
    // only.
    if (kind == 3) {
        return Quat{values[0], values[1], values[2], values[3]};
    }
    if (kind != 1 && kind != 2) {
        dump_core_and_abort("Invalid enum value");
    }
    Vec3 a{values[0], values[1], values[2]};
    if (kind == 2) {
        a = to_euler_rad(a);
    }
    const Quat qx = quat_from_axis_angle_normalized(Vec3{1, 0, 0}, a.x);
    const Quat qy = quat_from_axis_angle_normalized(Vec3{0, 1, 0}, a.y);
    const Quat qz = quat_from_axis_angle_normalized(Vec3{0, 0, 1}, a.z);
    switch (order) {
    case RotationOrder::x_y_z:
        return (qz * qy) * qx;
    case RotationOrder::z_y_x:
        return (qx * qy) * qz;
    }
    dump_core_and_abort("Invalid enum value");
}

Vec3 Rotation::toEulerDeg() const {
    switch (kind) {
    case 1:
        return to_euler_deg(Vec3{values[0], values[1], values[2]});
    case 2:
        return Vec3{values[0], values[1], values[2]};
    case 3:
        return to_euler_deg(quat_to_euler(Quat{values[0], values[1], values[2], values[3]}));
    default:
        dump_core_and_abort("Invalid enum value");
    }
}

Vec3 Rotation::toEulerRad() const {
    switch (kind) {
    case 1:
        return Vec3{values[0], values[1], values[2]};
    case 2:
        return to_euler_rad(Vec3{values[0], values[1], values[2]});
    case 3:
        return quat_to_euler(Quat{values[0], values[1], values[2], values[3]});
    default:
        dump_core_and_abort("Invalid enum value");
    }
}

// Exact comparison with one representation per kind: 360 degrees and the quaternion (-1, 0, 0, 0)
// turn nothing, yet give false.
bool Rotation::isIdentity() const {
    switch (kind) {
    case 1:
    case 2:
        return values[0] == 0.0f && values[1] == 0.0f && values[2] == 0.0f;
    case 3:
        return values[0] == 1.0f && values[1] == 0.0f && values[2] == 0.0f && values[3] == 0.0f;
    default:
        dump_core_and_abort("Invalid enum value");
    }
}

// Compares stored numbers, not the turns they describe: 0 and 360 degrees differ, and so do q and
// -q.
bool Rotation::equals(const Rotation& other) const {
    if (kind == other.kind) {
        switch (kind) {
        case 0:
            return false;
        case 1:
        case 2:
            for (int i = 0; i < 3; ++i) {
                if (!r32_nearly_equal(values[i], other.values[i], kRotationEpsilon)) {
                    return false;
                }
            }
            return true;
        case 3:
            for (int i = 0; i < 4; ++i) {
                if (!r32_nearly_equal(values[i], other.values[i], kRotationEpsilon)) {
                    return false;
                }
            }
            return true;
        default:
            dump_core_and_abort("Invalid enum value");
        }
    }
    // Reached only when the kinds differ; toQuat aborts if either one is unset.
    const Quat a = toQuat(RotationOrder::z_y_x);
    const Quat b = other.toQuat(RotationOrder::z_y_x);
    return r32_nearly_equal(a.w, b.w, kRotationEpsilon) && r32_nearly_equal(a.x, b.x, kRotationEpsilon) &&
           r32_nearly_equal(a.y, b.y, kRotationEpsilon) && r32_nearly_equal(a.z, b.z, kRotationEpsilon);
}

} // namespace Kavo
