// Horizon levelling: the plane fit through measured markers on tilted and
// level floors, repeated calibration, baking into the camera views, and the
// drag tool's maths (follow, degenerate moves, cancel).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "math/quaternion.h"
#include "math/rotation.h"
#include "processing/horizon_calibration.h"

namespace Kavo {
namespace {

constexpr r32 kDeg = 3.14159265f / 180.0f;

r32 angle_between_deg(Vec3 a, Vec3 b) {
    return std::acos(std::clamp(dot(normalize(a), normalize(b)), -1.0f, 1.0f)) / kDeg;
}

// Markers on a floor 1.6 m below the rig, turned by `tilt`, 1 mm of noise.
std::vector<HorizonMarkerMeasurement> floor_markers(Quat tilt, int count) {
    std::mt19937 random(3);
    std::uniform_real_distribution<r32> spot(-3.0f, 3.0f);
    std::normal_distribution<r32> noise(0.0f, 0.001f);
    std::vector<HorizonMarkerMeasurement> out;
    for (int i = 0; i < count; ++i) {
        const Vec3 onFloor{spot(random), -1.6f + noise(random), spot(random)};
        out.push_back({quat_rotate(tilt, onFloor), tilt, 0.5f});
    }
    return out;
}

Quat global_quat(const Config::CameraRigSettings& rig) {
    return rig.global_rotation.toQuat(RotationOrder::z_y_x);
}

TEST(HorizonCalibration, LevelsAFloorTiltedFiveDegrees) {
    const Quat tilt = quat_mul(quat_from_axis_angle(5.0f * kDeg, Vec3{1, 0, 0.4f}),
                               quat_from_axis_angle(30.0f * kDeg, Vec3{0, 1, 0}));
    HorizonMarkers tool;
    for (const HorizonMarkerMeasurement& m : floor_markers(tilt, 6)) {
        tool.addCapture(m);
    }
    Config::CameraRigSettings rig;
    ASSERT_TRUE(tool.calibrate(&rig));
    const Quat e = global_quat(rig);
    // The floor's normal after the levelling rotation points up.
    const Vec3 floorNormal = quat_rotate(tilt, Vec3{0, 1, 0});
    EXPECT_LT(angle_between_deg(quat_rotate(e, floorNormal), Vec3{0, 1, 0}), 0.2f);
    EXPECT_NEAR(rig.distance_to_floor, -1.6f, 0.01f);
    for (const HorizonMarker& m : tool.markers()) {
        EXPECT_NEAR(m.position.y, -1.6f, 0.01f) << "records are levelled";
    }
    // Drawn poses are the measured ones (the global rotation levels them on screen).
    const HorizonMarker drawn = tool.drawnPose(0);
    const Vec3 measured = floor_markers(tilt, 6)[0].position;
    EXPECT_NEAR(drawn.position.x, measured.x, 1e-4f);
    EXPECT_NEAR(drawn.position.y, measured.y, 1e-4f);

    // A second press without new captures gives the same rotation.
    ASSERT_TRUE(tool.calibrate(&rig));
    const Quat again = global_quat(rig);
    EXPECT_NEAR(std::fabs(e.w * again.w + e.x * again.x + e.y * again.y + e.z * again.z), 1.0f, 1e-6f);
}

TEST(HorizonCalibration, PlaneOrientationsTable) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        Vec3 rotatedDirection; // E applied to this direction
        Vec3 expected;
    };
    const Case cases[] = {
        // Level markers: nothing to turn.
        {"level floor", {{1, -1.5f, 0}, {-1, -1.5f, 1}, {0, -1.5f, -2}, {2, -1.5f, 2}}, {0, 1, 0}, {0, 1, 0}},
        // Markers on the plane z = 1: m = (0, 0, -1), a quarter turn about X brings it up.
        {"plane z = 1", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {0, 0, -1}, {0, 1, 0}},
        // A wall to the right (x = 2): m = (-1, 0, 0) turns onto +Y.
        {"wall", {{2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, -1, 3}}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        const std::optional<FloorPlane> plane = fit_floor_plane(c.points);
        ASSERT_TRUE(plane.has_value()) << c.name;
        const Quat e = horizon_levelling_rotation(*plane);
        EXPECT_LT(angle_between_deg(quat_rotate(e, c.rotatedDirection), c.expected), 0.01f) << c.name;
    }
    const std::optional<FloorPlane> level = fit_floor_plane(cases[0].points);
    const Quat identity = horizon_levelling_rotation(*level);
    EXPECT_NEAR(identity.w, 1.0f, 1e-6f) << "level markers give the identity";
    const Quat quarter = horizon_levelling_rotation(*fit_floor_plane(cases[1].points));
    EXPECT_NEAR(std::fabs(quarter.x), std::sqrt(0.5f), 1e-5f) << "a quarter turn about X";
    EXPECT_NEAR(quarter.w, std::sqrt(0.5f), 1e-5f);

    EXPECT_FALSE(fit_floor_plane({{0, 0, 0}, {1, 1, 1}}).has_value()) << "two points";
    EXPECT_FALSE(fit_floor_plane({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-1, -1, -1}}).has_value()) << "collinear";
}

