#pragma once
// Kavo::Triangle: three corners, the unit mesh code turns indexed vertices into.

#include "math/vec.h"

namespace Kavo {

struct Triangle {
    Vec3 a;
    Vec3 b;
    Vec3 c;

    Triangle() = default;
    Triangle(Vec3 a_, Vec3 b_, Vec3 c_) : a(a_), b(b_), c(c_) {}

    // Each corner transformed as a point by the column-major matrix (no
    // perspective divide).
    Triangle transformed(const Mat4& m) const {
        return Triangle(transform_point(m, a), transform_point(m, b), transform_point(m, c));
    }
};

} // namespace Kavo
