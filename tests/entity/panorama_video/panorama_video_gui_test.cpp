// The input panel: its texts and input kinds, and whole panels drawn in
// headless Dear ImGui frames.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include <imgui_internal.h>

#include "entity/panorama_video/panorama_video.h"
#include "entity/panorama_video/panorama_video_gui.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "raw_recording_fixture.h"
#include "solo_panel_host.h"
#include "utils/chrono.h"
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
        io.DisplaySize = ImVec2(800, 4000);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetStyle(); // defaults
    }
    void TearDown() override { ImGui::DestroyContext(); }

    void frame(PanoramaVideo& video, const std::function<void()>& before = {}) {
        ImGui::NewFrame();
        ImGui::SetNextWindowCollapsed(false);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 4000)); // every row on screen, so buttons can be pressed
        ImGui::Begin("properties");
        if (before) {
            before();
        }
        GuiParameters gui;
        video.doDrawGuiProperties(&gui);
        ImGui::End();
        ImGui::EndFrame();
    }

    // Two frames with the input and its recording section open, the button
    // (when given) pressed in the second.
    void pressInRecordingSection(PanoramaVideo& video, const char* button, const char* inputHeader) {
        for (int i = 0; i < 2; ++i) {
            frame(video, [&] {
                ImGui::GetStateStorage()->SetInt(ImGui::GetID(inputHeader), 1);
                test::open_solo_section();
                if (i == 0 && button != nullptr) {
                    test::press_solo_button(button);
                }
            });
        }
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

// Pictures of `count` distinct RGB frames of 8 x 4, pushed by a thread of
// their own through the capture's frame cache manager, as a capture thread does.
std::vector<std::vector<u8>> push_pictures(VideoCaptureBase& capture, u8 first, i32 count) {
    std::vector<std::vector<u8>> pixels;
    for (i32 i = 0; i < count; ++i) {
        pixels.push_back(test::pattern_bytes(8 * 4 * 3, static_cast<u8>(first + i)));
    }
    std::thread pusher([&] {
        std::shared_ptr<FrameCacheManager> cache = capture.getFrameCacheManager();
        ASSERT_NE(cache, nullptr) << "the capture has no frame cache manager";
        for (std::vector<u8>& p : pixels) {
            Frame frame;
            frame.width = 8;
            frame.height = 4;
            frame.format = VideoCaptureFormat::rgb;
            frame.planes[0] = p.data();
            frame.sizes[0] = static_cast<i32>(p.size());
            frame.strides[0] = 8 * 3;
            cache->pushFrame(frame, capture.getStreamId(), Option<std::vector<u8>>{});
        }
    });
    pusher.join();
    return pixels;
}

bool await_records(RawRecorder& recorder, i64 count) {
    const r64 deadline = time_now_seconds() + 30.0;
    while (recorder.getRecordsWritten() < count && time_now_seconds() < deadline) {
        time_sleep_ms(1); // the record thread writes what was pushed
    }
    return recorder.getRecordsWritten() >= count;
}

// Recorded from the panel: what the captures push lands in the entity's
// recording in order, also from the captures made anew by a rebuild while it
// records, and the project's recording manager finds the recorder.
TEST_F(PanoramaVideoPanelTest, PanelRecordsWhatTheCapturesPushAcrossARebuild) {
    test::RecordingDir dir;
    test::FakeSoloHost host;
    scene.recordingPanelHost = &host;
    auto video = make(Config::PanoramaVideoType::flat_video_config, {Kind::image});
    video->getSettings()->uuid = Uuid::fromWords(5, 5);
    video->getSettings()->typeData.panorama_video.pv.raw_recorder_settings.rec_path = dir.file("takes");
    HasRawRecorder* recordable = video.get();
    RawRecorder* recorder = recordable->getRawRecorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(video->getCaptureList().size(), 1u);

    pressInRecordingSection(*video, "Start Recording", "###_input_header");
    ASSERT_TRUE(recorder->isRecording()) << "the panel's start did not record";
    EXPECT_EQ(host.solo, Uuid::fromWords(5, 5));

    std::vector<std::vector<u8>> pushed = push_pictures(*video->getCaptureList()[0], 10, 3);
    ASSERT_TRUE(await_records(*recorder, 3)) << "3 pictures were not written within 30 s";
    video->rebuild();
    EXPECT_EQ(video->getRawRecorder(), recorder) << "a rebuild keeps the recorder";
    ASSERT_TRUE(recorder->isRecording());
    for (std::vector<u8>& p : push_pictures(*video->getCaptureList()[0], 20, 2)) {
        pushed.push_back(std::move(p));
    }
    ASSERT_TRUE(await_records(*recorder, 5)) << "the pictures after the rebuild were not written within 30 s";
    video->update(nullptr, Mat4::identity());

    pressInRecordingSection(*video, "Stop Recording", "###_input_header");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(host.solo.isNil());

    auto reader = RawRecordingReader::New::open(dir.file("takes/raw_recording_solo_camera_1_0.qraw"),
                                                RawRecordingKindFilter::pictures());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->indexFromFooter()) << "the stop wrote the index";
    ASSERT_EQ(reader->entries().size(), pushed.size());
    RawRecordingRecord record;
    for (size_t i = 0; i < pushed.size(); ++i) {
        ASSERT_EQ(reader->readRecord(i, &record), RawRecordingError::none);
        EXPECT_EQ(record.header.width, 8u);
        EXPECT_EQ(record.header.pixelFormat, static_cast<i32>(VideoCaptureFormat::rgb));
        EXPECT_EQ(record.payload, pushed[i]) << "picture " << i;
    }
}

// The stitched video's list shows the section after its inputs.
TEST_F(PanoramaVideoPanelTest, StitchedInputListEndsWithTheRecordingSection) {
    test::RecordingDir dir;
    test::FakeSoloHost host;
    scene.recordingPanelHost = &host;
    auto video = make(Config::PanoramaVideoType::panorama_video_config, {Kind::image, Kind::image});
    video->getSettings()->typeData.panorama_video.pv.raw_recorder_settings.rec_path = dir.file("rig");
    const std::string header = inputs_header_label({}, 2);
    const std::string headerId = header.substr(header.find("###"));
    pressInRecordingSection(*video, "Start Recording", headerId.c_str());
    ASSERT_TRUE(video->getRawRecorder()->isRecording());
    std::vector<std::vector<u8>> pushed = push_pictures(*video->getCaptureList()[1], 40, 2);
    ASSERT_TRUE(await_records(*video->getRawRecorder(), 2)) << "2 pictures were not written within 30 s";
    pressInRecordingSection(*video, "Stop Recording", headerId.c_str());
    EXPECT_FALSE(video->getRawRecorder()->isRecording());
    // Each stream has its file; the second stream's holds its pictures.
    auto first = RawRecordingReader::New::open(dir.file("rig/raw_recording_solo_camera_1_0.qraw"),
                                               RawRecordingKindFilter::everything());
    EXPECT_EQ(first, nullptr) << "stream 1 recorded nothing";
    auto second = RawRecordingReader::New::open(dir.file("rig/raw_recording_solo_camera_2_0.qraw"),
                                                RawRecordingKindFilter::pictures());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->entries().size(), 2u);
}

} // namespace
} // namespace Kavo
