#pragma once
// 4 x 4 matrix product and inverse, and rays, with the engine's conventions:
// column-major Kavo::Mat4 (element 4*c + r), points transformed as M * (p, 1),
// right-handed world with +Y up, views looking along their local -Z.
// Straight-line single precision, no allocation, any thread.

#include "math/vec.h"

namespace Kavo {

// a * b: b is applied first.
Mat4 mat4_mul(const Mat4& a, const Mat4& b);
// Inverse by the adjugate; the identity when the determinant is exactly 0.
Mat4 mat4_inverse(const Mat4& m);

struct Ray {
    Vec3 origin;
    Vec3 direction; // not necessarily unit length

    // The ray in the space m maps to: origin as a point, direction as a
    // direction (no renormalisation, fourth row ignored).
    Ray transformed(const Mat4& m) const;
    Vec3 pointAt(r32 t) const;
};

} // namespace Kavo
