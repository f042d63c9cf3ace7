// The dome renderer's calibration in the running program: the monitors the
// window reports (injected: one at negative x), the File menu's import and
// export requests carried out by the renderer's update, bad files refused
// with the data kept, a start without a board refused with the GUI shown,
// the panel inside the dome renderer's settings, and whole runs with a
// stitched video's camera that sees the desktop through a known dome (its
// input a picture file the test writes for every board shown).
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <opencv2/core.hpp>

#include "engine/engine_fixture.h"
#include "gui_manager/gui_manager.h"
#include "entity/panorama_video/panorama_video.h"
#include "headless_imgui.h"
#include "config/panorama_video_settings_helpers.h"
#include "processing/calibration/capture_image.h"
#include "processing/dome_calibration/dome_calibration.h"
#include "renderer/dome_renderer.h"
#include "utils/path.h"
#include "utils/str.h"
#include "support/synthetic_dome.h"

namespace Kavo {
namespace {

class EngineDomeCalibrationTest : public test::EngineTest {
protected:
    void startWithDome(std::vector<Vec4i> monitors, Vec2i monitorSize = {48, 48}, EngineTestHooks hooks = {}) {
        std::filesystem::create_directories(path("kavo"));
        Config::KavoSettings s;
        s.window.width = 96;
        s.window.height = 48;
        s.window.dome.enabled = true;
        s.window.dome.cubemap_resolution = 32;
        s.window.dome.monitor_res = monitorSize;
        ASSERT_TRUE(s.save(configPath().c_str(), true));
        hooks.monitorRects = std::move(monitors);
        start(hooks);
        ASSERT_NE(engine.getDomeRenderer(), nullptr);
        calibration = engine.getDomeRenderer()->getCalibration()->calibration();
        ASSERT_NE(calibration, nullptr);
    }
    // One update of the dome renderer (what a dome frame runs first).
    void updateDome() {
        onRenderThread([&] { engine.getDomeRenderer()->update(); });
    }
    static void writeFile(const std::string& file, const std::vector<u8>& bytes) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::string defaultFile() { return get_program_data_dir() + "Kavo_Zirodava/dome_calibration.bin"; }

    DomeCalibration* calibration = nullptr;
};

TEST_F(EngineDomeCalibrationTest, MenuImportAndExportReachTheRenderersCalibration) {
    std::filesystem::remove(defaultFile());
    startWithDome({{-48, 0, 48, 48}, {0, 0, 48, 48}});
    EXPECT_EQ(calibration->desktopSize(), (Vec2i{96, 48}));
    EXPECT_EQ(calibration->desktopOrigin(), (Vec2i{48, 0})) << "the monitor at negative x moves the origin";
    EXPECT_EQ(calibration->state(), DomeCalibrationState::NotCalibrated);
    GuiManager& gui = *engine.getGuiManager();

    struct BadFile {
        const char* name;
        std::vector<u8> bytes;
    };
    std::vector<Vec3> entries(96 * 48);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i] = Vec3{static_cast<r32>(i % 96), static_cast<r32>(i / 96), 1.0f};
    }
    const std::vector<u8> good = encode_dome_calibration(entries, Vec2i{96, 48});
    std::vector<u8> foreign = good;
    foreign[0] ^= 0xFF;
    const BadFile bad[] = {
        {"truncated", std::vector<u8>(good.begin(), good.begin() + 100)},
        {"foreign", foreign},
        {"other desktop", encode_dome_calibration(std::vector<Vec3>(48 * 48), Vec2i{48, 48})},
    };
    for (const BadFile& b : bad) {
        SCOPED_TRACE(b.name);
        const std::string file = path(std::string(b.name) + ".bin");
        writeFile(file, b.bytes);
        gui.requestDomeCalibrationImport(file);
        updateDome();
        EXPECT_FALSE(gui.isDomeCalibrationImportRequested()) << "taken over by the update";
        EXPECT_EQ(calibration->state(), DomeCalibrationState::NotCalibrated);
        EXPECT_FALSE(std::filesystem::exists(defaultFile()));
    }

    // An export while not calibrated writes nothing and is cleared.
    gui.requestDomeCalibrationExport(path("early"));
    updateDome();
    EXPECT_FALSE(gui.isDomeCalibrationExportRequested());
    EXPECT_FALSE(std::filesystem::exists(path("early.bin")));