TEST(HorizonCalibration, CapturesAndDeletionGateTheFit) {
    HorizonMarkers tool;
    Config::CameraRigSettings rig;
    tool.addCapture(std::nullopt);
    EXPECT_TRUE(tool.captureFailed());
    tool.addCapture(HorizonMarkerMeasurement{{0, -1, 0}, {}, 1.0f});
    EXPECT_FALSE(tool.captureFailed());
    tool.addCapture(HorizonMarkerMeasurement{{1, -1, 0}, {}, 7.0f});
    EXPECT_FALSE(tool.canCalibrate());
    EXPECT_FALSE(tool.calibrate(&rig));
    EXPECT_EQ(rig.global_rotation.kind, Config::CameraRigSettings{}.global_rotation.kind) << "rig untouched";
    tool.addCapture(HorizonMarkerMeasurement{{0, -1, 1}, {}, 1.0f});
    EXPECT_TRUE(tool.canCalibrate());
    tool.remove(1);
    tool.remove(9);
    EXPECT_EQ(tool.markers().size(), 2u);
    EXPECT_FALSE(tool.canCalibrate());
}

TEST(HorizonCalibration, BakeFoldsTheGlobalRotationIntoEveryStreamsView) {
    Config::PanoramaVideoSettings settings;
    settings.type = Config::PanoramaVideoType::panorama_video_config;
    Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    for (i32 id : {1, 2, 3}) {
        Config::PanoramaVideoStream stream;
        stream.id = id;
        settings.streams.push_back(stream);
        Config::CameraRigSettingsView view;
        view.no = id;
        view.position = Vec3{0.1f * static_cast<r32>(id), 0.0f, 0.0f};
        view.rotation = Rotation::fromEulerDeg(Vec3{0.0f, 120.0f * static_cast<r32>(id), 0.0f});
        rig.views.push_back(view);
    }
    Config::CameraRigSettingsView spare; // a view without a stream stays
    spare.no = 9;
    rig.views.push_back(spare);
    const Quat g = quat_from_axis_angle(8.0f * kDeg, Vec3{1, 0, 0});
    rig.global_rotation = Rotation::fromQuat(g);
    const Config::CameraRigSettings before = rig;

    HorizonMarkers tool;
    tool.addCapture(HorizonMarkerMeasurement{{0, -1, 0}, {}, 1.0f});
    tool.bake(&settings);
    EXPECT_TRUE(rig.global_rotation.isIdentity());
    for (size_t i = 0; i < 3; ++i) {
        const Quat want = quat_mul(g, before.views[i].rotation.toQuat(RotationOrder::z_y_x));
        const Quat got = rig.views[i].rotation.toQuat(RotationOrder::z_y_x);
        EXPECT_NEAR(std::fabs(want.w * got.w + want.x * got.x + want.y * got.y + want.z * got.z), 1.0f,
                    1e-6f);
        const Vec3 p = quat_rotate(g, before.views[i].position);
        EXPECT_NEAR(rig.views[i].position.y, p.y, 1e-6f);
        EXPECT_NEAR(rig.views[i].position.z, p.z, 1e-6f);
    }
    EXPECT_EQ(rig.views[3].rotation.kind, before.views[3].rotation.kind);
    EXPECT_EQ(tool.markers()[0].correction.w, 1.0f);
}

