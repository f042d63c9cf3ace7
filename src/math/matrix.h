#pragma once
// 4 x 4 matrix product and inverse, and ray transforms, with the engine's conventions:
// column-major Kavo::Mat4 (element 4*c + r), points transformed as M * (p, 1),
// right-handed world with +Y up, views looking along their local -Z.
// Straight-line single precision, no allocation, any thread.

#include "math/ray.h"
#include "math/vec.h"

namespace Kavo {

// a * b: b is applied first.
Mat4 mat4_mul(const Mat4& a, const Mat4& b);
// Right-handed rotation by angle (radians) about a unit axis: a positive
// angle turns y toward z about x, z toward x about y, x toward y about z.
Mat4 mat4_rotation(r32 angle, Vec3 axis);
// Inverse by the adjugate; the identity when the determinant is exactly 0.
Mat4 mat4_inverse(const Mat4& m);
// Right-handed view matrix looking from eye towards target, `up` giving the roll.
Mat4 mat4_look_at(Vec3 eye, Vec3 target, Vec3 up);

// The ray in the space m maps to: origin as a point, direction as a direction
// (no renormalisation, fourth row of m ignored).
Ray ray_transformed(const Ray& ray, const Mat4& m);
// origin + t * direction.
Vec3 ray_point_at(const Ray& ray, r32 t);

} // namespace Kavo
