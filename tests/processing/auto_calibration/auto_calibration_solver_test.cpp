// The rotation solver on synthetic rigs: ray geometry, residual cases, the
// observation thresholds, the pair filter, the key camera, and rotations
// perturbed by up to 3 degrees recovered from observations with outliers.

#include <gtest/gtest.h>

#include <cmath>

#include "processing/auto_calibration/synthetic_rig.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::LogLines;

// The fourth argument of pixel_to_ray is the number of bisection steps, and the last one decides
// whether the view's rotation is applied to the direction. The round trip through
// direction_to_pixel below works on unturned directions, so it tests the lens mapping alone.
TEST(AutoCalibrationRays, PixelToRayAndBack) {
    const Config::CameraRigSettingsView view = test::rig_view(3, 45.0f);
    // The principal point looks along the optical axis.
    const Ray centre = pixel_to_ray(view, {1280, 960}, {640.0f, 480.0f}, 32, false);
    EXPECT_NEAR(centre.direction.x, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.direction.y, 0.0f, 1e-6f);
    EXPECT_NEAR(centre.direction.z, -1.0f, 1e-6f);
    EXPECT_EQ(centre.origin.x, view.position.x);
    // With the flag set, the centre pixel has to give the view's rotation applied to (0, 0, -1),
    // the same axis that the unturned ray has above.
    const Ray turned = pixel_to_ray(view, {1280, 960}, {640.0f, 480.0f}, 32, true);
    const Vec3 axis = quat_rotate(view.rotation.toQuat(RotationOrder::z_y_x), Vec3{0, 0, -1});
    EXPECT_NEAR(turned.direction.x, axis.x, 1e-6f);
    EXPECT_NEAR(turned.direction.z, axis.z, 1e-6f);
    // No bisection steps: theta 0.
    EXPECT_NEAR(pixel_to_ray(view, {1280, 960}, {100.0f, 100.0f}, 0, false).direction.z, -1.0f, 1e-6f);
    // Top of the image is +y, right is +x; the inverse mapping agrees.
    const struct {
        Vec2 pixel;
    } cases[] = {{{900.0f, 200.0f}}, {{400.0f, 700.0f}}, {{640.0f, 100.0f}}, {{1000.0f, 480.0f}}};
    // Two of the pixels are off centre in both axes, up right and down left. The other two are off
    // in one axis only, so a zero offset in x or y is covered as well.
    for (const auto& c : cases) {
        const Ray r = pixel_to_ray(view, {1280, 960}, c.pixel, 32, false);
        const Vec2 back = direction_to_pixel(view, {1280, 960}, r.direction);
        EXPECT_NEAR(back.x, c.pixel.x, 0.01f);
        EXPECT_NEAR(back.y, c.pixel.y, 0.01f);
    }
    // Pixel (900, 200) lies 260 right of the centre and 280 above it. Pixel rows grow downwards,
    // so the mapping has to flip y for both signs to come out positive.
    EXPECT_GT(pixel_to_ray(view, {1280, 960}, {900.0f, 200.0f}, 32, false).direction.x, 0.0f);
    EXPECT_GT(pixel_to_ray(view, {1280, 960}, {900.0f, 200.0f}, 32, false).direction.y, 0.0f);
}

TEST(AutoCalibrationRays, IntersectionErrorCases) {
    const r64 oa[3] = {0, 0, 0}, ob[3] = {1, 0, 0};
    {
        // Parallel rays: the distance between the camera positions.
        const r64 d[3] = {0, 0, -1};
        // Parallel rays have no single pair of closest points, so the result falls back to the
        // distance of the origins, here 1.
        EXPECT_DOUBLE_EQ(intersection_error(oa, ob, d, d), 1.0);
    }
    {
        // Meeting exactly in front of both: 0.
        const r64 da[3] = {1, 0, -2}, db[3] = {-1, 0, -2};
        // Half of each direction leads to the same point: (0.5, 0, -1) from a, and 1 - 0.5 = 0.5
        // in x from b.
        EXPECT_NEAR(intersection_error(oa, ob, da, db), 0.0, 1e-12);
    }
    {
        // Skew rays passing 1 apart, each 1 along: gap 1 / (1 + 1).
        const r64 da[3] = {0, 0, -1}, db[3] = {1, 0, 0};
        const r64 ob2[3] = {-1, 1, -1};
        // Ray a reaches (0, 0, -1) after 1 and ray b reaches (0, 1, -1) after 1. The gap of 1 is
        // divided by the summed distance 2, so the same gap counts for less further away.
        EXPECT_NEAR(intersection_error(oa, ob2, da, db), 1.0 / 2.0, 1e-12);
    }
    {
        // Meeting behind camera a: |10 da - 10 db| / 50 + |oa - ob|.
        const r64 da[3] = {-1, 0, 1}, db[3] = {-1, 0, -1};
        // The lines cross at -0.5 along da and 0.5 along db, which is behind a. The penalty is
        // |(0, 0, 20)| / 50 + 1 = 1.4, far above the 0 that the crossing lines themselves would
        // give.
        const r64 expect = std::sqrt(0.0 + 0.0 + 400.0) / 50.0 + 1.0;
        EXPECT_NEAR(intersection_error(oa, ob, da, db), expect, 1e-12);
    }
}

