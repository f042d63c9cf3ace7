#pragma once
// Kavo::Transform: a 3D affine map p -> matrix * p + translation stored as 12
// floats, the translation first, then the 3x3 matrix column after column (in
// Kavo::Mat4's column order; matrix(r, c) is float 3 + 3c + r). As a 4x4
// matrix in the column-vector convention its columns are column 0, 1, 2 and
// the translation, with (0, 0, 0, 1) below. Columns are never normalised.
//
// transform_self_test pins the conventions Transform shares with Mat4
// (right-handed rotations, column vectors, mat4_mul(a, b) = a * b).

#include "math/vec.h"

namespace Kavo {

struct Transform {
    Vec3 translation{0, 0, 0};
    Vec3 column0{1, 0, 0};
    Vec3 column1{0, 1, 0};
    Vec3 column2{0, 0, 1};

    Transform() = default; // identity
    Transform(const Vec3& translation_, const Vec3& c0, const Vec3& c1, const Vec3& c2)
        : translation(translation_), column0(c0), column1(c1), column2(c2) {}

    // First this transform, then m: the upper three rows of m * T. The
    // translation is carried as a point, the columns as directions; m's
    // fourth row is never read.
    Transform transformed(const Mat4& m) const;
    // Multiplies matrix(0,0), matrix(1,1), matrix(2,2) in place.
    void scaleDiagonal(r32 s);
    void scaleDiagonal(const Vec3& s);
};
static_assert(sizeof(Transform) == 12 * sizeof(r32), "Transform is 12 floats");

// Quarter turns about x, y, z and their product applied to the identity;
// calls self_test_failed on the first component off by 5 * 2^-23 or more.
void transform_self_test();

} // namespace Kavo
