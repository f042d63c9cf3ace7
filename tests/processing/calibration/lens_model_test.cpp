// The lens projection and residual: the fixed examples, the residual's sign,
// the field-of-view limit, and agreement with the stitching's own CPU
// projection (config/lens_projection.h) over many rig and lens choices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include <ceres/cost_function.h>
#include <ceres/jet.h>

#include "config/lens_projection.h"
#include "math/quaternion.h"
#include "processing/calibration/lens_model.h"
#include "processing/calibration/rig_operations.h"

namespace Kavo {
namespace {

// A camera at the origin looking along -Z and a target at the origin with identity rotation.
Vec2 project_camera_point(const CameraParameters& c, Vec3 p, i32 w, i32 h) {
    CaptureSetPose at;
    return project_point(c, at, p, w, h);
}

// With default parameters these numbers fix the scale: the angle from the axis in radians, times
// half the image height, gives the distance in pixels from the centre on both image axes. For the
// 800 x 800 case that is 400 + 0.5 * 400 = 600.
TEST(LensModel, FixedExamples) {
    CameraParameters c;
    struct Case {
        const char* name;
        Vec3 point;
        i32 w;
        i32 h;
        Vec2 expected;
    };
    // Points built as sin(t) sideways and -cos(t) ahead lie exactly t radians off the -Z axis, so
    // the expected pixel follows from t alone. Image y grows downwards, so the upward point lands
    // at 400 - 200 = 200.
    const r32 t = 0.5f;
    const std::vector<Case> cases = {
        {"straight ahead lands on the centre", {0, 0, -1}, 1920, 1080, {960, 540}},
        {"theta 0.5 to the right", {std::sin(t), 0, -std::cos(t)}, 800, 800, {600, 400}},
        {"theta 0.5 upwards is above the centre", {0, std::sin(t), -std::cos(t)}, 800, 800, {400, 200}},
        {"behind the camera lands on the centre", {0, 0, 1}, 800, 600, {400, 300}},
        {"at the camera centre", {0, 0, 0}, 800, 600, {400, 300}},
    };
    for (const Case& k : cases) {
        const Vec2 p = project_camera_point(c, k.point, k.w, k.h);
        EXPECT_NEAR(p.x, k.expected.x, 1e-3f) << k.name;
        EXPECT_NEAR(p.y, k.expected.y, 1e-3f) << k.name;
    }
    // u = 1 reaches x = 1500 on a 1920 x 1080 image (aspect 16:9), not the edge.
    const r32 theta = 1.0f;
    const Vec2 edge = project_camera_point(c, Vec3{std::sin(theta), 0, -std::cos(theta)}, 1920, 1080);
    EXPECT_NEAR(edge.x, 1500.0f, 1e-3f);
    // The offset moves the lens centre (half image heights).
    c.offset[0] = 0.1;
    // A positive y offset moves the centre up: 500 + 0.1 * 500 = 550 in x, and 500 - (-0.2 * 500)
    // = 600 in y.
    c.offset[1] = -0.2;
    const Vec2 shifted = project_camera_point(c, Vec3{0, 0, -1}, 1000, 1000);
    EXPECT_NEAR(shifted.x, 550.0f, 1e-3f);
    EXPECT_NEAR(shifted.y, 600.0f, 1e-3f);
}

TEST(LensModel, ResidualIsObservedMinusProjected) {
    CameraParameters c;
    CaptureSetPose pose; // board at the rig origin
    const Vec3 board{std::sin(0.5f), 0, -std::cos(0.5f)};
    const Vec2 projected = project_point(c, pose, board, 800, 800);
    // The observation sits 2 pixels right of and 1 above the projection, so the residual must be
    // (2, -1); projected minus observed would give (-2, 1).
    const ReprojectionError e{Vec2{projected.x + 2.0f, projected.y - 1.0f}, 800, 800, board};
    r64 residual[2];
    // Asserted, not expected: after a failed evaluation the uninitialized residual array would
    // hold nothing worth comparing.
    ASSERT_TRUE(e(c.position, c.rotation, c.offset, c.k, pose.rotation, pose.position, residual));
    EXPECT_NEAR(residual[0], 2.0, 1e-3);
    EXPECT_NEAR(residual[1], -1.0, 1e-3);

    // The cost function the solver gets evaluates the same residual.
    std::unique_ptr<ceres::CostFunction> cost(ReprojectionError::create(e.observed, 800, 800, board));
    // Ceres matches blocks by position, and raw pointers carry no sizes, so this order must stay
    // that of the call above. A swapped pair would still compile.
    const r64* blocks[6] = {c.position, c.rotation, c.offset, c.k, pose.rotation, pose.position};
    r64 out[2];
    // The null third argument asks for residuals without Jacobians, so derivatives are not covered
    // here.
    ASSERT_TRUE(cost->Evaluate(blocks, out, nullptr));
    EXPECT_NEAR(out[0], 2.0, 1e-3);
    EXPECT_NEAR(out[1], -1.0, 1e-3);
}

TEST(LensModel, MaxThetaIsWhereTheRadiusStopsGrowing) {
    struct Case {
        const char* name;
        r64 k[5];
        r64 expected;
    };
    // Expected values are multiples of 0.01, the first one past the limit. For the first curve the
    // radius is 0.66667 at 1.00 and 0.66657 at 1.01, so 1.01 is where it has first dropped; 3.15
    // is likewise the first past pi.
    const Case cases[] = {
        // r = t - t^3 / 3 grows until t = 1.
        {"peak at 1", {1, 0, -1.0 / 3.0, 0, 0}, 1.01},
        {"always increasing stops at pi", {1, 0, 0, 0, 0}, 3.15},
        {"decreasing from the start", {-1, 0, 0, 0, 0}, 0.01},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(lens_max_theta(c.k), c.expected, 1e-9) << c.name;
    }
    // Every comparison with NaN is false, so a search that stops only when the radius shrinks
    // would run on to 3.15. The limit must instead be that of a curve decreasing from the start.
    const r64 nan[5] = {std::numeric_limits<r64>::quiet_NaN(), 0, 0, 0, 0};
    EXPECT_NEAR(lens_max_theta(nan), 0.01, 1e-12);
}

TEST(LensModel, AgreesWithTheStitchingProjection) {
    std::mt19937 random(7);
    std::uniform_real_distribution<r32> unit(-1.0f, 1.0f);
    for (int n = 0; n < 300; ++n) {
        CameraParameters c;
        // Adding 1.5 keeps the axis z at 0.5 or more, so the rotation axis can never have zero
        // length.
        const Quat q = quat_from_axis_angle(unit(random) * 3.0f, Vec3{unit(random), unit(random), unit(random) + 1.5f});
        c.rotation[0] = q.w;
        c.rotation[1] = q.x;
        c.rotation[2] = q.y;
        c.rotation[3] = q.z;
        for (int i = 0; i < 3; ++i) {
            c.position[i] = unit(random) * 0.2f;
        }
        c.offset[0] = unit(random) * 0.05f;
        c.offset[1] = unit(random) * 0.05f;
        // The linear term is at least 1.0 and outweighs the others, so the radius keeps growing up
        // to the largest angle used below, 1.4, and the field-of-view limit does not interfere.
        const r64 k[5] = {1.2 + unit(random) * 0.2, unit(random) * 0.02, 0.06 + unit(random) * 0.02,
                          unit(random) * 0.01, -0.01 + unit(random) * 0.005};
        std::copy(k, k + 5, c.k);
        const i32 w = n % 2 == 0 ? 1920 : 960;
        const i32 h = n % 2 == 0 ? 1080 : 540;
        // A point within 80 degrees of the camera's axis.
        const r32 theta = 0.2f + (unit(random) * 0.5f + 0.5f) * 1.2f;
        const r32 phi = unit(random) * 3.14159f;
        // A unit vector, so the factor below is the true distance from the lens, 0.5 to 2.5. Theta
        // runs from 0.2 to 1.4.
        const Vec3 local{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta)};
        const r32 distance = 0.5f + (unit(random) + 1.0f);
        // Rotating first and then adding the position takes the point from the camera's frame to
        // the rig's; projecting has to undo both.
        const Vec3 world = rotate(q, distance * local) +
                           Vec3{static_cast<r32>(c.position[0]), static_cast<r32>(c.position[1]),
                                static_cast<r32>(c.position[2])};
        const Vec2 ours = project_camera_point(c, world, w, h);

        // A copy, because the call takes a pointer to a non-const point and world is const.
        Vec3 point = world;
        const std::array<r32, 5> kf = {static_cast<r32>(k[0]), static_cast<r32>(k[1]), static_cast<r32>(k[2]),
                                      static_cast<r32>(k[3]), static_cast<r32>(k[4])};
        const CameraViewProjection theirs = camera_view_project_point(
            Vec3{static_cast<r32>(c.position[0]), static_cast<r32>(c.position[1]), static_cast<r32>(c.position[2])}, q,
            kf, Vec2{static_cast<r32>(c.offset[0]), static_cast<r32>(c.offset[1])}, 3.0f, 0, 0, 0, 0, 0, w, h, &point,
            Vec3{0, 0, 0}, Quat{1, 0, 0, 0});
        EXPECT_NEAR(ours.x, theirs.pixel.x, 1e-3f) << n;
        EXPECT_NEAR(ours.y, theirs.pixel.y, 1e-3f) << n;
    }
}

// Runs the templated projection with the number type Ceres uses for automatic differentiation and
// compares it with the plain overload.
TEST(LensModel, JetsGiveTheSameProjection) {
    CameraParameters c;
    c.k[2] = 0.05;
    c.offset[0] = 0.03;
    CaptureSetPose pose;
    // With the board point added, the target is at (0.75, 0.2, -0.2), about 76 degrees off the
    // axis, where the cubic term clearly counts.
    pose.position[0] = 0.7;
    pose.position[1] = 0.3;
    pose.position[2] = -0.2;
    const Vec3 board{0.05f, -0.1f, 0};
    using Jet = ceres::Jet<r64, 1>;
    Jet position[3], rotation[4], offset[2], k[5], setRotation[4], setPosition[3];
    for (int i = 0; i < 3; ++i) {
        // A Jet made from a plain number has a zero derivative, so this test checks values only.
        position[i] = Jet(c.position[i]);
        setPosition[i] = Jet(pose.position[i]);
    }
    for (int i = 0; i < 4; ++i) {
        rotation[i] = Jet(c.rotation[i]);
        setRotation[i] = Jet(pose.rotation[i]);
    }
    offset[0] = Jet(c.offset[0]);
    offset[1] = Jet(c.offset[1]);
    for (int i = 0; i < 5; ++i) {
        k[i] = Jet(c.k[i]);
    }
    Jet x, y;
    project_point(position, rotation, offset, k, setRotation, setPosition, board, 960, 540, &x, &y);
    const Vec2 plain = project_point(c, pose, board, 960, 540);
    // The member a is the Jet's value part.
    EXPECT_NEAR(x.a, plain.x, 1e-3);
    EXPECT_NEAR(y.a, plain.y, 1e-3);
}

} // namespace
} // namespace Kavo
