// The input panel: its texts and input kinds, and whole panels drawn in
// headless Dear ImGui frames.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include <imgui_internal.h>

#include "entity/panorama_video/panorama_video.h"
#include "entity/entity_factory.h"
#include "entity/panorama_video/panorama_video_gui.h"
#include "entity/video_cube/video_cube.h"
#include "entity/virtual_camera.h"
#include "math/quaternion.h"
#include "scene/scene_events.h"
#include "math/rotation.h"
#include "processing/calibration/calibration.h"
#include "processing/calibration/rig_operations.h"
#include "processing/coefficient_converter.h"
#include "scene/remote_rig_follower.h"
#include "support/synthetic_rig.h"
#include "scene/scene.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "raw_recording_fixture.h"
#include "solo_panel_host.h"
#include "utils/chrono.h"
#include "video_test_support.h"
#include "window/imgui_compat.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

// The approximate rate comes from the mean interval, not the mean of the rates: (1/30 + 1/30 +
// 1/25) / 3 = 0.03556 s gives 28.1 fps, where averaging the rates would give 28.3. Rates as far
// apart as 10 and 30 fps are shown as a range, and an interval of zero counts as an input that is
// not running. Dear ImGui takes the id from "###" onwards, so the header stays open while its text
// changes.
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

// The label depends on the capture kind and, within a kind, on its settings: an FFmpeg stream is
// named after its input format only if the format matches in lower case and the custom panel is
// not forced.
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
        // Each row starts from a fresh stream, so no setting of an earlier row can decide its
        // label.
        Config::PanoramaVideoStream s;
        s.typeData.video.capture.impl = Kind::ffmpeg;
        c.set(s);
        // The index starts at a value no entry has, so a matching label also shows that the
        // function filled it in.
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
    // A raw recording has no regular entry in the list, so one is added for it and selected; the
    // 24 includes that entry.
    EXPECT_EQ(list.size(), 24u) << "the fallback entry is appended";
    EXPECT_EQ(list[static_cast<size_t>(current)].label, "QRAW");
}

// The second value of an entry selects the variant within its capture kind. All choices are
// applied to one stream in turn, so each has to overwrite what the one before it left, such as the
// 1280 width of the test source.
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
    // The way back: the variant read from the stream's settings is the one that was applied.
    EXPECT_EQ(stream_input_sub_kind(s), 4);
}

class PanoramaVideoPanelTest : public test::VideoGlTest {
protected:
    // The GL fixture is set up first, then a Dear ImGui context without any platform or renderer
    // backend; everything a backend would normally supply is filled in here.
    void SetUp() override {
        VideoGlTest::SetUp();
        ImGui::CreateContext();
        // Without a settings file no window state is read from or left on disk, so runs do not
        // influence each other.
        ImGui::GetIO().IniFilename = nullptr;
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 4000);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // NewFrame needs a built font atlas, and fetching the pixels builds it. The pixels
        // themselves are not used, as nothing is rendered.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::GetStyle(); // defaults
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // Draws the entity's properties once. The hook runs inside the window but ahead of the panel,
    // so the ids it computes have the same root as the panel's and a node it opens is already open
    // when the panel gets to it.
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
        // The frame is ended without building draw data; the tests look only at state and effects.
        ImGui::EndFrame();
    }

    // Two frames with the input and its recording section open, the button
    // (when given) pressed in the second.
    void pressInRecordingSection(PanoramaVideo& video, const char* button, const char* inputHeader) {
        for (int i = 0; i < 2; ++i) {
            frame(video, [&] {
                // An open tree node is a stored 1 under its id in the window's storage. The header
                // must be given by the id it has at the window's top level.
                ImGui::GetStateStorage()->SetInt(ImGui::GetID(inputHeader), 1);
                test::open_solo_section();
                // The press is requested in the first frame only. A request in the second would
                // stay pending and press the button again in whatever frame comes next.
                if (i == 0 && button != nullptr) {
                    test::press_solo_button(button);
                }
            });
        }
    }

    // Builds an entity whose streams are numbered from 1 in the order of `kinds`. A replacement
    // capture factory supplies 8 x 8 pictures for every kind but `ids`, which yields no capture
    // and so plays an input that could not be opened.
    std::unique_ptr<PanoramaVideo> make(Config::PanoramaVideoType type, std::vector<Kind> kinds) {
        records.emplace_back();
        // The reference stays valid when later calls add records, because a deque does not move
        // its elements when it grows at the end. A vector here would leave earlier entities with
        // dangling pointers.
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

// The two panels take turns over several frames, so a stream added in a later frame, or by drawing
// the other entity in between, would show in the counts.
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

// The stream exists but its capture does not. The panel has to judge by the streams, not by the
// empty capture list, or it would add another input each time it is drawn.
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
        // The start value differs per picture, and callers pass well separated `first` values (10
        // and 20), so a lost, repeated or swapped picture shows as a byte difference.
        pixels.push_back(test::pattern_bytes(8 * 4 * 3, static_cast<u8>(first + i)));
    }
    std::thread pusher([&] {
        std::shared_ptr<FrameCacheManager> cache = capture.getFrameCacheManager();
        // A fatal assertion leaves only this lambda. The function still returns the pixels, and
        // the caller then fails while waiting for records.
        ASSERT_NE(cache, nullptr) << "the capture has no frame cache manager";
        for (std::vector<u8>& p : pixels) {
            Frame frame;
            frame.width = 8;
            frame.height = 4;
            frame.format = VideoCaptureFormat::rgb;
            // The frame only points at the bytes. They stay put because the vector no longer grows
            // once the thread runs, and the join keeps them alive for all pushes.
            frame.planes[0] = p.data();
            frame.sizes[0] = static_cast<i32>(p.size());
            // Rows are tightly packed: 8 pixels of 3 bytes make 24, and 4 rows make the 96 bytes
            // of the plane.
            frame.strides[0] = 8 * 3;
            cache->pushFrame(frame, capture.getStreamId(), Option<std::vector<u8>>{});
        }
    });
    // Joining guarantees only that the pushes are done. The records are written by another thread,
    // so callers wait with await_records before they read or stop.
    pusher.join();
    return pixels;
}