TEST(HorizonDragAdjust, GrabbedPointFollowsTheCursorAndRightClickCancels) {
    HorizonDragAdjust drag;
    Vec3 angles{2.0f, 0.0f, 0.0f};
    const Vec3 ahead{0.0f, 0.0f, -1.0f};
    // Not enabled: the press is used, no drag starts.
    EXPECT_TRUE(drag.update({true, true, false, ahead}, &angles));
    EXPECT_FALSE(drag.isDragging());
    drag.setEnabled(true);
    EXPECT_TRUE(drag.update({true, true, false, ahead}, &angles));
    ASSERT_TRUE(drag.isDragging());

    // 10 degrees to the left about Y: the rig turns with the cursor.
    const Vec3 left = quat_rotate(quat_from_axis_angle(10.0f * kDeg, Vec3{0, 1, 0}), ahead);
    EXPECT_TRUE(drag.update({false, true, false, left}, &angles));
    const Quat want = quat_mul(quat_from_axis_angle(10.0f * kDeg, Vec3{0, 1, 0}),
                               horizon_quat_from_euler_deg(Vec3{2.0f, 0.0f, 0.0f}));
    const Quat got = horizon_quat_from_euler_deg(angles);
    EXPECT_NEAR(std::fabs(want.w * got.w + want.x * got.x + want.y * got.y + want.z * got.z), 1.0f, 1e-5f);

    // Degenerate moves leave the angles: back at the start, and half a turn away.
    for (Vec3 cursor : {ahead, Vec3{0.0f, 0.0f, 1.0f}}) {
        Vec3 kept = angles;
        drag.update({false, true, false, cursor}, &kept);
        EXPECT_EQ(kept.x, angles.x);
        EXPECT_EQ(kept.y, angles.y);
    }

    // A right click while the left is held restores the start angles.
    drag.update({false, true, true, left}, &angles);
    EXPECT_FALSE(drag.isDragging());
    EXPECT_EQ(angles.x, 2.0f);
    EXPECT_EQ(angles.y, 0.0f);

    // Release keeps the angles.
    drag.update({true, true, false, ahead}, &angles);
    drag.update({false, true, false, left}, &angles);
    const Vec3 moved = angles;
    EXPECT_FALSE(drag.update({false, false, false, ahead}, &angles));
    EXPECT_FALSE(drag.isDragging());
    EXPECT_EQ(angles.y, moved.y);
}

TEST(HorizonDragAdjust, EulerConversionRoundTripsAndHandlesThePoles) {
    for (Vec3 deg : {Vec3{10, 20, 30}, Vec3{-45, 5, 170}, Vec3{0, -80, 0}}) {
        const Vec3 back = horizon_euler_deg_from_quat(horizon_quat_from_euler_deg(deg));
        EXPECT_NEAR(back.x, deg.x, 1e-3f);
        EXPECT_NEAR(back.y, deg.y, 1e-3f);
        EXPECT_NEAR(back.z, deg.z, 1e-3f);
    }
    const Vec3 pole = horizon_euler_deg_from_quat(horizon_quat_from_euler_deg(Vec3{0, 90, 0}));
    EXPECT_NEAR(pole.y, 90.0f, 1e-3f);
    EXPECT_EQ(pole.x, 0.0f);
}

} // namespace
} // namespace Kavo
