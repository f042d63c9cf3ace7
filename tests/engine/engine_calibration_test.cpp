// The stitched video of a loaded project owns its board calibration in the
// running program: the calibration works on the application settings' board,
// scene event 9 on the active scene captures an image set that is detected
// on a worker, and the stitched video's panel shows the calibration header;
// continuous calibration runs on the cameras, also on the CPU when the
// driver refuses the kernels.
#include <gtest/gtest.h>

#include "common/refused_module_images.h"
#include "engine/engine_calibration_fixture.h"

namespace Kavo {
namespace {

using test::EngineCalibrationTest;

TEST_F(EngineCalibrationTest, StitchedVideoOwnsACalibrationThatCapturesOnSceneEvent9) {
    start();
    PanoramaVideo* entity = loadRig({1, 2}, Vec2i{320, 240});
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    Calibration* calibration = cube->getCalibration();
    ASSERT_NE(calibration, nullptr);

    // The application settings' board is the calibration's.
    engine.getSettings().calibration_board.square_length = 0.08f;
    EXPECT_FLOAT_EQ(calibration->currentBoard().square_length, 0.08f);
    EXPECT_EQ(calibration->liveState().lock()->cameras.size(), 2u);

    // Scene event 9 captures an image set at the next update.
    engine.getSceneManager()->getActiveSceneEvents().raise(SceneEventType::CalibrationCapture);
    frame();
    frame();
    Calibration::Fields& f = calibration->fields();
    if (!f.detectionIdle) {
        f.detection.wait();
        frame();
    }
    EXPECT_TRUE(f.detectionIdle);
    EXPECT_TRUE(f.lastBoardResult.searched);
    EXPECT_FALSE(f.lastBoardResult.found) << "a test picture holds no board";

    // The stitched video's panel holds the calibration header.
    const std::string text = panelText([&] {
        GuiParameters params;
        entity->drawKindGuiProperties(&params);
    });
    EXPECT_NE(text.find("Calibration"), std::string::npos) << text;
}

// Continuous calibration in the running program: the stitched video's
// calibration owns it, runs it every frame over the rig's captures (one
// detector per camera) and shows its section in the calibration panel.
// A stitched video of three test-pattern cameras with continuous
// calibration on, run until each camera's detector found features in its
// last picture (one detector per camera, fed through the capture sources);
// the entity, or null after a failed check.
PanoramaVideo* run_continuous_calibration(const std::function<PanoramaVideo*()>& load,
                                          const std::function<void()>& frame) {
    PanoramaVideo* entity = load();
    EXPECT_NE(entity, nullptr);
    auto* cube = entity != nullptr ? dynamic_cast<VideoCube*>(entity->getVideoRenderer()) : nullptr;
    EXPECT_NE(cube, nullptr);
    CalibrationAuto* continuous = cube != nullptr ? cube->getCalibration()->autoCalibration() : nullptr;
    EXPECT_NE(continuous, nullptr) << "the CUDA stand-in gives every stitched video its continuous calibration";
    if (continuous == nullptr) {
        return nullptr;
    }
    AutoCalibration& ac = continuous->autoCalibration();
    for (i32 i = 0; i < 200 && ac.detectionCounts().size() < 3; ++i) {
        frame();
    }
    EXPECT_EQ(ac.detectionCounts().size(), 3u);
    const auto all_found = [&] {
        const auto counts = ac.detectionCounts();
        return counts.size() == 3 &&
               std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.second > 0; });
    };
    for (i32 i = 0; i < 100000 && !all_found(); ++i) { // a bound on frames, not time
        frame();
    }
    EXPECT_TRUE(all_found()) << "each camera's last detection has features";
    return all_found() ? entity : nullptr;
}

TEST_F(EngineCalibrationTest, ContinuousCalibrationRunsOnTheStitchedVideosCaptures) {
    start();
    PanoramaVideo* entity = run_continuous_calibration(
        [&] {
            return loadRig({1, 2, 3}, Vec2i{640, 480}, [](Config::PanoramaVideoSettings& pv) {
                pv.auto_calibration.active = true;
                pv.auto_calibration.auto_apply_hypothesis = true;
                pv.auto_calibration.observation_batch_size = 0; // from a file: at least one
            });
        },
        [&] { frame(); });
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    Config::PanoramaVideoSettings* live = entity->getPanoramaVideoSettings();
    EXPECT_EQ(live->auto_calibration.observation_batch_size, 1) << "a ring of at least one";

    const std::string text = panelText([&] {
        ImGui::SetNextItemOpen(true, ImGuiCond_Always); // the "Calibration" header
        cube->getCalibration()->drawGui({}, *live);
    });
    EXPECT_NE(text.find("Continuous Calibration (Active, Auto)"), std::string::npos) << text;
}

// A driver that refuses the grey and SIFT kernels' module images (as a real
// one refuses the program's): continuous calibration still runs, its grey
// images, extraction and matching on the CPU, said once in the log.
TEST_F(EngineCalibrationTest, ContinuousCalibrationRunsOnTheCpuWhenTheDriverRefusesTheKernels) {
    test::RefusedModuleImages refused;
    start();
    PanoramaVideo* entity = run_continuous_calibration(
        [&] {
            return loadRig({1, 2, 3}, Vec2i{640, 480}, [](Config::PanoramaVideoSettings& pv) {
                pv.auto_calibration.active = true;
                pv.auto_calibration.observation_batch_size = 0;
            });
        },
        [&] { frame(); });
    EXPECT_NE(entity, nullptr);
    EXPECT_EQ(test::count_in_log("The SIFT kernels did not load (CUDA_ERROR_INVALID_IMAGE)"), 1);
    EXPECT_EQ(test::count_in_log("The rgb_to_gray kernel did not load (CUDA_ERROR_INVALID_IMAGE)"), 1);
    EXPECT_EQ(test::count_in_log("Continuous Calibration is unavailable"), 0);
}

} // namespace
} // namespace Kavo
