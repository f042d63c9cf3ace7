/*
 * Checks the geometry behind the gizmos: ray hits on planes and spheres, scale and rotation taken
 * out of a matrix, and conversions between Euler angles, quaternions and matrices. Expected hits
 * and scales are worked out by hand. The Euler conversions are compared with the Rotation class
 * and then sent through a matrix and back.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "math/gizmo_math.h"
#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/rotation.h"
#include "vec_expect.h"

namespace Kavo {
namespace {

using test::expect_near;

TEST(GizmoMath, RayPlaneHitsBehindTheOriginAndRejectsParallelRays) {
    // Normal and direction start with lengths 2 and 3 and are not const, because the call rewrites
    // them as unit vectors.
    Vec3 n{0, 0, 2};
    Vec3 d{0, 0, -3};
    Vec3 hit;
    ASSERT_EQ(intersect_ray_plane(n, Vec3{0, 0, 1}, Vec3{1, 2, 5}, d, &hit), kPlaneHit);
    expect_near(hit, Vec3{1, 2, 1});
    expect_near(n, Vec3{0, 0, 1}); // normalised in place
    expect_near(d, Vec3{0, 0, -1});

    // The plane lies 4 units behind this origin, at a negative distance along the ray, and still
    // counts as a hit.
    Vec3 back{0, 0, 1};
    ASSERT_EQ(intersect_ray_plane(n, Vec3{0, 0, 1}, Vec3{0, 0, 5}, back, &hit), kPlaneHit);
    expect_near(hit, Vec3{0, 0, 1});

    Vec3 along{1, 0, 0};
    EXPECT_EQ(intersect_ray_plane(n, Vec3{0, 0, 1}, Vec3{0, 0, 5}, along, &hit), kPlaneParallel);
}

TEST(GizmoMath, RaySphereHitsAheadOfTheOrigin) {
    Vec3 hit;
    // From outside: the root q / a first, the far side.
    ASSERT_EQ(intersect_ray_sphere(Vec3{0, 0, 10}, Vec3{0, 0, 0}, Vec3{0, 0, -1}, 2.0f, &hit), kSphereHit);
    // The ray meets the sphere at distances 8 (z = 2) and 12 (z = -2); the second is returned.
    expect_near(hit, Vec3{0, 0, -2});
    // From the centre: the one root in front.
    ASSERT_EQ(intersect_ray_sphere(Vec3{1, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 0, -1}, 5.0f, &hit), kSphereHit);
    expect_near(hit, Vec3{1, 0, -5});
    // Pointing away, and passing by.
    EXPECT_EQ(intersect_ray_sphere(Vec3{0, 0, 10}, Vec3{0, 0, 0}, Vec3{0, 0, 1}, 2.0f, &hit), kSphereMiss);
    // This ray passes 5 units from the centre of a sphere of radius 2, so there is no root at all.
    EXPECT_EQ(intersect_ray_sphere(Vec3{5, 0, 10}, Vec3{0, 0, 0}, Vec3{0, 0, -1}, 2.0f, &hit), kSphereMiss);
}

TEST(GizmoMath, ScaleAndRotationParts) {
    // The angle must stay below pi / 4 (0.785) here: the sign of a scale comes from its column's
    // sum, and column 1 is about (-1.29, 1.53, 0), whose sum is just above zero. A larger turn
    // would make it negative.
    const Mat4 r = mat4_rotation(0.7f, Vec3{0, 0, 1});
    const Mat4 m = mat4_mul(mat4_mul(Mat4::translation(Vec3{3, 4, 5}), r), Mat4::scale(Vec3{2, 2, -2}));
    expect_near(mat4_scale_magnitudes(m), Vec3{2, 2, 2});
    // Column 2 is (0, 0, -2): its sum is negative.
    expect_near(mat4_signed_scale(m), Vec3{2, 2, -2});
    const Mat4 part = mat4_rotation_part(Mat4::scale(Vec3{3, 3, 3}) * r);
    for (i32 i = 0; i < 16; ++i) {
        EXPECT_NEAR(part.m[i], r.m[i], 1e-5f) << i;
    }
}

TEST(GizmoMath, EulerAnglesRoundTripThroughMatricesAndQuaternions) {
    const Vec3 cases[] = {{0.3f, -0.4f, 1.1f}, {-1.2f, 0.2f, -2.5f}, {0.0f, 0.0f, 0.0f}, {3.0f, 0.1f, 0.2f}};
    for (const Vec3 a : cases) {
        const Quat xyz = euler_xyz_to_quat(a);
        const Quat reference = Rotation::fromEulerRad(a).toQuat(RotationOrder::x_y_z);
        // q and -q are the same rotation, so the test asks for a dot product of 1 in magnitude,
        // not for equal components.
        EXPECT_NEAR(std::fabs(xyz.w * reference.w + xyz.x * reference.x + xyz.y * reference.y + xyz.z * reference.z),
                    1.0f, 1e-5f);
        const Mat4 m = quat_to_mat4(xyz);
        // The scale of 2 must drop out: the quaternion has to match the one from before scaling.
        const Quat back = mat4_to_quat(Mat4::scale(Vec3{2, 2, 2}) * m);
        EXPECT_NEAR(std::fabs(back.w * xyz.w + back.x * xyz.x + back.y * xyz.y + back.z * xyz.z), 1.0f, 1e-5f);
        // The extracted angles rebuild the same rotation.
        const Quat rebuilt = euler_xyz_to_quat(mat4_to_euler_xyz(m));
        EXPECT_NEAR(std::fabs(rebuilt.w * xyz.w + rebuilt.x * xyz.x + rebuilt.y * xyz.y + rebuilt.z * xyz.z), 1.0f,
                    1e-5f);
        const Quat zyx = euler_zyx_to_quat(a);
        const Quat zyxReference = Rotation::fromEulerRad(a).toQuat(RotationOrder::z_y_x);
        EXPECT_NEAR(std::fabs(zyx.w * zyxReference.w + zyx.x * zyxReference.x + zyx.y * zyxReference.y +
                              zyx.z * zyxReference.z),
                    1.0f, 1e-5f);
    }
    // A half turn takes the branch of the largest diagonal element.
    const Quat half = mat4_to_quat(mat4_rotation(test::kPi, Vec3{0, 1, 0}));
    // The diagonal is (-1, 1, -1) and w is 0, so the quaternion cannot be found by dividing by w;
    // y is 1 with either sign.
    EXPECT_NEAR(std::fabs(half.y), 1.0f, 1e-5f);
}

} // namespace
} // namespace Kavo