TEST(AutoCalibrationSolver, TooFewViewsOrObservationsGiveNoResult) {
    AutoCalibrationRandom random(1);
    const Config::PanoramaVideoSettings two = test::rig_settings({1, 2});
    const auto many = test::rig_observations(two.typeData.panorama_video_config.camera_rig, 200, 0.0f, 0.0, 3);
    // Both slices start at the same observation, so the 40th is the only difference between the
    // two solves.
    const std::vector<AutoCalibrationObservation> obs39(many.begin(), many.begin() + 39);
    const std::vector<AutoCalibrationObservation> obs40(many.begin(), many.begin() + 40);
    LogLines log;
    const AutoCalibrationResult r39 = solve_auto_calibration(two, obs39, random);
    EXPECT_EQ(r39.invalid, 1);
    EXPECT_TRUE(r39.rig.views.empty());
    // This has to be checked before the second solve, because that one writes the line into the
    // same log.
    EXPECT_FALSE(log.has("Running Auto Calibration Solver"));
    // 40 pass the first check, but 40 filtered observations cannot feed samples of 100.
    const AutoCalibrationResult r40 = solve_auto_calibration(two, obs40, random);
    EXPECT_TRUE(log.has("Running Auto Calibration Solver with 40 observations"));
    EXPECT_TRUE(log.has("too few"));
    EXPECT_EQ(r40.invalid, 1);
    EXPECT_TRUE(r40.trace.empty());
    // One view only.
    const Config::PanoramaVideoSettings one = test::rig_settings({1});
    // All the generated observations go in here, so the single view is what makes the result
    // invalid.
    EXPECT_EQ(solve_auto_calibration(one, many, random).invalid, 1);
}

TEST(AutoCalibrationSolver, PairsOfFewerThanFifteenObservationsAreDropped) {
    const Config::PanoramaVideoSettings rig = test::rig_settings({1, 2});
    const auto obs = test::rig_observations(rig.typeData.panorama_video_config.camera_rig, 100, 0.2f, 0.0, 5);
    // The rig has two views, so all observations belong to one camera pair and the slice length is
    // that pair's count.
    const std::vector<AutoCalibrationObservation> obs14(obs.begin(), obs.begin() + 14);
    const std::vector<AutoCalibrationObservation> obs15(obs.begin(), obs.begin() + 15);
    EXPECT_TRUE(filter_pair_outliers(obs14).empty());
    // The filter may still drop outliers from a pair that is large enough, so the bound is 10 and
    // not 15.
    EXPECT_GE(filter_pair_outliers(obs15).size(), 10u);
    // Wild pairs are filtered out of a larger consistent set.
    auto mixed = test::rig_observations(rig.typeData.panorama_video_config.camera_rig, 200, 0.2f, 0.2, 6);
    const auto kept = filter_pair_outliers(mixed);
    // Of 200 observations, fewer than 180 and more than 100 have to survive: the wild ones go, the
    // consistent majority stays.
    EXPECT_LT(kept.size(), mixed.size() * 9 / 10);
    EXPECT_GT(kept.size(), mixed.size() / 2);
}

