// The stitched video of a loaded project owns its board calibration in the
// running program: the calibration works on the application settings' board,
// scene event 9 on the active scene captures an image set that is detected
// on a worker, and the stitched video's panel shows the calibration header.
#include <gtest/gtest.h>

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
TEST_F(EngineCalibrationTest, ContinuousCalibrationRunsOnTheStitchedVideosCaptures) {
    start();
    PanoramaVideo* entity = loadRig({1, 2, 3}, Vec2i{640, 480}, [](Config::PanoramaVideoSettings& pv) {
        pv.auto_calibration.active = true;
        pv.auto_calibration.auto_apply_hypothesis = true;
        pv.auto_calibration.observation_batch_size = 0; // from a file: at least one
    });
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    CalibrationAuto* continuous = cube->getCalibration()->autoCalibration();
    ASSERT_NE(continuous, nullptr) << "the CUDA stand-in gives every stitched video its continuous calibration";
    AutoCalibration& ac = continuous->autoCalibration();

    // One detector per camera of the rig, fed through the capture sources.
    for (i32 i = 0; i < 200 && ac.detectionCounts().size() < 3; ++i) {
        frame();
    }
    ASSERT_EQ(ac.detectionCounts().size(), 3u);
    // The test pictures reach the detectors: each camera's last detection has features.
    const auto all_found = [&] {
        const auto counts = ac.detectionCounts();
        return std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.second > 0; });
    };
    for (i32 i = 0; i < 100000 && !all_found(); ++i) { // a bound on frames, not time
        frame();
    }
    EXPECT_TRUE(all_found());
    Config::PanoramaVideoSettings* live = entity->getPanoramaVideoSettings();
    EXPECT_EQ(live->auto_calibration.observation_batch_size, 1) << "a ring of at least one";

    const std::string text = panelText([&] {
        ImGui::SetNextItemOpen(true, ImGuiCond_Always); // the "Calibration" header
        cube->getCalibration()->drawGui({}, *live);
    });
    EXPECT_NE(text.find("Continuous Calibration (Active, Auto)"), std::string::npos) << text;
}

} // namespace
} // namespace Kavo
