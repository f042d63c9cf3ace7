// Matrix, quaternion and ray helpers with the engine's conventions.
#include <gtest/gtest.h>

#include <cmath>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "tests/math/vec_expect.h"

namespace Kavo {
namespace {

constexpr float kPi = 3.14159265f;

// Compares all 16 elements. With eps 0 they must be equal, which some tests below ask for on
// purpose.
void expect_near(const Mat4& a, const Mat4& b, float eps = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
    }
}

using test::expect_near;

// Positive angles turn -Z towards -X, so a quarter turn takes (5, 0, 0) to (0, 0, -5).
Mat4 rotation_y(float angle) {
    return quat_to_mat4(quat_from_axis_angle(angle, {0, 1, 0}));
}

TEST(Mat4Mul, IdentityOnEitherSideAndOrderMatters) {
    Mat4 m;
    for (int i = 0; i < 16; ++i) {
        // Small whole numbers from -7 to 38, all different and exact in a float, so a swapped
        // element shows and the comparison can use eps 0.
        m.m[i] = static_cast<float>(i * 3 - 7);
    }
    expect_near(mat4_mul(Mat4::identity(), m), m, 0);
    expect_near(mat4_mul(m, Mat4::identity()), m, 0);
    const Mat4 t = Mat4::translation({5, 0, 0});
    const Mat4 r = rotation_y(kPi / 2);
    // translate * rotate: the rotated object is moved to (5, 0, 0).
    expect_near(transform_point(mat4_mul(t, r), {0, 0, 0}), {5, 0, 0});
    // rotate * translate: the translation itself is rotated.
    expect_near(transform_point(mat4_mul(r, t), {0, 0, 0}), {0, 0, -5});
    expect_near(mat4_mul(r, t), r * t);
}

TEST(Mat4Inverse, RigidPoseInvertsToTransposeAndMinusRtT) {
    const Mat4 pose = mat4_mul(Mat4::translation({1, 2, 3}), rotation_y(0.7f));
    const Mat4 inv = mat4_inverse(pose);
    expect_near(mat4_mul(pose, inv), Mat4::identity());
    // Storage is column by column: m[4 * c + r] is row r, column c. The upper 3 x 3 of the inverse
    // must therefore be the pose's rotation transposed.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(inv.m[4 * c + r], pose.m[4 * r + c], 1e-6f);
        }
    }
    expect_near(transform_point(inv, {1, 2, 3}), {0, 0, 0});
}

TEST(Mat4Inverse, SingularGivesIdentityButNaNPropagates) {
    Mat4 zero;
    for (float& v : zero.m) {
        v = 0;
    }
    expect_near(mat4_inverse(zero), Mat4::identity(), 0);
    Mat4 twoEqualColumns = Mat4::identity();
    // Column 1 becomes (1, 0, 0, 0), the same as column 0, so the determinant is 0 although the
    // matrix is not all zeros.
    twoEqualColumns.m[4] = 1;
    twoEqualColumns.m[5] = 0;
    expect_near(mat4_inverse(twoEqualColumns), Mat4::identity(), 0);
    Mat4 withNan = Mat4::identity();
    withNan.m[5] = std::nanf("");
    // Element 0 was not the one set, so the NaN has to spread through the inverse instead of being
    // hidden by the singular fallback to identity.
    EXPECT_TRUE(std::isnan(mat4_inverse(withNan).m[0]));
}

TEST(Quaternion, AxisLengthDoesNotMatterAndZeroAngleIsIdentity) {
    const Quat a = quat_from_axis_angle(0.9f, {0, 2, 0});
    const Quat b = quat_from_axis_angle(0.9f, {0, 1, 0});
    EXPECT_NEAR(a.w, b.w, 1e-7f);
    EXPECT_NEAR(a.y, b.y, 1e-7f);
    const Quat id = quat_from_axis_angle(0.0f, {1, 1, 1});
    EXPECT_EQ(id.w, 1.0f);
    EXPECT_EQ(id.x, 0.0f);
    expect_near(quat_rotate(quat_from_axis_angle(kPi / 2, {0, 1, 0}), {0, 0, -1}), {-1, 0, 0});
}

TEST(YawPitchBasis, MatchesTheEngineConventions) {
    YawPitchBasis b = yaw_pitch_basis(0, 0);
    expect_near(b.forward, {0, 0, -1});
    expect_near(b.right, {1, 0, 0});
    expect_near(b.up, {0, 1, 0});
    // Looking straight up: forward becomes +Y and up tips back to +Z, while right stays unchanged.
    b = yaw_pitch_basis(0, kPi / 2);
    expect_near(b.forward, {0, 1, 0});
    expect_near(b.right, {1, 0, 0});
    expect_near(b.up, {0, 0, 1});
    b = yaw_pitch_basis(kPi / 2, 0); // positive yaw turns left
    expect_near(b.forward, {-1, 0, 0});
}

TEST(Ray, TransformMovesOriginAndScalesDirection) {
    const Ray ray{{1, 0, 0}, {0, 0, -1}};
    const Ray moved = ray_transformed(ray, Mat4::translation({0, 5, 0}));
    expect_near(moved.origin, {1, 5, 0});
    expect_near(moved.direction, {0, 0, -1});
    const Ray scaled = ray_transformed(ray, Mat4::scale({2, 2, 2}));
    // The direction is not normalised again, so distances along a transformed ray keep the same
    // parameter: scaling by 2 gives length 2.
    EXPECT_NEAR(length(scaled.direction), 2.0f, 1e-6f);
    expect_near(ray_point_at(ray, 3), {1, 0, -3});
}

} // namespace
} // namespace Kavo