    writeFile(path("good.bin"), good);
    gui.requestDomeCalibrationImport(path("good.bin"));
    updateDome();
    EXPECT_EQ(calibration->state(), DomeCalibrationState::Calibrated);
    ASSERT_TRUE(std::filesystem::exists(defaultFile())) << "an import is kept as the program's calibration";
    EXPECT_EQ(std::filesystem::file_size(defaultFile()), 12u + 12u * 96u * 48u);
    EXPECT_EQ(calibration->data().lock()->at(96 * 47 + 95).x, 95.0f);

    gui.requestDomeCalibrationExport(path("copy"));
    EXPECT_EQ(gui.getDomeCalibrationFilePath(), path("copy.bin")) << "an export path ends in .bin";
    updateDome();
    ASSERT_TRUE(std::filesystem::exists(path("copy.bin")));
    std::ifstream in(path("copy.bin"), std::ios::binary);
    const std::vector<u8> copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(copy, good);
    std::filesystem::remove(defaultFile());
}

TEST_F(EngineDomeCalibrationTest, AStartWithoutABoardIsRefusedAndTheGuiStaysShown) {
    // One tiny monitor (no board fits), also the GUI monitor: no capture step.
    startWithDome({{0, 0, 8, 8}});
    Config::DomeOutputSettings& dome = engine.getSettings().window.dome;
    dome.gui_monitor_index = 0;
    onRenderThread([&] { calibration->startCalibration(dome); });
    EXPECT_EQ(calibration->state(), DomeCalibrationState::Error);
    EXPECT_FALSE(calibration->errorMessage().empty());
    updateDome();
    EXPECT_TRUE(engine.getGuiManager()->isGuiVisible());
}

TEST_F(EngineDomeCalibrationTest, ThePanelSitsInTheDomeRenderersSettings) {
    std::filesystem::remove(defaultFile());
    startWithDome({{0, 0, 48, 48}, {48, 0, 48, 48}});
    std::string text;
    onRenderThread([&] {
        test::HeadlessImGui gui(ImVec2(800, 3000));
        ImGui::NewFrame();
        ImGui::Begin("Panel");
        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        ImGui::LogToBuffer(8);
        engine.getDomeRenderer()->getCalibration()->drawGui(&engine.getSettings().window.dome);
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
    });
    EXPECT_NE(text.find("Please calibrate the dome renderer"), std::string::npos) << text;
    EXPECT_NE(text.find("Please select a calibrated stitched video camera"), std::string::npos) << text;
}

// Whole runs through the running program: two monitors side by side (one at
// negative x) on a dome that turns 0.12 degrees per desktop pixel, watched by
// the equidistant fisheye camera of a loaded stitched video. The camera's
// input plays a picture file; for every board the dome renderer shows, the
// test renders what the camera sees of the canvas into that file and waits
// until the capture shows it before the engine's clock lets the board's time
// pass.
class EngineDomeCalibrationRunTest : public EngineDomeCalibrationTest {
protected:
    static constexpr Vec2i kCameraSize{1920, 1080};
    // Waits for an event (a picture shown, the worker done) end after this,
    // far above what they take on an idle machine.
    static constexpr i32 kEventBoundSeconds = 240;

    void SetUp() override {
        EngineDomeCalibrationTest::SetUp();
        view_.no = 1;
        view_.k = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        view_.max_theta = 1.6f;
        camera_ = std::make_unique<test::SyntheticDomeCamera>(dome_, view_, Quat{1, 0, 0, 0}, kCameraSize, 1);
    }

