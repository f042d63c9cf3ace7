// The stitched video of a loaded project owns its board calibration in the
// running program: the calibration works on the application settings' board,
// scene event 9 on the active scene captures an image set that is detected
// on a worker, and the stitched video's panel shows the calibration header.
#include <gtest/gtest.h>

#include <functional>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/engine_fixture.h"
#include "entity/entity.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/video_cube/video_cube.h"
#include "headless_imgui.h"
#include "processing/calibration/calibration.h"
#include "processing/calibration/calibration_auto.h"
#include "scene/scene_manager.h"

namespace Kavo {
namespace {

class EngineCalibrationTest : public test::EngineTest {
protected:
    // A loaded project of one stitched video "rig" over test-pattern
    // captures of the given size; its entity, or null.
    PanoramaVideo* loadRig(const std::vector<i32>& ids, Vec2i size,
                           const std::function<void(Config::PanoramaVideoSettings&)>& adjust = {}) {
        Config::EntitySettings video;
        video.type = Config::EntityType::panorama_video;
        video.id = "rig";
        Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        for (i32 id : ids) {
            Config::PanoramaVideoStream stream;
            stream.id = id;
            stream.typeData.video.width = size.x;
            stream.typeData.video.height = size.y;
            stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
            stream.typeData.video.capture.implData.gstreamer.gui_settings.type = Config::GstreamerType::video_test_src;
            pv.streams.push_back(stream);
        }
        if (adjust) {
            adjust(pv);
        }
        Config::SceneSettings scene;
        scene.root_entity.children = {video};
        Config::ProjectSettings project;
        project.scene_manager.scenes = {scene};
        if (!project.save(path("rig.qproj").c_str(), true) || !engine.loadProject(path("rig.qproj"))) {
            return nullptr;
        }
        engine.rebuildScenes({});
        frame();
        return dynamic_cast<PanoramaVideo*>(engine.getEntityRegister().getEntity(video.uuid));
    }
    // What `draw` puts into a panel of a headless Dear ImGui frame, as text.
    std::string panelText(const std::function<void()>& draw) {
        std::string text;
        onRenderThread([&] {
            test::HeadlessImGui gui(ImVec2(800, 3000));
            ImGui::NewFrame();
            ImGui::Begin("Panel");
            ImGui::LogToBuffer(8);
            draw();
            text = ImGui::GetCurrentContext()->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
            ImGui::EndFrame();
        });
        return text;
    }
};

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
    EXPECT_EQ(ac.detectionCounts().size(), 3u);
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
