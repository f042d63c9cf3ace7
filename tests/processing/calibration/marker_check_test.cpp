// The marker check on pictures of the synthetic rig: a 0.15 m marker seen
// by two calibrated cameras is measured by ray intersection (size and pose,
// also with the rig moved and turned), by the pose fit when one camera sees
// it or the fit is forced, and the check stops on the inputs it cannot use.
#include <gtest/gtest.h>

#include <cmath>

#include "calibration_fixture.h"
#include "math/rotation.h"
#include "processing/calibration/marker_check.h"
#include "processing/calibration/rig_operations.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

constexpr r32 kSide = 0.15f;

struct MarkerScene {
    test::SyntheticRig rig = test::make_three_camera_rig(1);
    Config::PanoramaVideoSettings settings;
    test::SyntheticBoardPose pose;
    Config::MarkerSettings marker; // dictionary 10 x 5 bits, id 0

    MarkerScene(r32 yaw, Quat tilt) {
        pose = test::marker_pose_facing_origin(0.6f, yaw, 0.05f, tilt);
        settings.type = Config::PanoramaVideoType::panorama_video_config;
        for (const CameraParameters& c : rig.cameras) {
            Config::PanoramaVideoStream s;
            s.id = c.no;
            s.typeData.video.width = rig.width;
            s.typeData.video.height = rig.height;
            settings.streams.push_back(s);
            settings.typeData.panorama_video_config.camera_rig.views.push_back(test::rig_view_of_camera(c));
        }
    }

    // One picture per camera (cameras not listed see no marker).
    std::vector<CaptureImage> pictures(const std::vector<i32>& seeing) const {
        std::vector<CaptureImage> images;
        for (const CameraParameters& c : rig.cameras) {
            const test::SyntheticCameraRenderer renderer(c, rig.width, rig.height);
            CaptureImage image;
            image.id = c.no;
            image.width = rig.width;
            image.height = rig.height;
            image.stride = rig.width * 3;
            image.format = 3;
            const bool sees = std::find(seeing.begin(), seeing.end(), c.no) != seeing.end();
            image.pixels = sees ? renderer.renderMarker(0, marker.dictionary_size, marker.bits, kSide, pose,
                                                        static_cast<u32>(c.no))
                                : std::vector<u8>(static_cast<size_t>(rig.width) * rig.height * 3, 150);
            images.push_back(std::move(image));
        }
        return images;
    }

    Vec3 corner(i32 i) const { return test::board_to_rig(pose, marker_corner_points(kSide)[static_cast<size_t>(i)]); }
};

struct CheckRun {
    Mutex<CalibrationCheckData> data{"Calibration::calibrationCheckData"};
    const MarkerCheckResult& last() {
        return data.lock()->results.back();
    }
};

// Ray intersection with the rig at the origin and moved and turned: the
// measured corners are the printed ones in the rig frame.
TEST(MarkerCheck, TwoCamerasMeasureSizeAndPoseByRayIntersection) {
    struct Case {
        const char* name;
        Vec3 globalPosition;
        Vec3 globalDegrees;
    };
    const Case cases[] = {{"rig at the origin", {0, 0, 0}, {0, 0, 0}},
                          {"rig moved", {0.4f, -1.2f, 2.5f}, {0, 0, 0}},
                          {"rig moved and turned", {-0.3f, 0.8f, 1.0f}, {4, 25, -3}}};
    const Quat tilt = quat_from_axis_angle(0.3f, Vec3{0, 0, 1});
    MarkerScene scene(0.35f, tilt); // between cameras 1 (40 degrees) and 2 (0)
    const std::vector<CaptureImage> images = scene.pictures({1, 2});
    for (const Case& c : cases) {
        Config::CameraRigSettings& rig = scene.settings.typeData.panorama_video_config.camera_rig;
        rig.global_position = c.globalPosition;
        rig.global_rotation = Rotation::fromEulerDeg(c.globalDegrees);
        CheckRun run;
        run.data.lock()->markerSettings = scene.marker;
        run_marker_check(&run.data, scene.settings, images, scene.rig.cameras, kSide, false);
        ASSERT_TRUE(run.data.lock()->hasResult) << c.name;
        const MarkerCheckResult& result = run.last();
        ASSERT_EQ(result.markers.size(), 1u) << c.name;
        const MarkerEstimate& m = result.markers[0];
        EXPECT_EQ(m.id, 0);
        ASSERT_TRUE(m.triangulated) << c.name;
        ASSERT_EQ(m.views.size(), 2u);
        EXPECT_LT(m.sizeDifference, 0.002f) << c.name;
        ASSERT_EQ(m.corners.size(), 4u);
        for (i32 i = 0; i < 4; ++i) {
            // Corners are found without sub-pixel refinement (default detector parameters).
            EXPECT_LT(length(m.corners[static_cast<size_t>(i)] - scene.corner(i)), 0.01f) << c.name << " corner " << i;
        }
        const Vec3 centre = board_point_from_position(m.position);
        EXPECT_LT(length(centre - scene.pose.origin), 0.003f) << c.name;
        // The measured x axis runs from corner 1 to corner 0 of the print... in the
        // marker frame that is -x; the rotation maps the frame's axes onto the print's.
        const Quat q = quat_to_r32(m.rotation);
        const Vec3 measuredNormal = rotate(q, Vec3{0, 0, 1});
        const Vec3 trueNormal = rotate(scene.pose.rotation, Vec3{0, 0, 1});
        EXPECT_GT(std::fabs(dot(measuredNormal, trueNormal)), 0.999f) << c.name;
    }
}

