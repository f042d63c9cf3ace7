// The input panel: its texts and input kinds, and whole panels drawn in
// headless Dear ImGui frames.
#include <gtest/gtest.h>

#include <deque>

#include "entity/panorama_video/panorama_video.h"
#include "entity/panorama_video/panorama_video_gui.h"
#include "video_test_support.h"
#include "window/imgui_compat.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

TEST(PanoramaVideoGui, HeaderTexts) {
    EXPECT_EQ(inputs_header_label({1 / 30.0f, 1 / 30.0f, 1 / 25.0f}, 3), "Inputs (3/3, ~28.1 fps)###_input_header");
    EXPECT_EQ(inputs_header_label({1 / 30.0f, 1 / 10.0f}, 2), "Inputs (2/2, [10.0 - 30.0] fps)###_input_header");
    EXPECT_EQ(inputs_header_label({0.0f, 0.0f}, 2), "Inputs (0/2)###_input_header");
    EXPECT_EQ(inputs_header_label({1 / 30.0f}, 1), "Inputs (1/1, 30.0 fps)###_input_header");
    EXPECT_EQ(inputs_header_label({}, 0), "Inputs (-)###_input_header");
    EXPECT_EQ(input_summary_text("RTSP", true, {1920, 1080}, 1 / 30.0f), "RTSP, 1920x1080, 30.0 fps");
    EXPECT_EQ(input_summary_text("RTSP", true, {1920, 1080}, 0.0f), "RTSP, 1920x1080, - fps");
    EXPECT_EQ(input_summary_text("RTSP", false, {0, 0}, 0.0f), "RTSP");
}

TEST(PanoramaVideoGui, InputKindLabels) {
    struct Case {
        const char* name;
        std::function<void(Config::PanoramaVideoStream&)> set;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"rtmp", [](auto& s) { s.typeData.video.capture.implData.ffmpeg.input_format = "rtmp"; }, "RTMP"},
        {"forced custom", [](auto& s) {
             s.typeData.video.capture.implData.ffmpeg.input_format = "rtmp";
             s.typeData.video.capture.implData.ffmpeg.force_custom_gui = true;
         }, "FFmpeg"},
        {"upper case", [](auto& s) { s.typeData.video.capture.implData.ffmpeg.input_format = "RTMP"; }, "FFmpeg"},
    };
    for (const Case& c : cases) {
        Config::PanoramaVideoStream s;
        s.typeData.video.capture.impl = Kind::ffmpeg;
        c.set(s);
        i32 current = -1;
        const auto list = build_input_type_list(s, &current);
        EXPECT_EQ(list[static_cast<size_t>(current)].label, c.label) << c.name;
    }
    Config::PanoramaVideoStream screen;
    screen.typeData.video.capture.impl = Kind::gstreamer;
    screen.typeData.video.capture.implData.gstreamer.gui_settings.type = Config::GstreamerType::screencap;
    i32 current = -1;
    EXPECT_EQ(build_input_type_list(screen, &current)[static_cast<size_t>(current)].label, "Display Capture");
    Config::PanoramaVideoStream recording;
    recording.typeData.video.capture.impl = Kind::raw_recording;
    const auto list = build_input_type_list(recording, &current);
    EXPECT_EQ(list.size(), 24u) << "the fallback entry is appended";
    EXPECT_EQ(list[static_cast<size_t>(current)].label, "QRAW");
}

TEST(PanoramaVideoGui, ChosenKindsStartWithTheirValues) {
    Config::PanoramaVideoStream s;
    apply_input_type(&s, InputTypeEntry{Kind::gstreamer, 9, "Test Source", ""});
    EXPECT_EQ(s.typeData.video.width, 1280);
    EXPECT_EQ(s.typeData.video.height, 720);
    EXPECT_EQ(s.typeData.video.capture.implData.gstreamer.gui_settings.type, Config::GstreamerType::video_test_src);
    apply_input_type(&s, InputTypeEntry{Kind::gstreamer, 8, "SRT", ""});
    EXPECT_EQ(s.typeData.video.width, 1920);
    EXPECT_TRUE(s.typeData.video.capture.implData.gstreamer.use_sync);
    EXPECT_EQ(s.typeData.video.capture.implData.gstreamer.gui_settings.typeData.srt.connection_mode,
              Config::SrtConnectionMode::listener);
    apply_input_type(&s, InputTypeEntry{Kind::ffmpeg, 4, "RTMP", ""});
    EXPECT_EQ(s.typeData.video.capture.implData.ffmpeg.file, "rtmp://127.0.0.1:1935/live/a");
    EXPECT_EQ(stream_input_sub_kind(s), 4);
}

class PanoramaVideoPanelTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        VideoGlTest::SetUp();
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 600);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetStyle(); // defaults
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void frame(PanoramaVideo& video) {
        ImGui::NewFrame();
        ImGui::SetNextWindowCollapsed(false);
        ImGui::Begin("properties");
        GuiParameters gui;
        video.doDrawGuiProperties(&gui);
        ImGui::End();
        ImGui::EndFrame();
    }

    std::unique_ptr<PanoramaVideo> make(Config::PanoramaVideoType type, std::vector<Kind> kinds) {
        records.emplace_back();
        Config::EntitySettings& record = records.back();
        record.type = Config::EntityType::panorama_video;
        record.typeData.panorama_video.pv.type = type;
        i32 id = 1;
        for (Kind k : kinds) {
            Config::PanoramaVideoStream s;
            s.id = id++;
            s.typeData.video.capture.impl = k;
            record.typeData.panorama_video.pv.streams.push_back(s);
        }
        return PanoramaVideo::create(&scene, &record, [this](CaptureEngine* e, i32 id, CaptureOwner*,
                                                             Config::PanoramaVideoSettings& pv)
                                                              -> std::unique_ptr<VideoCaptureBase> {
            for (auto& s : pv.streams) {
                if (s.id == id && s.typeData.video.capture.impl != Kind::ids) {
                    return std::make_unique<test::PictureCapture>(e, s, test::gradient_picture(8, 8));
                }
            }
            return nullptr;
        });
    }

    std::deque<Config::EntitySettings> records; // entities point into them
};

TEST_F(PanoramaVideoPanelTest, PanelsDrawForEveryTypeWithoutChangingStreams) {
    auto flat = make(Config::PanoramaVideoType::flat_video_config, {Kind::image});
    auto stitched = make(Config::PanoramaVideoType::panorama_video_config, {Kind::image, Kind::image});
    for (int i = 0; i < 3; ++i) {
        frame(*flat);
        frame(*stitched);
    }
    EXPECT_EQ(flat->getPanoramaVideoSettings()->streams.size(), 1u);
    EXPECT_EQ(stitched->getPanoramaVideoSettings()->streams.size(), 2u);
}

TEST_F(PanoramaVideoPanelTest, SingleInputWhoseCaptureFailedGetsNoSecondStream) {
    auto video = make(Config::PanoramaVideoType::equirectangular_video_config, {Kind::ids});
    ASSERT_TRUE(video->getCaptureList().empty());
    frame(*video);
    frame(*video);
    EXPECT_EQ(video->getPanoramaVideoSettings()->streams.size(), 1u);
}

} // namespace
} // namespace Kavo
