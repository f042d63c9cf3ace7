#pragma once
// The engine fixture with a stitched video of three cameras, shared by the
// calibration tests of the running engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "engine/engine_fixture.h"
#include "entity/entity.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/video_cube/video_cube.h"
#include "headless_imgui.h"
#include "modules/video_capture/gstreamer_pipelines.h"
#include "processing/calibration/calibration.h"
#include "processing/calibration/calibration_auto.h"
#include "processing/auto_calibration/auto_calibration_views.h"
#include "processing/calibration/calibration_png.h"
#include "scene/scene_manager.h"
#include "utils/str.h"
#include "support/synthetic_panorama.h"

namespace Kavo {
namespace test {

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
            Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = stream.typeData.video.capture.implData.gstreamer;
            gst.gui_settings.type = Config::GstreamerType::video_test_src;
            gst.use_nvdec = false;
            gst.use_sync = true;
            gst.pipeline = gstreamer_generate_pipeline(stream);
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
    // Imports a capture set into `calibration` (on the render thread) and
    // steps frames until the import and the detection it starts are done.
    void importCaptures(Calibration* calibration, const std::string& file) {
        bool started = false;
        onRenderThread([&] { started = calibration->importCaptures(file); });
        ASSERT_TRUE(started) << file;
        const Calibration::Fields& f = calibration->fields();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while ((calibration->isImporting() || !f.detectionIdle) && std::chrono::steady_clock::now() < deadline) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(calibration->isImporting()) << file;
    }
};

} // namespace test
} // namespace Kavo