    // The engine with the two monitors and its clock at `now_`, and a
    // project whose stitched video has the camera as stream 1.
    void startRun() {
        std::filesystem::remove(defaultFile());
        showPicture(std::vector<u8>(static_cast<size_t>(kCameraSize.x * kCameraSize.y * 3), 0));
        EngineTestHooks hooks;
        hooks.clock = [this] { return now_.load(); };
        startWithDome({{-640, 0, 640, 360}, {0, 0, 640, 360}}, {640, 360}, hooks);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_EQ(calibration->desktopSize(), dome_.desktop());

        Config::EntitySettings video;
        video.type = Config::EntityType::panorama_video;
        video.id = "dome camera";
        Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        Config::PanoramaVideoStream stream;
        stream.id = 1;
        stream.typeData.video.width = kCameraSize.x;
        stream.typeData.video.height = kCameraSize.y;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
        Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = stream.typeData.video.capture.implData.gstreamer;
        gst.gui_settings.type = Config::GstreamerType::pipeline;
        gst.pixel_format = VideoCaptureFormat::rgb;
        gst.use_nvdec = false;
        gst.use_sync = true;
        // Ten pictures a second, each the whole file of raw RGB rows (no
        // decoding: a busy machine spends its time on the calibration, not
        // on the test's input).
        gst.pipeline = string_format("multifilesrc location=\"%s\" ! rawvideoparse width=%d height=%d format=rgb "
                                     "framerate=10/1 ! videoconvert ! video/x-raw,format=RGB",
                                     path("camera.rgb").c_str(), kCameraSize.x, kCameraSize.y);
        pv.streams.push_back(stream);
        pv.typeData.panorama_video_config.camera_rig.views = {view_};
        Config::SceneSettings scene;
        scene.root_entity.children = {video};
        Config::ProjectSettings project;
        project.scene_manager.scenes = {scene};
        ASSERT_TRUE(project.save(path("dome.qproj").c_str(), true));
        ASSERT_TRUE(engine.loadProject(path("dome.qproj")));
        engine.rebuildScenes({});
        frame();
        entity_ = dynamic_cast<PanoramaVideo*>(engine.getEntityRegister().getEntity(video.uuid));
        ASSERT_NE(entity_, nullptr);
        capture_ = entity_->findCaptureByStreamId(1);
        ASSERT_NE(capture_, nullptr);

        Config::DomeOutputSettings& dome = engine.getSettings().window.dome;
        dome.calibration_camera_id = uuid_to_string(capture_->getCaptureUuid());
        dome.dictionary = Config::DomeCalibrationDictionary::dict4x4;
        dome.gui_monitor_index = -1;
    }

    // Replaces the camera's picture file in one step (the pipeline reads it
    // again for every frame).
    void showPicture(const std::vector<u8>& rgb) {
        const std::string next = path("camera.next.rgb");
        writeFile(next, rgb);
        std::filesystem::rename(next, path("camera.rgb"));
    }

    // What the capture shows now, as the dome calibration reads it.
    cv::Mat capturedPicture() {
        cv::Mat image;
        onRenderThread([&] {
            std::vector<Config::PanoramaVideoStream*> streams;
            for (Config::PanoramaVideoStream* s : get_panorama_video_streams(*entity_->getPanoramaVideoSettings())) {
                if (s->id == 1) {
                    streams.push_back(s);
                }
            }
            const std::vector<CaptureImage> images = download_capture_images(streams, {capture_});
            if (!images.empty()) {
                image = capture_image_to_mat(images.front());
            }
        });
        return image;
    }

    // The camera's view of the board the dome renderer shows now, played
    // until the capture shows it.
    void filmTheCanvas() {
        cv::Mat canvas;
        onRenderThread([&] {
            Texture copy = calibration->boardCanvas();
            canvas.create(copy.getHeight(), copy.getWidth(), CV_8UC3);
            copy.download(Slice<u8>{canvas.data, static_cast<i32>(canvas.total() * 3)});
        });
        cv::flip(canvas, canvas, 0); // texture rows run from the bottom
        const std::vector<u8> rgb = camera_->render(canvas);
        showPicture(rgb);
        const cv::Mat expected(kCameraSize.y, kCameraSize.x, CV_8UC3, const_cast<u8*>(rgb.data()));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kEventBoundSeconds);
        while (std::chrono::steady_clock::now() < until) {
            frame();
            const cv::Mat seen = capturedPicture();
            if (seen.size() == expected.size() && cv::norm(seen, expected, cv::NORM_L1) < seen.total()) {
                return;
            }
            // A new picture comes ten times a second: leave the machine to
            // the capture meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the capture never showed the camera's picture";
    }

    // Shows and films every pending board, the last one first, each until its
    // time has passed.
    void workTheSteps() {
        while (calibration->state() == DomeCalibrationState::Calibrating && !calibration->pendingSteps().empty()) {
            const size_t left = calibration->pendingSteps().size();
            updateDome(); // shows the board
            filmTheCanvas();
            now_ = now_.load() + 2.0;
            onRenderThread([&] { engine.getDomeRenderer()->update(); });
            ASSERT_EQ(calibration->pendingSteps().size(), left - 1) << "one board captured";
        }
    }

