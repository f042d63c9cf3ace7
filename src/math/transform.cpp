/*
 * Applies a 4x4 matrix to an affine transform by carrying the translation as a point and the three
 * columns as directions, and scales the diagonal in place. The self test runs known quarter turns
 * through the same path.
 */
#include "math/transform.h"

#include <cmath>

#include "math/matrix.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

// Column-major lookup: row 0, column 3 is m[12], the x translation.
r32 at(const Mat4& m, i32 row, i32 column) {
    return m.m[4 * column + row];
}

// Leaves out column 3, so directions are not moved. The grouping of the sums affects rounding, as
// float addition is not associative.
Vec3 direction(const Mat4& m, const Vec3& v) {
    return {(at(m, 0, 1) * v.y + at(m, 0, 0) * v.x) + at(m, 0, 2) * v.z,
            (at(m, 1, 1) * v.y + at(m, 1, 0) * v.x) + at(m, 1, 2) * v.z,
            (at(m, 2, 1) * v.y + at(m, 2, 0) * v.x) + at(m, 2, 2) * v.z};
}

} // namespace

Transform Transform::transformed(const Mat4& m) const {
    Transform out;
    const Vec3& t = translation;
    out.translation = {((at(m, 0, 0) * t.x + at(m, 0, 3)) + at(m, 0, 1) * t.y) + at(m, 0, 2) * t.z,
                       ((at(m, 1, 0) * t.x + at(m, 1, 3)) + at(m, 1, 1) * t.y) + at(m, 1, 2) * t.z,
                       ((at(m, 2, 0) * t.x + at(m, 2, 3)) + at(m, 2, 1) * t.y) + at(m, 2, 2) * t.z};
    out.column0 = direction(m, column0);
    out.column1 = direction(m, column1);
    out.column2 = direction(m, column2);
    return out;
}

// Touches the diagonal only: with s = 3 a column0 of (1, 2, 0) becomes (3, 2, 0), so this equals a
// full scale only for a diagonal matrix.
void Transform::scaleDiagonal(r32 s) {
    column0.x *= s;
    column1.y *= s;
    column2.z *= s;
}

void Transform::scaleDiagonal(const Vec3& s) {
    column0.x *= s.x;
    column1.y *= s.y;
    column2.z *= s.z;
}

void transform_self_test() {
    constexpr r32 quarter = 1.5707964f;
    constexpr r32 tolerance = 5.9604645e-7f;
    const Mat4 rx = mat4_rotation(quarter, {1, 0, 0});
    const Mat4 ry = mat4_rotation(quarter, {0, 1, 0});
    const Mat4 rz = mat4_rotation(quarter, {0, 0, 1});
    struct Case {
        Mat4 rotation;
        r32 expected[12];
    };
    // Expected values are the translation, then columns 0, 1 and 2. In the last case rz acts
    // first: x goes to y, ry keeps it, and rx takes it to z, giving column0 (0, 0, 1).
    const Case cases[] = {
        {rx, {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, 0}},
        {ry, {0, 0, 0, 0, 0, -1, 0, 1, 0, 1, 0, 0}},
        {rz, {0, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1}},
        {mat4_mul(mat4_mul(rx, ry), rz), {0, 0, 0, 0, 0, 1, 0, -1, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const Transform t = Transform().transformed(c.rotation);
        const r32 actual[12] = {t.translation.x, t.translation.y, t.translation.z, t.column0.x, t.column0.y,
                                t.column0.z,     t.column1.x,     t.column1.y,     t.column1.z, t.column2.x,
                                t.column2.y,     t.column2.z};
        for (i32 i = 0; i < 12; ++i) {
            // Written as a negated less-than so that a NaN component fails too.
            if (!(std::fabs(actual[i] - c.expected[i]) < tolerance)) {
                self_test_failed();
            }
        }
    }
}

} // namespace Kavo