// The count is the recorder's running total, so callers pass the sum of all pictures so far, for
// example 3 before a rebuild and 5 after two more.
bool await_records(RawRecorder& recorder, i64 count) {
    const r64 deadline = time_now_seconds() + 30.0;
    while (recorder.getRecordsWritten() < count && time_now_seconds() < deadline) {
        time_sleep_ms(1); // the record thread writes what was pushed
    }
    // The count is read once more, so a record that arrives just as the time runs out still
    // passes.
    return recorder.getRecordsWritten() >= count;
}

// Recorded from the panel: what the captures push lands in the entity's
// recording in order, also from the captures made anew by a rebuild while it
// records, and the project's recording manager finds the recorder.
TEST_F(PanoramaVideoPanelTest, PanelRecordsWhatTheCapturesPushAcrossARebuild) {
    // Directory and host are declared before the entity, so they are destroyed after it and
    // outlast everything that records into the one or reports to the other.
    test::RecordingDir dir;
    test::FakeSoloHost host;
    scene.recordingPanelHost = &host;
    auto video = make(Config::PanoramaVideoType::flat_video_config, {Kind::image});
    video->getSettings()->uuid = Uuid::fromWords(5, 5);
    // The path has to be in the settings before the start is pressed, since the recording is
    // created under it.
    video->getSettings()->typeData.panorama_video.pv.raw_recorder_settings.rec_path = dir.file("takes");
    // The recorder is fetched through the interface, so the test also needs the entity to
    // implement it.
    HasRawRecorder* recordable = video.get();
    RawRecorder* recorder = recordable->getRawRecorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(video->getCaptureList().size(), 1u);

    pressInRecordingSection(*video, "Start Recording", "###_input_header");
    ASSERT_TRUE(recorder->isRecording()) << "the panel's start did not record";
    // The host learns which entity records by its uuid; the stop below has to clear it again.
    EXPECT_EQ(host.solo, Uuid::fromWords(5, 5));

    // The capture is looked up anew for each push. The rebuild replaces the captures, so a pointer
    // kept from before it must not be used afterwards.
    std::vector<std::vector<u8>> pushed = push_pictures(*video->getCaptureList()[0], 10, 3);
    // Waiting before the rebuild makes sure that the first three pictures are on file, which fixes
    // the order the reader must find.
    ASSERT_TRUE(await_records(*recorder, 3)) << "3 pictures were not written within 30 s";
    video->rebuild();
    EXPECT_EQ(video->getRawRecorder(), recorder) << "a rebuild keeps the recorder";
    ASSERT_TRUE(recorder->isRecording());
    for (std::vector<u8>& p : push_pictures(*video->getCaptureList()[0], 20, 2)) {
        // The later pictures are appended behind the first three, so `pushed` is the expected
        // content of the file from front to back.
        pushed.push_back(std::move(p));
    }
    ASSERT_TRUE(await_records(*recorder, 5)) << "the pictures after the rebuild were not written within 30 s";
    video->update(nullptr, Mat4::identity());

    pressInRecordingSection(*video, "Stop Recording", "###_input_header");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(host.solo.isNil());

    // The first number in the file name is the stream id, which make() starts at 1. The file is
    // opened only after the stop, because the index checked next is written then.
    auto reader = RawRecordingReader::New::open(dir.file("takes/raw_recording_solo_camera_1_0.qraw"), "recording",
                                                RawRecordingKindFilter::pictures());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->indexFromFooter()) << "the stop wrote the index";
    ASSERT_EQ(reader->entries().size(), pushed.size());
    RawRecordingRecord record;
    for (size_t i = 0; i < pushed.size(); ++i) {
        // Records are read by position into one reused object, and the whole payload is compared,
        // so both order and content are checked across the rebuild.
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
    // The number of inputs affects only the visible part of the label. Cutting from "###" leaves
    // the text that determines the id, so the header is found whatever count or rate it shows.
    const std::string header = inputs_header_label({}, 2);
    const std::string headerId = header.substr(header.find("###"));
    pressInRecordingSection(*video, "Start Recording", headerId.c_str());
    ASSERT_TRUE(video->getRawRecorder()->isRecording());
    // Only the second capture is fed, so its pictures must not end up under the first stream.
    std::vector<std::vector<u8>> pushed = push_pictures(*video->getCaptureList()[1], 40, 2);
    ASSERT_TRUE(await_records(*video->getRawRecorder(), 2)) << "2 pictures were not written within 30 s";
    pressInRecordingSection(*video, "Stop Recording", headerId.c_str());
    EXPECT_FALSE(video->getRawRecorder()->isRecording());
    // Each stream has its file; the second stream's holds its pictures.
    auto first = RawRecordingReader::New::open(dir.file("rig/raw_recording_solo_camera_1_0.qraw"), "recording",
                                               RawRecordingKindFilter::everything());
    // The first stream is opened with the widest filter, so the null result cannot come from
    // records having been filtered out.
    EXPECT_EQ(first, nullptr) << "stream 1 recorded nothing";
    auto second = RawRecordingReader::New::open(dir.file("rig/raw_recording_solo_camera_2_0.qraw"), "recording",
                                                RawRecordingKindFilter::pictures());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->entries().size(), 2u);
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// A stitched video whose camera 1 clones a virtual camera of the scene and
// whose camera 2 is an ordinary input: the calibration panel's "Calculate
// From Virtual Cameras" gives view 1 the camera's pose and lens and leaves view 2.
TEST_F(PanoramaVideoPanelTest, RigViewsFedByVirtualCamerasTakeTheirLensAndPose) {
    // The kind has to be registered before instantiate_entity can make a camera from the record.
    // Registration outlives the test, which is why the last line replaces it with an empty one.
    register_virtual_camera_entity_kind(VirtualCameraServices{});
    scene.manager.init(&scene);
    Entity* root = scene.manager.getActiveScene()->getRootEntity();
    Config::EntitySettings cameraRecord;
    cameraRecord.id = "camera";
    cameraRecord.type = Config::EntityType::virtual_camera;
    cameraRecord.position = Vec3{0.5f, 1.5f, -2.0f};
    cameraRecord.pre_rotation = Rotation::fromEulerDeg(Vec3{0.0f, 30.0f, 0.0f});
    cameraRecord.rotation = Rotation::fromEulerDeg(Vec3{0.0f, -80.0f, 0.0f}); // not what the view takes
    cameraRecord.typeData.virtual_camera.width = 1920;
    cameraRecord.typeData.virtual_camera.height = 1080;
    cameraRecord.typeData.virtual_camera.fov = 90.0f;
    std::unique_ptr<Entity> made = instantiate_entity(&scene, &cameraRecord, 0);
    ASSERT_NE(dynamic_cast<VirtualCamera*>(made.get()), nullptr);
    root->addChild(std::move(made), cameraRecord);
    // The register is rebuilt after the camera joined the scene and before the button is pressed,
    // so that the camera can be found by its uuid.
    scene.reg.rebuild(scene.manager);

    auto video = make(Config::PanoramaVideoType::panorama_video_config, {Kind::clone, Kind::image});
    Config::PanoramaVideoSettings& pv = *video->getPanoramaVideoSettings();
    // The link from stream to camera is the camera's capture uuid in text form. The capture itself
    // is still a test picture, as the button needs only the camera's settings.
    pv.streams[0].typeData.video.capture.implData.clone.clone_stream =
        uuid_to_string(cameraRecord.typeData.virtual_camera.capture_uuid);
    auto& views = pv.typeData.panorama_video_config.camera_rig.views;
    ASSERT_EQ(views.size(), 2u);
    // The view starts with values that all differ from the expected ones, including a coefficient
    // list of two entries, so a field that was not written cannot pass by chance.
    views[0].k = {0.5f, 0.1f};
    views[0].offset = Vec2{0.2f, 0.1f};
    views[0].color_gain = Vec3{2.0f, 1.0f, 1.0f};
    // This is a copy and not a reference, as it has to keep the state from before the button
    // press.
    const Config::CameraRigSettingsView untouched = views[1];

    // The calibration panel's header keeps one id whatever its label says.
    const auto open = [] {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Calibration###_calibration_header"), 1);
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Calibrate"), 1);
    };
    // Three frames are needed: one to lay out the opened nodes, one to request the press, and one
    // in which the button reacts.
    frame(*video, open);
    frame(*video, [&] {
        open();
        // The button's id includes the tree node around it, so the node's label is pushed while
        // the id is computed. Without it the request would name an item that does not exist.
        ImGui::PushID("Calibrate");
        const ImGuiID button = ImGui::GetID("Calculate From Virtual Cameras");
        ImGui::PopID();
        ImGui::ActivateItem(button);
    });
    frame(*video, open);

    const Config::CameraRigSettingsView& v = views[0];
    // Position and rotation are taken over without arithmetic, so exact comparison is right here.
    EXPECT_EQ(v.position.x, 0.5f);
    EXPECT_EQ(v.position.z, -2.0f);
    EXPECT_EQ(v.rotation.kind, 3) << "a quaternion";
    EXPECT_TRUE(v.rotation.equals(cameraRecord.pre_rotation));
    EXPECT_EQ(v.offset.x, 0.0f);
    EXPECT_EQ(v.offset.y, 0.0f);
    EXPECT_EQ(v.max_theta, 3.0f);
    EXPECT_EQ(v.color_gain.x, 1.0f);
    // The expected coefficients come from the converter with the camera's own field of view and
    // aspect, 1920 / 1080 = 1.78. Equal inputs give equal results, so no tolerance is used.
    const Option<std::array<r32, 5>> k = convert_fov_to_coefficients(90.0f, 1920.0f / 1080.0f);
    ASSERT_TRUE(k.has_value());
    ASSERT_EQ(v.k.size(), 5u) << "the short list grows to five";
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(v.k[i], (*k)[i]) << i;
    }
    EXPECT_EQ(views[1].k, untouched.k);
    EXPECT_TRUE(views[1].rotation.equals(untouched.rotation));
    EXPECT_EQ(views[1].position.x, untouched.position.x);
    // The scene is emptied while the camera's record is still in scope, since entities point into
    // their records.
    scene.manager.clearScenes();
    register_entity_kind(Config::EntityType::virtual_camera, {});
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// The stitched video's "Horizon" section on the real renderer: a drag with
// "Drag To Adjust" on turns the rig and a right click restores it; floor
// markers captured with "Capture Markers" and fitted with "Calibrate" level
// a floor tilted 5 degrees; "Bake Angles" moves the rotation into the views.
TEST_F(PanoramaVideoPanelTest, HorizonSectionDragsLevelsAndBakes) {
    auto video = make(Config::PanoramaVideoType::panorama_video_config, {Kind::image, Kind::image});
    auto* cube = dynamic_cast<VideoCube*>(video->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    Config::PanoramaVideoSettings& pv = *video->getPanoramaVideoSettings();
    Config::CameraRigSettings& rig = pv.typeData.panorama_video_config.camera_rig;
    rig.global_rotation = Rotation::fromEulerDeg(Vec3{0, 0, 0});
    const auto press = [](const char* label) { ImGui::ActivateItem(ImGui::GetID(label)); };
    const auto openHorizon = [] { ImGui::GetStateStorage()->SetInt(ImGui::GetID("Horizon"), 1); };
    SceneEvents events;
    // One update with the given mouse state: (1, 1) presses, (0, 1) keeps holding and (0, 0) lets
    // go. The event frame is advanced after the update, so checks made after step() see what that
    // update sent.
    const auto step = [&](u8 pressed, u8 held, Vec3 cursor, bool rightClick = false) {
        UpdateParameters params;
        params.events = &events;
        params.mousePressed = pressed;
        params.mouseHeld = held;
        params.cursorRay = RayRecord{Vec3{0, 0, 0}, cursor};
        if (rightClick) {
            params.windowEvents.push_back(WindowEvent::mouseButton(1, 1, 0));
        }
        video->update(&params, Mat4::identity());
        events.advanceFrame();
    };

    // "Drag To Adjust" on, then a drag 10 degrees to the left.
    frame(*video, openHorizon);
    frame(*video, [&] {
        openHorizon();
        ImGui::PushID("Drag To Adjust"); // the labelled checkbox's own id
        press("##checkbox");
        ImGui::PopID();
    });
    frame(*video, openHorizon);
    const Vec3 ahead{0, 0, -1};
    // Turning (0, 0, -1) by +10 degrees about Y gives about (-0.17, 0, -0.98), which is to the
    // left and matches the positive Y angle expected of the rig.
    const Vec3 left = quat_rotate(quat_from_axis_angle(10.0f * kPi / 180.0f, Vec3{0, 1, 0}), ahead);
    // The press fixes the direction the drag starts from; later angles are measured against it.
    step(1, 1, ahead);
    ASSERT_TRUE(cube->horizon().drag().isEnabled()) << "Drag To Adjust is on";
    EXPECT_TRUE(events.happened(SceneEventType::InhibitMouseLook)) << "the view keeps still while dragging";
    step(0, 1, left);
    EXPECT_NEAR(rig.global_rotation.toEulerDeg().y, 10.0f, 0.05f);
    // The right click comes while the left button is still held, so it has to cancel a running
    // drag and not just undo a finished one.
    step(0, 1, left, true);
    EXPECT_NEAR(rig.global_rotation.toEulerDeg().y, 0.0f, 1e-4f) << "a right click restores the start";
    // Lets go of the button, so the marker steps below do not continue the drag.
    step(0, 0, ahead);

    // Four markers on a floor tilted 5 degrees about X.
    const Quat tilt = quat_from_axis_angle(5.0f * kPi / 180.0f, Vec3{1, 0, 0});
    // All spots lie 1.5 below the origin before the tilt and not on one line, so they determine a
    // plane. The measurement applies the tilt to them.
    const Vec3 spots[] = {{1, -1.5f, 1}, {-1, -1.5f, 2}, {0, -1.5f, -2}, {2, -1.5f, -1}};
    size_t next = 0;
    // Replaces the measurement by the cameras: four calls deliver one marker each and later calls
    // find none.
    cube->horizon().setMarkerMeasure([&]() -> std::optional<HorizonMarkerMeasurement> {
        if (next >= 4) {
            return std::nullopt;
        }
        return HorizonMarkerMeasurement{quat_rotate(tilt, spots[next++]), tilt, 0.4f};
    });
    // A press is taken in the frame after it was asked for; the update after it captures.
    for (int i = 0; i < 6; ++i) {
        frame(*video, [&] {
            openHorizon();
            if (i < 5) {
                press("Capture Markers");
            }
        });
        step(0, 0, ahead);
    }
    // The failed fifth attempt raises the flag but leaves the four markers in place, so they can
    // still be fitted.
    EXPECT_EQ(cube->horizon().markers().markers().size(), 4u);
    EXPECT_TRUE(cube->horizon().markers().captureFailed()) << "the fifth capture found no marker";
    frame(*video, [&] {
        openHorizon();
        press("Calibrate");
    });
    frame(*video, openHorizon);
    const Quat e = rig.global_rotation.toQuat(RotationOrder::z_y_x);
    // The floor's normal after the tilt is turned by the fitted rotation. If the floor is level it
    // points along +Y again, so the angle between the two is the remaining error.
    const Vec3 up = quat_rotate(e, quat_rotate(tilt, Vec3{0, 1, 0}));
    // Rounding can lift the component slightly above 1, where acos gives NaN; the limit prevents
    // that.
    EXPECT_LT(std::acos(std::min(1.0f, up.y)) * 180.0f / kPi, 0.2f) << "the floor is level";
    // A tilt about the origin keeps the plane's distance from it, so the fit must return 1.5, with
    // a negative sign for a floor below.
    EXPECT_NEAR(rig.distance_to_floor, -1.5f, 1e-3f);

    // Baking moves the rotation into the views.
    const Rotation before = rig.views[0].rotation;
    frame(*video, [&] {
        openHorizon();
        press("Bake Angles");
    });
    frame(*video, openHorizon);
    EXPECT_TRUE(rig.global_rotation.isIdentity());
    EXPECT_FALSE(rig.views[0].rotation.equals(before));
    const Quat baked = rig.views[0].rotation.toQuat(RotationOrder::z_y_x);
    // Baking puts the rig's rotation in front of the view's own. A view rotation of kind 0 enters
    // the product as the default quaternion.
    const Quat want = quat_mul(e, before.kind == 0 ? Quat{} : before.toQuat(RotationOrder::z_y_x));
    // A quaternion and its negative describe the same rotation, so the absolute dot product is
    // compared with 1.
    EXPECT_NEAR(std::fabs(baked.w * want.w + baked.x * want.x + baked.y * want.y + baked.z * want.z), 1.0f, 1e-5f);
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// --- The stitched video's calibration through its panel ---

// The tree node at the path (labels of the nested nodes) opened in the current window.
void open_path(std::initializer_list<const char*> path) {
    ImGuiID id = 0;
    for (const char* label : path) {
        // The id is taken before the label is pushed, so after the loop it is the last node's id
        // within all its parents.
        id = ImGui::GetID(label);
        ImGui::PushID(label);
    }
    for (size_t i = 0; i < path.size(); ++i) {
        ImGui::PopID();
    }
    // Only the last node is opened. A node inside closed parents is not drawn, so callers open
    // each level with a call of its own, from the outside in.
    ImGui::GetStateStorage()->SetInt(id, 1);
}

// Asks for a press of the item `label` inside the nodes of `path` (taken in the next frame).
void press_in(std::initializer_list<const char*> path, const char* label) {
    for (const char* node : path) {
        ImGui::PushID(node);
    }
    // The id must be computed while the nodes are pushed; the pops afterwards restore the stack
    // the panel expects.
    ImGui::ActivateItem(ImGui::GetID(label));
    for (size_t i = 0; i < path.size(); ++i) {
        ImGui::PopID();
    }
}

// A stitched video whose streams are the synthetic rig's cameras, with the
// true rig in its views, pictures shown through its captures.
class StitchedCalibrationTest : public PanoramaVideoPanelTest {
protected:
    // Each camera adds one stream, one view and one renderer in the same order, so index i means
    // the same camera in all three, and the stream id is the camera's number. The views hold the
    // true rig, so measurements can be compared directly with the poses that were rendered.
    void SetUp() override {
        PanoramaVideoPanelTest::SetUp();
        records.emplace_back();
        Config::EntitySettings& record = records.back();
        record.type = Config::EntityType::panorama_video;
        Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        for (const CameraParameters& c : rig.cameras) {
            Config::PanoramaVideoStream s;
            s.id = c.no;
            s.typeData.video.capture.impl = Kind::image;
            s.typeData.video.width = rig.width;
            s.typeData.video.height = rig.height;
            pv.streams.push_back(s);
            pv.typeData.panorama_video_config.camera_rig.views.push_back(test::rig_view_of_camera(c));
            renderers.push_back(std::make_unique<test::SyntheticCameraRenderer>(c, rig.width, rig.height));
        }
        // The starting picture already has the rig's size, which lets show() replace a texture's
        // content with a picture of the same dimensions.
        const test::Picture blank = test::solid_picture(rig.width, rig.height, 150, 150, 150, 255);
        // The picture is captured by value, so the factory does not depend on a local of this
        // function if captures are made later.
        video = PanoramaVideo::create(&scene, &record, [blank](CaptureEngine* e, i32 id, CaptureOwner*,
                                                               Config::PanoramaVideoSettings& settings)
                                                                -> std::unique_ptr<VideoCaptureBase> {
            for (auto& s : settings.streams) {
                if (s.id == id) {
                    return std::make_unique<test::PictureCapture>(e, s, blank);
                }
            }
            return nullptr;
        });
        ASSERT_NE(video, nullptr);
        cube = dynamic_cast<VideoCube*>(video->getVideoRenderer());
        ASSERT_NE(cube, nullptr);
        ASSERT_NE(cube->getCalibration(), nullptr);
    }

    // Shows a picture (RGB bytes of the rig's size) in camera `no`'s capture.
    void show(i32 no, const std::vector<u8>& rgb) {
        for (VideoCaptureBase* capture : video->getCaptureList()) {
            auto* picture = dynamic_cast<test::PictureCapture*>(capture);
            // Captures are matched by stream id, not by position. A number that belongs to no
            // camera changes nothing.
            if (picture == nullptr || capture->getStreamId() != no) {
                continue;
            }
            // The buffer is filled with 255 first, which leaves every pixel opaque. Then three
            // bytes are copied per pixel: pixel 1 goes from bytes 3 to 5 to bytes 4 to 6, and byte
            // 7 keeps its 255.
            std::vector<u8> rgba(rgb.size() / 3 * 4, 255);
            for (size_t i = 0; i < rgb.size() / 3; ++i) {
                std::copy(rgb.begin() + static_cast<std::ptrdiff_t>(i * 3),
                          rgb.begin() + static_cast<std::ptrdiff_t>(i * 3 + 3), rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
            }
            picture->transfer.texture.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
        }
    }

    // The marker (dictionary 10 x 5 bits, id 0) at `pose` in every camera.
    void showMarker(const test::SyntheticBoardPose& pose, r32 side) {
        for (size_t i = 0; i < rig.cameras.size(); ++i) {
            show(rig.cameras[i].no, renderers[i]->renderMarker(0, 10, 5, side, pose, static_cast<u32>(i + 1)));
        }
    }

    // Runs the entity's update without drawing. Buttons of the panel only leave a request; the
    // reading and measuring happens here, so a step has to follow the frame that took the press.
    void step() {
        UpdateParameters params;
        params.events = &events;
        video->update(&params, Mat4::identity());
        events.advanceFrame();
    }

    // One frame of the panel; the text it drew in the properties window.
    std::string panelText(const std::function<void()>& before) {
        ImGui::NewFrame();
        ImGui::SetNextWindowCollapsed(false);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 4000));
        ImGui::Begin("properties");
        before();
        // Logging starts after the hook, just ahead of the panel. The argument lets Dear ImGui
        // open tree nodes by itself down to that depth while it logs, so their text is included.
        ImGui::LogToBuffer(8);
        GuiParameters gui;
        video->doDrawGuiProperties(&gui);
        // The text is copied before LogFinish, which empties the buffer.
        const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
        return text;
    }

    Calibration& calibration() { return *cube->getCalibration(); }

    const test::SyntheticRig rig = test::make_three_camera_rig(1);
    std::vector<std::unique_ptr<test::SyntheticCameraRenderer>> renderers;
    // Being a member of the derived fixture, the entity is destroyed before the base's records it
    // points into. The cube below belongs to it and is not owned here.
    std::unique_ptr<PanoramaVideo> video;
    VideoCube* cube = nullptr;
    SceneEvents events;
};

const std::initializer_list<const char*> kCheckPath = {"Calibrate", "Options##_calibration", "Calibration Check"};

// Opens the header and then each nested node in turn, as open_path() opens only the innermost one
// it is given.
void open_check() {
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Calibration###_calibration_header"), 1);
    open_path({"Calibrate"});
    open_path({"Calibrate", "Options##_calibration"});
    open_path(kCheckPath);
}

// "Check Calibration Using Marker" in the stitched video's panel: the next
// update reads the captures back and measures a 0.15 m marker seen by two
// cameras: by the pose fit while "Force Non-Linear" is on, by ray
// intersection (its size within 2 mm) once it is off; the panel shows it.
TEST_F(StitchedCalibrationTest, MarkerCheckFromThePanel) {
    const test::SyntheticBoardPose pose =
        test::marker_pose_facing_origin(0.6f, 0.35f, 0.05f, quat_from_axis_angle(0.3f, Vec3{0, 0, 1}));
    showMarker(pose, 0.15f);
    // One full round of the check: request the press, draw the frame that takes it, then update to
    // measure what the captures show at that moment. A new picture therefore has to be shown
    // before this is called.
    const auto check = [&] {
        frame(*video, [] {
            open_check();
            press_in(kCheckPath, "Check Calibration Using Marker");
        });
        frame(*video, open_check);
        step();
    };
    check();
    {
        // The guard lives in a block of its own, so the data is unlocked again before the panel is
        // drawn from it.
        auto data = calibration().fields().checkData.lock();
        ASSERT_TRUE(data->hasResult);
        const MarkerEstimate& m = data->results.back().markers.at(0);
        EXPECT_FALSE(m.triangulated) << "Force Non-Linear is on at start";
        // The estimate is converted to the board's coordinates before it is compared with the
        // rendered pose; it may be off by up to 1 cm.
        EXPECT_LT(length(board_point_from_position(m.position) - pose.origin), 0.01f);
    }
    std::string text = panelText(open_check);
    for (const char* expected : {"Marker ID: 0", "Result computed using non-linear optimization:", "Detection OK",
                                 "Seen in cameras: "}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }

    // The checkbox's id lies under its label, which itself lies under the whole node path, so all
    // of them are pushed before the id is computed.
    frame(*video, [] {
        open_check();
        for (const char* node : kCheckPath) {
            ImGui::PushID(node);
        }
        ImGui::PushID("Force Non-Linear");
        ImGui::ActivateItem(ImGui::GetID("##checkbox"));
        ImGui::PopID();
        for (size_t i = 0; i < kCheckPath.size(); ++i) {
            ImGui::PopID();
        }
    });
    frame(*video, open_check);
    // Stops here if the switch did not react; otherwise the next check would repeat the pose fit
    // and fail for a misleading reason.
    ASSERT_FALSE(calibration().fields().forceNonLinear);
    check();
    {
        auto data = calibration().fields().checkData.lock();
        const MarkerEstimate& m = data->results.back().markers.at(0);
        EXPECT_TRUE(m.triangulated);
        EXPECT_LT(m.sizeDifference, 0.002f);
    }
    text = panelText(open_check);
    EXPECT_NE(text.find("Result computed using ray intersection:"), std::string::npos) << text;
    EXPECT_NE(text.find("Marker size difference:"), std::string::npos) << text;

    // Nothing in view: the result says so.
    showMarker(test::marker_pose_facing_origin(0.6f, 3.0f, 1.4f, Quat{1, 0, 0, 0}), 0.15f);
    check();
    text = panelText(open_check);
    EXPECT_NE(text.find("No Markers Detected"), std::string::npos) << text;
}

// "Capture Markers" of the "Horizon" section measures each placement with
// the rig's cameras; "Calibrate" then levels the plane through them.
TEST_F(StitchedCalibrationTest, HorizonMarkersAreMeasuredWithTheRig) {
    const auto openHorizon = [] { ImGui::GetStateStorage()->SetInt(ImGui::GetID("Horizon"), 1); };
    const test::SyntheticBoardPose placements[] = {
        test::marker_pose_facing_origin(0.7f, 0.35f, -0.15f, Quat{1, 0, 0, 0}),
        test::marker_pose_facing_origin(0.8f, -0.35f, -0.05f, Quat{1, 0, 0, 0}),
        test::marker_pose_facing_origin(0.6f, 0.0f, -0.25f, Quat{1, 0, 0, 0}),
    };
    // Each placement needs its own picture, press and update. The picture is shown first because
    // the update measures whatever the captures hold then.
    for (const test::SyntheticBoardPose& placement : placements) {
        showMarker(placement, 0.15f);
        frame(*video, [] {
            ImGui::GetStateStorage()->SetInt(ImGui::GetID("Horizon"), 1);
            ImGui::ActivateItem(ImGui::GetID("Capture Markers"));
        });
        frame(*video, openHorizon);
        step();
        ASSERT_FALSE(cube->horizon().markers().captureFailed()) << "a placement was not measured";
    }
    const std::vector<HorizonMarker>& markers = cube->horizon().markers().markers();
    ASSERT_EQ(markers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The markers are kept in the order of capture, so each can be compared with the placement
        // of the same index.
        EXPECT_LT(length(markers[i].position - placements[i].origin), 0.01f) << "placement " << i;
    }
    frame(*video, [&] {
        openHorizon();
        ImGui::ActivateItem(ImGui::GetID("Calibrate"));
    });
    frame(*video, openHorizon);
    const Config::CameraRigSettings& rig = video->getPanoramaVideoSettings()->typeData.panorama_video_config.camera_rig;
    const Quat e = rig.global_rotation.toQuat(RotationOrder::z_y_x);
    // Finds the lowest and highest placement after the fitted rotation. Their spread shows whether
    // the plane is level; its height is not judged here.
    r32 low = 1e9f;
    r32 high = -1e9f;
    for (const test::SyntheticBoardPose& placement : placements) {
        const r32 y = rotate(e, placement.origin).y;
        low = std::min(low, y);
        high = std::max(high, y);
    }
    EXPECT_LT(high - low, 0.01f) << "the placements lie level after Calibrate";

    // A view without a marker: the capture fails visibly.
    showMarker(test::marker_pose_facing_origin(0.6f, 3.0f, 1.4f, Quat{1, 0, 0, 0}), 0.15f);
    frame(*video, [] {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Horizon"), 1);
        ImGui::ActivateItem(ImGui::GetID("Capture Markers"));
    });
    frame(*video, openHorizon);
    step();
    EXPECT_TRUE(cube->horizon().markers().captureFailed());
}

// The remote calibration the calibration owns (made by the scene host):
// its panel is the "Remote Calibration" node, and each update follows the
// remote rig it reports.
class FakeRemoteRig final : public RemoteRigFollower {
public:
    bool update(Uuid* streamer, const Uuid* video, Config::CameraRigSettings* rig) override {
        ++updates;
        // As long as no video is chosen the call returns before `changed` is cleared, so the
        // waiting rig is still delivered by the first update after a choice. A false return leaves
        // streamer and rig untouched.
        if (*video == Uuid{} || !changed) {
            return false;
        }
        changed = false;
        *streamer = Uuid::fromWords(7, 7);
        // Only the views and the global rotation are copied; the other settings of the local rig
        // stay as they are.
        rig->views = remote.views;
        rig->global_rotation = remote.global_rotation;
        return true;
    }
    void drawPanel(Uuid*, Uuid* video) override {
        ++panels;
        // The button plays the user's choice of a remote video: the uuid it writes is what lets
        // update() go on.
        if (ImGui::Button("Take Remote Rig")) {
            *video = Uuid::fromWords(9, 9);
        }
    }
    Config::CameraRigSettings remote;
    bool changed = true;
    i32 updates = 0;
    i32 panels = 0;
};

TEST_F(PanoramaVideoPanelTest, RemoteCalibrationIsOwnedAndFollowed) {
    FakeRemoteRig* remote = nullptr;
    // The factory has to be in place before the video is made, because the calibration asks for
    // its follower then. The raw pointer only observes; the calibration owns the object, so it is
    // valid as long as the video.
    scene.remoteRigFollowers = [&remote]() -> std::unique_ptr<RemoteRigFollower> {
        auto made = std::make_unique<FakeRemoteRig>();
        remote = made.get();
        return made;
    };
    auto video = make(Config::PanoramaVideoType::panorama_video_config, {Kind::image, Kind::image});
    ASSERT_NE(remote, nullptr) << "the stitched video's calibration made its remote calibration";
    Config::PanoramaVideoPanoramaVideoConfig& config = video->getPanoramaVideoSettings()->typeData.panorama_video_config;
    Config::CameraRigSettingsView only;
    only.no = 1;
    only.position = Vec3{0.5f, 0, 0};
    remote->remote.views = {only};
    remote->remote.global_rotation = Rotation::fromEulerDeg(Vec3{0, 12, 0});
    const std::initializer_list<const char*> path = {"Remote And Presets##_calibration", "Remote Calibration##_calibration"};
    const auto open = [&path] {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Calibration###_calibration_header"), 1);
        open_path({"Remote And Presets##_calibration"});
        open_path(path);
    };
    frame(*video, open);
    EXPECT_GT(remote->panels, 0) << "the node shows the remote calibration's panel";
    // A rig is waiting, but the uuid is still nil, so this update must leave both local views
    // alone.
    video->update(nullptr, Mat4::identity());
    EXPECT_EQ(config.camera_rig.views.size(), 2u) << "no remote video chosen yet";
    frame(*video, [&] {
        open();
        press_in(path, "Take Remote Rig");
    });
    frame(*video, open);
    ASSERT_EQ(config.remote_calibration_remote_stitched_video, Uuid::fromWords(9, 9));
    video->update(nullptr, Mat4::identity());
    // The count falls from two to one, so the views are replaced as a whole and not merged by
    // number.
    ASSERT_EQ(config.camera_rig.views.size(), 1u) << "the remote rig replaces the views";
    EXPECT_EQ(config.camera_rig.views[0].position.x, 0.5f);
    EXPECT_EQ(config.remote_calibration_remote_zirodava, Uuid::fromWords(7, 7));
    // A change on the remote side is followed.
    remote->remote.views[0].position.x = 0.25f;
    // Delivering the rig cleared the flag, so it is set again to announce the new position.
    remote->changed = true;
    video->update(nullptr, Mat4::identity());
    EXPECT_EQ(config.camera_rig.views[0].position.x, 0.25f);
}

// A capture set taken from the panel and inspected: the popup shows the
// camera with the most corners' image, steps between inputs and closes
// with Escape.
TEST_F(StitchedCalibrationTest, CaptureSetInspectionPopup) {
    const Config::CalibrationBoard board;
    const test::SyntheticBoardPose pose = test::board_pose_facing_origin(0.5f, 0.35f, 0.0f, Quat{1, 0, 0, 0});
    for (size_t i = 0; i < rig.cameras.size(); ++i) {
        show(rig.cameras[i].no, renderers[i]->render(board, pose, static_cast<u32>(i + 3)));
    }
    const auto openCalibrate = [] {
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Calibration###_calibration_header"), 1);
        open_path({"Calibrate"});
    };
    frame(*video, [&] {
        openCalibrate();
        press_in({"Calibrate"}, "Capture Image Set");
    });
    frame(*video, openCalibrate);
    step(); // reads back and starts the detection
    // Detection runs in the background after the first update, so the set is not ready yet. The
    // test waits for it, and the second update takes over the result.
    ASSERT_FALSE(calibration().fields().detectionIdle);
    calibration().fields().detection.wait();
    step();
    ASSERT_EQ(calibration().liveState().lock()->captureSetPoses.size(), 1u) << "the board was found";

    // Opens the three levels down to the first capture set. Its id ends in the set's number, the
    // same 1 that the inspection reports below.
    const auto openSet = [&] {
        openCalibrate();
        open_path({"Calibrate", "###_calibration_capture_data"});
        open_path({"Calibrate", "###_calibration_capture_data", "###_cal_cap_1"});
    };
    frame(*video, [&] {
        openSet();
        press_in({"Calibrate", "###_calibration_capture_data", "###_cal_cap_1"}, "Inspect");
    });
    // The first of these frames takes the press; the second draws with the popup already
    // requested, so its image can be checked.
    frame(*video, openSet);
    frame(*video, openSet);
    Calibration::Fields& f = calibration().fields();
    EXPECT_EQ(f.inspectSet, 1);
    ASSERT_NE(ImGui::GetTopMostPopupModal(), nullptr) << "the popup is open";
    EXPECT_TRUE(f.inspectTexture.isValid()) << "the inspected image is a texture";
    // One texture is kept per observation, which lets the popup step between inputs.
    EXPECT_EQ(f.inspectTextures.size(), calibration().data().lock()->observations.size());
    EXPECT_EQ(f.inspectTexture.getWidth(), rig.width);

    ImGuiIO& io = ImGui::GetIO();
    // No backend fills the key map, so Escape is assigned a slot by hand. The key is down for one
    // frame and up in the next, which makes it a single press.
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeysDown[256] = true;
    frame(*video, openSet);
    io.KeysDown[256] = false;
    frame(*video, openSet);
    EXPECT_EQ(ImGui::GetTopMostPopupModal(), nullptr) << "Escape closed the popup";
}

} // namespace
} // namespace Kavo