    // Updates until the solving worker is over and the run ended; the
    // worker has the machine in between.
    void waitForTheEnd() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kEventBoundSeconds);
        while (calibration->state() == DomeCalibrationState::Calibrating && std::chrono::steady_clock::now() < until) {
            updateDome();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    test::SyntheticDome dome_{Vec2i{1280, 360}, 0.12f};
    Config::CameraRigSettingsView view_;
    std::unique_ptr<test::SyntheticDomeCamera> camera_;
    std::atomic<r64> now_{100.0};
    PanoramaVideo* entity_ = nullptr;
    VideoCaptureBase* capture_ = nullptr;
};

TEST_F(EngineDomeCalibrationRunTest, ARunFromTheBackStoresTheDomesDirections) {
    ASSERT_NO_FATAL_FAILURE(startRun());
    Config::DomeOutputSettings& dome = engine.getSettings().window.dome;
    onRenderThread([&] { calibration->startCalibration(dome); });
    ASSERT_EQ(calibration->state(), DomeCalibrationState::Calibrating);
    EXPECT_FALSE(engine.getGuiManager()->isGuiVisible());
    ASSERT_FALSE(calibration->pendingSteps().empty());
    EXPECT_EQ(calibration->pendingSteps().back().monitor, 1) << "the last monitor's board is shown first";
    workTheSteps();
    waitForTheEnd();
    ASSERT_EQ(calibration->state(), DomeCalibrationState::Calibrated) << calibration->errorMessage();
    EXPECT_TRUE(engine.getGuiManager()->isGuiVisible());
    ASSERT_TRUE(std::filesystem::exists(defaultFile()));
    EXPECT_EQ(std::filesystem::file_size(defaultFile()), 12u + 12u * 1280u * 360u);

    // Every desktop pixel's stored direction against the dome's.
    r64 worst = 0.0;
    Vec2i worstAt{0, 0};
    {
        auto data = calibration->data().lock();
        for (i32 y = 0; y < 360; ++y) {
            for (i32 x = 0; x < 1280; ++x) {
                const r64 a = test::angle_between_directions_deg((*data)[static_cast<size_t>(y * 1280 + x)],
                                                                 dome_.direction(static_cast<r32>(x), static_cast<r32>(y)));
                if (a > worst) {
                    worst = a;
                    worstAt = {x, y};
                }
            }
        }
    }
    EXPECT_LT(worst, 0.2) << "at desktop pixel " << worstAt.x << ", " << worstAt.y;
    std::filesystem::remove(defaultFile());
}

TEST_F(EngineDomeCalibrationRunTest, CancelAbortsKeepsThePartialDataAndTheNextStartLoadsIt) {
    ASSERT_NO_FATAL_FAILURE(startRun());
    Config::DomeOutputSettings& dome = engine.getSettings().window.dome;
    dome.gui_monitor_index = 1; // only the monitor at negative x is calibrated
    onRenderThread([&] { calibration->startCalibration(dome); });
    ASSERT_EQ(calibration->state(), DomeCalibrationState::Calibrating);
    for (const DomeCaptureStep& s : calibration->pendingSteps()) {
        EXPECT_EQ(s.monitor, 0);
    }
    // All boards but the last one, then the last one captured and the run
    // cancelled in the same update, before the worker got far.
    while (calibration->pendingSteps().size() > 1) {
        updateDome();
        filmTheCanvas();
        now_ = now_.load() + 2.0;
        updateDome();
    }
    updateDome();
    filmTheCanvas();
    now_ = now_.load() + 2.0;
    onRenderThread([&] {
        engine.getDomeRenderer()->update();
        calibration->cancel();
    });
    waitForTheEnd();
    EXPECT_EQ(calibration->state(), DomeCalibrationState::Error);
    EXPECT_EQ(calibration->errorMessage(), "Calibration Aborted");
    EXPECT_TRUE(engine.getGuiManager()->isGuiVisible());
    ASSERT_TRUE(std::filesystem::exists(defaultFile())) << "partial data saved";
    EXPECT_EQ(std::filesystem::file_size(defaultFile()), 12u + 12u * 1280u * 360u);

    // The dome output made again (a next start) loads the partial data.
    onRenderThread([&] { engine.getDomeRenderer().reset(); });
    engine.getSettings().window.dome.enabled = true;
    frame();
    ASSERT_NE(engine.getDomeRenderer(), nullptr);
    DomeCalibration* again = engine.getDomeRenderer()->getCalibration()->calibration();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->state(), DomeCalibrationState::Calibrated);
    EXPECT_EQ(again->data().lock()->size(), 1280u * 360u);
    std::filesystem::remove(defaultFile());
}

} // namespace
} // namespace Kavo