// One camera only, or the fit forced: the pose comes from the fit with
// small residuals.
TEST(MarkerCheck, PoseFitWhenOneCameraSeesItOrTheFitIsForced) {
    MarkerScene scene(0.0f, Quat{1, 0, 0, 0}); // ahead of camera 2
    struct Case {
        const char* name;
        std::vector<i32> seeing;
        bool force;
        size_t views;
    };
    const Case cases[] = {{"one camera", {2}, false, 1}, {"forced", {1, 2, 3}, true, 3}};
    for (const Case& c : cases) {
        CheckRun run;
        run.data.lock()->markerSettings = scene.marker;
        run_marker_check(&run.data, scene.settings, scene.pictures(c.seeing), scene.rig.cameras, kSide, c.force);
        ASSERT_TRUE(run.data.lock()->hasResult) << c.name;
        EXPECT_GT(run.data.lock()->results.size(), 2u) << "before, iterations and the final state";
        const MarkerEstimate& m = run.last().markers.at(0);
        EXPECT_FALSE(m.triangulated) << c.name;
        ASSERT_EQ(m.views.size(), c.views) << c.name;
        for (const MarkerView& v : m.views) {
            EXPECT_LT(v.meanError, 1.0f) << c.name << " camera " << v.camera << ": the panel's \"Detection OK\"";
        }
        EXPECT_LT(length(board_point_from_position(m.position) - scene.pose.origin), 0.01f) << c.name;
    }
}

// Inputs the check cannot use stop it with the logged reason and leave
// hasResult as it was.
TEST(MarkerCheck, UnusableInputsStopTheCheck) {
    MarkerScene scene(0.35f, Quat{1, 0, 0, 0});
    std::vector<CaptureImage> images = scene.pictures({1, 2});
    std::vector<CaptureImage> unknown = images;
    unknown[0].id = 9;
    std::vector<CaptureImage> twice = {images[0], images[0]};
    struct Case {
        const char* name;
        const std::vector<CaptureImage>* images;
        bool force;
        const char* message; // empty: the check ends with a result
    };
    const Case cases[] = {
        {"camera without settings", &unknown, false, "Did not find settings for camera 9"},
        {"empty image (read back failed)", nullptr, false, "Did not find settings for camera -1"},
        {"one marker twice in one camera", &twice, false, "Marker is detected more than once in camera 1"},
        {"twice in one camera, forced fit", &twice, true, ""},
    };
    const std::vector<CaptureImage> empty = {CaptureImage{}};
    for (const Case& c : cases) {
        CheckRun run;
        run.data.lock()->markerSettings = scene.marker;
        test::LogLines log;
        run_marker_check(&run.data, scene.settings, c.images != nullptr ? *c.images : empty, scene.rig.cameras, kSide,
                         c.force);
        if (c.message[0] == '\0') {
            EXPECT_TRUE(run.data.lock()->hasResult) << c.name;
            EXPECT_EQ(run.last().markers.at(0).views.size(), 2u) << c.name;
        } else {
            EXPECT_FALSE(run.data.lock()->hasResult) << c.name;
            EXPECT_TRUE(log.has(c.message)) << c.name;
        }
    }
}

// Four corners of a square seen from either side: x from corner 1 to 0,
// y from corner 3 to 0, z their cross product.
TEST(MarkerCheck, RotationFromCorners) {
    const Quat truth = quat_from_axis_angle(0.7f, normalize(Vec3{1, 2, -0.5f}));
    const std::vector<Vec3> frame = marker_corner_points(kSide);
    Vec3 corners[4];
    for (i32 i = 0; i < 4; ++i) {
        corners[i] = rotate(truth, frame[static_cast<size_t>(i)]) + Vec3{0.2f, 0.1f, -1};
    }
    const Quat q = marker_rotation_from_corners(corners);
    // Marker x runs from corner 0 to 1 in the frame; the measured x from 1 to 0.
    EXPECT_GT(dot(rotate(q, Vec3{1, 0, 0}), rotate(truth, Vec3{-1, 0, 0})), 0.9999f);
    EXPECT_GT(dot(rotate(q, Vec3{0, 1, 0}), rotate(truth, Vec3{0, 1, 0})), 0.9999f);
}

} // namespace
} // namespace Kavo
