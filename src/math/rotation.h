#pragma once
// Kavo::Rotation: the rotation value of every settings record, in one of
// three forms, and the conversions between them.
//
// Kind 1 holds Euler angles in radians, kind 2 Euler angles in degrees, kind 3
// a quaternion stored w, x, y, z; kind 0 is an unset rotation. Settings files
// hold three numbers (degrees, read back as kind 2) or four (a quaternion).
// pi is the f32 value 3.1415927 throughout.

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// Euler composition order (settings enum, stored by value name).
enum class RotationOrder : i32 {
    x_y_z = 0, // x applied first: q = qz * qy * qx
    z_y_x = 1, // z applied first: q = qx * qy * qz
};

struct Rotation {
    i32 kind = 0;
    r32 values[4] = {0, 0, 0, 0};

    static Rotation identity() { return fromQuat(Quat{1, 0, 0, 0}); }
    static Rotation fromQuat(Quat q) { return Rotation{3, {q.w, q.x, q.y, q.z}}; }
    static Rotation fromEulerRad(Vec3 radians) { return Rotation{1, {radians.x, radians.y, radians.z, 0}}; }
    static Rotation fromEulerDeg(Vec3 degrees) { return Rotation{2, {degrees.x, degrees.y, degrees.z, 0}}; }
    // Each angle through the checked r64-to-r32 conversion.
    static Rotation fromEulerRadR64(r64 x, r64 y, r64 z);

    // Aborts with "Invalid enum value" for an unknown kind or order.
    Quat toQuat(RotationOrder order) const;
    Vec3 toEulerDeg() const;
    Vec3 toEulerRad() const;
    bool isIdentity() const;
    // Within 1.1920929e-4 per component; different kinds compare as z_y_x
    // quaternions. An unset rotation equals nothing.
    bool equals(const Rotation& other) const;
    bool notEqual(const Rotation& other) const { return !equals(other); }
};

constexpr r32 kPi = 3.1415927f;

Vec3 to_euler_deg(Vec3 radians);
Vec3 to_euler_rad(Vec3 degrees);
// Euler angles in radians of the z_y_x composition; q need not be unit length.
Vec3 quat_to_euler(Quat q);
// Normalised axis, angle in radians, result normalised again.
Quat quat_from_axis_angle_normalized(Vec3 axis, r32 angle);

} // namespace Kavo