TEST(AutoCalibrationSolver, RecoversPerturbedRotationsDespiteOutliers) {
    const Config::PanoramaVideoSettings truth = test::rig_settings({10, 20, 30});
    const auto observations = test::rig_observations(truth.typeData.panorama_video_config.camera_rig, 400, 0.3f, 0.2, 9);
    Config::PanoramaVideoSettings start = truth;
    start.auto_calibration.key_camera_number = 20;
    const struct {
        i32 no;
        Vec3 axis;
        r32 deg;
    } turns[] = {{10, {0.3f, 1.0f, 0.2f}, 3.0f}, {30, {1.0f, -0.4f, 0.5f}, -2.5f}};
    // Only cameras 10 and 30 are turned away from the truth. Camera 20 is the key camera that the
    // solver holds still, and the others are recovered relative to it.
    for (const auto& t : turns) {
        for (auto& v : start.typeData.panorama_video_config.camera_rig.views) {
            if (v.no == t.no) {
                v.rotation = Rotation::fromQuat(
                    quat_mul(quat_from_axis_angle(t.deg * kPi / 180.0f, t.axis), v.rotation.toQuat(RotationOrder::z_y_x)));
            }
        }
    }
    // The key camera is given as Euler degrees: it comes back unchanged, as a quaternion.
    for (auto& v : start.typeData.panorama_video_config.camera_rig.views) {
        if (v.no == 20) {
            // The angle has to agree with the rig's true rotation of camera 20. The solver does
            // not correct the key camera, and the loop over the results compares it with the truth
            // too.
            v.rotation = Rotation::fromEulerDeg(Vec3{0.0f, -45.0f, 0.0f});
        }
    }
    AutoCalibrationRandom random(42);
    const AutoCalibrationResult result = solve_auto_calibration(start, observations, random);
    // These are assertions because the code below indexes three views and reads both ends of the
    // trace.
    ASSERT_EQ(result.invalid, 0);
    ASSERT_EQ(result.rig.views.size(), 3u);
    EXPECT_EQ(result.iterationRays.size(), 1u);
    EXPECT_FALSE(result.trace.empty());
    EXPECT_EQ(result.observations.size(), observations.size());
    for (size_t i = 0; i < 3; ++i) {
        const auto& solved = result.rig.views[i];
        const Quat q = solved.rotation.toQuat(RotationOrder::z_y_x);
        const Quat want = truth.typeData.panorama_video_config.camera_rig.views[i].rotation.toQuat(RotationOrder::z_y_x);
        // Views are compared by position, so the solver has to keep their order. Starting errors
        // of 3 and 2.5 degrees must shrink below 0.1.
        EXPECT_LT(test::angle_between_deg(q, want), 0.1) << "camera " << solved.no;
        EXPECT_EQ(solved.rotation.kind, 3);
    }
    const Quat key = result.rig.views[1].rotation.toQuat(RotationOrder::z_y_x);
    const Quat given = Rotation::fromEulerDeg(Vec3{0.0f, -45.0f, 0.0f}).toQuat(RotationOrder::z_y_x);
    // The key camera is compared to float precision, not to 0.1 degrees: even a tiny adjustment by
    // the solver would show.
    EXPECT_FLOAT_EQ(key.w, given.w);
    EXPECT_FLOAT_EQ(key.y, given.y);
    EXPECT_FLOAT_EQ(key.x, given.x);
    const AutoCalibrationTraceEntry& last = result.trace.back();
    EXPECT_EQ(last.iteration, 0);
    EXPECT_EQ(last.cameras, (std::set<i32>{10, 20, 30}));
    EXPECT_EQ(last.rotations.size(), 3u);
    // Only the ends of the trace are compared, so a single entry or a cost that did not change
    // passes as well.
    EXPECT_LE(last.cost, result.trace.front().cost);
}

TEST(AutoCalibrationSolver, AKeyCameraNoViewHasIsTheFirstView) {
    const Config::PanoramaVideoSettings truth = test::rig_settings({10, 20});
    Config::PanoramaVideoSettings start = truth;
    // Neither view has number 77, so the solver has to fall back to views[0] as the fixed camera.
    start.auto_calibration.key_camera_number = 77;
    // The turn goes to the second view on purpose. Were that one held still instead, the first
    // would have to move by about 2 degrees to fit, and the exact comparison below would fail.
    start.typeData.panorama_video_config.camera_rig.views[1].rotation = Rotation::fromQuat(quat_mul(
        quat_from_axis_angle(2.0f * kPi / 180.0f, Vec3{0, 1, 0}), truth.typeData.panorama_video_config.camera_rig.views[1].rotation.toQuat(RotationOrder::z_y_x)));
    AutoCalibrationRandom random(3);
    const auto observations = test::rig_observations(truth.typeData.panorama_video_config.camera_rig, 300, 0.2f, 0.0, 4);
    const AutoCalibrationResult result = solve_auto_calibration(start, observations, random);
    ASSERT_EQ(result.invalid, 0);
    const Quat first = result.rig.views[0].rotation.toQuat(RotationOrder::z_y_x);
    const Quat want = truth.typeData.panorama_video_config.camera_rig.views[0].rotation.toQuat(RotationOrder::z_y_x);
    // Equality to float precision shows that the first view was held fixed and not merely solved
    // well.
    EXPECT_FLOAT_EQ(first.w, want.w);
    EXPECT_FLOAT_EQ(first.y, want.y);
    EXPECT_LT(test::angle_between_deg(result.rig.views[1].rotation.toQuat(RotationOrder::z_y_x),
                                      truth.typeData.panorama_video_config.camera_rig.views[1].rotation.toQuat(RotationOrder::z_y_x)),
              0.1);
}

} // namespace
} // namespace Kavo
