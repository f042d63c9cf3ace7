// gcd by truncating remainders and the affine Transform against Mat4.
#include <gtest/gtest.h>

#include <array>
#include <climits>

#include "math/matrix.h"
#include "math/modulo.h"
#include "math/transform.h"
#include "utils/kavo_assert.h"

namespace Kavo {
namespace {

// The result can be negative: for 12 and −18 the remainders run 12, −6, 0, which leaves −6. A
// caller that divides by it must expect the sign. INT_MIN % −1 overflows in C++, so the row with
// −1 and INT_MIN covers an edge of its own.
TEST(Gcd, RemaindersKeepTheSignOfTheLastNonZeroOne) {
    struct Case {
        i32 a, b, gcd;
    };
    const Case cases[] = {
        {0, 0, 0},        {0, 7, 7},           {0, -7, -7},       {9, 0, 9},         {1920, 1080, 120},
        {1080, 1920, 120}, {3840, 2160, 240}, {12, -18, -6},     {-12, 18, 6},      {INT_MAX, 1, 1},
        {-1, INT_MIN, -1}, {INT_MIN, INT_MIN, INT_MIN}, {1, INT_MIN, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gcd(c.a, c.b), c.gcd) << c.a << ", " << c.b;
    }
}

// The expected floats are the translation followed by the three columns, so a failure at float 4
// means column0.y.
void expect_transform(const Transform& t, const std::array<r32, 12>& expected) {
    const std::array<r32, 12> actual = {t.translation.x, t.translation.y, t.translation.z, t.column0.x,
                                        t.column0.y,     t.column0.z,     t.column1.x,     t.column1.y,
                                        t.column1.z,     t.column2.x,     t.column2.y,     t.column2.z};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << "float " << i;
    }
}

TEST(Transform, MatrixAppliesToPointAndDirections) {
    expect_transform(Transform().transformed(Mat4::identity()), {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});

    Mat4 move = Mat4::translation({5, 6, 7});
    const Transform moved = Transform({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}).transformed(move);
    // The columns are directions and ignore the matrix's translation; only the position moves,
    // from (1,2,3) to (6,8,10).
    expect_transform(moved, {6, 8, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The fourth row is never read.
    move.m[3] = 1;
    move.m[7] = 2;
    move.m[11] = 3;
    move.m[15] = 4;
    expect_transform(Transform({1, 2, 3}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}).transformed(move),
                     {6, 8, 10, 1, 0, 0, 0, 1, 0, 0, 0, 1});

    // First T, then M: a translated transform rotated a quarter about z.
    const Mat4 rz = mat4_rotation(1.5707964f, {0, 0, 1});
    // The position (1,0,0) is turned to (0,1,0) along with the axes. In the opposite order it
    // would have stayed at (1,0,0).
    expect_transform(Transform({1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}).transformed(rz),
                     {0, 1, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1});
}

TEST(Transform, ScaleDiagonalTouchesOnlyTheDiagonal) {
    Transform rotated({7, 8, 9}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
    rotated.scaleDiagonal(2.0f);
    expect_transform(rotated, {7, 8, 9, 0, 1, 0, -1, 0, 0, 0, 0, 2});
    Transform identity;
    identity.scaleDiagonal(Vec3{2, 3, 4});
    expect_transform(identity, {0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4});
}

TEST(Transform, SelfTestPassesAndAFailureEndsTheProcess) {
    transform_self_test(); // returns silently with right-handed rotations and a * b products
    // EXPECT_DEATH runs the call in a child process, so the test run itself goes on.
    EXPECT_DEATH(self_test_failed(), "FAILED!");
}

} // namespace
} // namespace Kavo
