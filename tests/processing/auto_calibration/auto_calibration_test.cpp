// Continuous auto calibration: the quality measure, and the frame loop over
// fake captures on real GL textures and the CUDA stand-in (detections,
// keyframes one pair per frame, observations, a solve on the solver thread).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "common/standin_path.h"
#include "gl_test_env.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration.h"
#include "processing/auto_calibration/scene_texture.h"
#include "processing/auto_calibration/synthetic_rig.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::LogLines;

std::vector<CameraQualityHistory> histories(const std::vector<std::vector<r32>>& values) {
    std::vector<CameraQualityHistory> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        out[i].camera = static_cast<i32>(i);
        for (const r32 v : values[i]) {
            out[i].errors.pushBack(v);
        }
    }
    return out;
}

TEST(AutoCalibrationQuality, WorstCameraMedianDrivesTheQuality) {
    EXPECT_EQ(calibration_quality({}), 0.0f);
    EXPECT_EQ(ring_median(PodRingbuf<r32>(4)), 0.0f);
    const struct {
        std::vector<std::vector<r32>> values;
        r32 quality;
    } cases[] = {
        {{{0.0f}}, 1.0f},
        {{{1.0f, 3.0f, 2.0f}, {0.0f}}, std::pow(1.0f - std::log10(3.0f) / 2.77815f, 2.0f)},
        {{{1.0f, 3.0f, 2.0f, 10.0f}}, std::pow(1.0f - std::log10(3.5f) / 2.77815f, 2.0f)}, // even: mean of 2 and 3
        {{{599.0f}}, std::pow(1.0f - std::log10(600.0f) / 2.77815f, 2.0f)},
        {{{1000.0f}}, 0.0f}, // "no error" scores nothing, not a rising square
        {{{5000.0f}, {0.0f}}, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(calibration_quality(histories(c.values)), c.quality, 1e-6f);
    }
    EXPECT_LT(calibration_quality(histories({{599.0f}})), 1e-6f);
}

TEST(AutoCalibrationPanel, QualityLineCountsUntilEveryHistoryIsFull) {
    // A median of 1.5 scores 0.734.
    std::vector<CameraQualityHistory> h = histories({std::vector<r32>(40, 1.5f), std::vector<r32>(100, 1.5f)});
    const std::string calculating = quality_label_text("Quality", h);
    EXPECT_EQ(calculating.rfind("Quality: calculating", 0), 0u) << calculating;
    EXPECT_NE(calculating.find(" (140/200, 73.4%)"), std::string::npos) << calculating;
    h = histories({std::vector<r32>(100, 1.5f), std::vector<r32>(100, 1.5f)});
    EXPECT_EQ(quality_label_text("Quality", h), "Quality: 73.4%");
    EXPECT_EQ(quality_label_text("Hypothesis Quality", {}).rfind("Hypothesis Quality: calculating", 0), 0u);
}

TEST(AutoCalibrationPanel, StepPreviewTurnsCamerasOutsideTheSolveOnlyWhenFlipping) {
    Config::PanoramaVideoSettings settings = test::rig_settings({1, 2, 3});
    AutoCalibrationResult result;
    result.invalid = 0;
    const Quat turned = quat_from_axis_angle(Vec3{0, 0, 1}, 0.3f);
    for (i32 i = 0; i < 2; ++i) {
        AutoCalibrationTraceEntry e;
        e.iteration = i;
        e.rotations = {{1, Quat{1, 0, 0, 0}}, {2, turned}};
        e.cameras = {1, 2};
        result.trace.push_back(e);
    }
    const auto views = [&] { return settings.typeData.panorama_video_config.camera_rig.views; };
    const Rotation third = views()[2].rotation;
    preview_auto_calibration_step(result, 1, false, settings);
    EXPECT_NEAR(views()[1].rotation.toQuat(RotationOrder::z_y_x).z, turned.z, 1e-5f);
    EXPECT_EQ(views()[2].rotation.toQuat(RotationOrder::z_y_x).y, third.toQuat(RotationOrder::z_y_x).y)
        << "the inspect window's preview leaves other cameras alone";
    preview_auto_calibration_step(result, 1, true, settings);
    EXPECT_NEAR(std::fabs(views()[2].rotation.toQuat(RotationOrder::z_y_x).y), 1.0f, 1e-5f) << "half a turn about y";
    preview_auto_calibration_step(result, 7, true, settings); // outside the trace: nothing
}

TEST(AutoCalibrationCreation, NothingWithoutACudaDevice) {
    const AutoCalibration none = AutoCalibration::create(nullptr, false);
    EXPECT_FALSE(none.isValid());
    r32 progress = 1.0f;
    EXPECT_EQ(none.getQuality(&progress), 0.0f);
    EXPECT_EQ(progress, 0.0f);
}

using FakeCapture = test::PictureSource;

class SaveCounter : public AutoCalibrationHost {
public:
    void saveProject() override { ++saves; }
    i32 saves = 0;
};

TEST(AutoCalibrationLoop, KeyframesFillTheRingAndAFullRingIsSolvedOffTheFrameLoop) {
    KAVO_REQUIRE_GL();
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    SaveCounter host;
    AutoCalibration calibration = AutoCalibration::create(&host, true, 7);
    ASSERT_TRUE(calibration.isValid());

    Config::PanoramaVideoSettings settings = test::rig_settings({1, 2, 3});
    settings.auto_calibration.observation_batch_size = 0; // from a file: at least one
    settings.auto_calibration.key_camera_number = -1;
    // Inactive: nothing happens.
    std::vector<FakeCapture> captures(3);
    for (size_t i = 0; i < 3; ++i) {
        captures[i].texture = test::scene_texture(480, 320, {1.0, 0.02 * static_cast<double>(i), 3.0 * i, 0.0}, 21, 300);
    }
    std::vector<AutoCalibrationCapture> list;
    for (i32 i = 0; i < 3; ++i) {
        list.push_back({i + 1, &captures[static_cast<size_t>(i)]});
    }
    calibration.update(settings, list);
    EXPECT_EQ(settings.auto_calibration.observation_batch_size, 0);
    EXPECT_EQ(calibration.keyframesTaken(), 0);

    settings.auto_calibration.active = true;
    settings.auto_calibration.min_match_score = 0.9f;
    // The first key-camera detection with more than 10 features leads straight to a keyframe.
    for (i32 frame = 0; frame < 20000 && calibration.keyframesTaken() < 1; ++frame) {
        calibration.update(settings, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(settings.auto_calibration.observation_batch_size, 1);
    EXPECT_EQ(settings.auto_calibration.key_camera_number, 1) << "the first detector's camera";
    ASSERT_GE(calibration.keyframesTaken(), 1);
    EXPECT_EQ(calibration.observationCount(), 1) << "a ring of one";
    // The ring is full and there is no hypothesis: a solve was asked for, and
    // its (invalid: one observation) result empties the ring when it arrives.
    for (i32 frame = 0; frame < 20000 && calibration.solvesRequested() == 0; ++frame) {
        calibration.update(settings, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(calibration.solvesRequested(), 1);
    EXPECT_NE(calibration.hypothesis().invalid, 0);
    EXPECT_TRUE(settings.auto_calibration.active);
    EXPECT_EQ(host.saves, 0);
    r32 progress = -1.0f;
    calibration.getQuality(&progress);
    EXPECT_GE(progress, 0.0f);
    EXPECT_LE(progress, 1.0f);
}

// The stand-in's hook that makes every event record fail while set.
void fail_event_records(bool fail) {
    void* lib = dlopen(standin_library_path("libkavo_cuda_standin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto set = reinterpret_cast<void (*)(bool)>(dlsym(lib, "kavo_cuda_standin_fail_event_records"));
    ASSERT_NE(set, nullptr);
    set(fail);
    dlclose(lib);
}

TEST(AutoCalibrationLoop, AFailedEventRecordSwitchesCalibrationOffNotTheProcess) {
    KAVO_REQUIRE_GL();
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    AutoCalibration calibration = AutoCalibration::create(nullptr, true);
    ASSERT_TRUE(calibration.isValid());
    Config::PanoramaVideoSettings settings = test::rig_settings({1, 2});
    settings.auto_calibration.active = true;
    std::vector<FakeCapture> captures(2);
    for (FakeCapture& c : captures) {
        c.texture = test::scene_texture(320, 240, {}, 3, 300);
    }
    const std::vector<AutoCalibrationCapture> list{{1, &captures[0]}, {2, &captures[1]}};
    LogLines log;
    fail_event_records(true);
    calibration.update(settings, list);
    fail_event_records(false);
    EXPECT_FALSE(settings.auto_calibration.active);
    EXPECT_TRUE(log.has("Continuous Calibration switched off"));
    EXPECT_TRUE(log.has("Failed to record the feature detection event"));
}

} // namespace
} // namespace Kavo
