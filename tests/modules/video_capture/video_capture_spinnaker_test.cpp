// The FLIR (Spinnaker) capture over the fake wrapper (tests/fakes/spinnaker),
// loaded by the library manager, with the real device discovery and real GL
// transfers: the camera's moving picture in the texture, scripted failures,
// reset on startup, disconnects, frames that do not fit their buffer, the
// exposure values on the camera, and the panel in headless ImGui frames.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "fakes/fake_runtime_script.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_spinnaker.h"
#include "services/device_discover/device_discover.h"
#include "services/library_manager/library_manager.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

using test::LogLines;

// Drives the camera capture through text commands to a fake wrapper, which add cameras and inject
// faults, while a small render loop lets the capture find its serial, start and upload. Outcomes
// are read from the wrapper's call log, the program's log lines, the texture and the panel's text.
// The record in use is the copy inside the settings, so edits after the capture is made must go
// through that copy. Interface, discovery and capture build on one another in that order, and
// teardown releases the capture before the discovery.
Config::PanoramaVideoStreamVideo& video_of(Config::PanoramaVideoStream& stream) {
    return stream.typeData.video;
}

// Fills in what the tests share. The id is arbitrary but has to be in the record, because the
// factory is asked for the stream by its id.
Config::PanoramaVideoStream spinnaker_stream(const char* serial, VideoCaptureFormat format, i32 width,
                                             i32 height) {
    Config::PanoramaVideoStream stream;
    stream.id = 4;
    stream.type = Config::PanoramaVideoStreamType::video;
    video_of(stream).width = width;
    video_of(stream).height = height;
    video_of(stream).capture.impl = Kind::spinnaker;
    auto& s = video_of(stream).capture.implData.spinnaker;
    s.uuid = serial;
    s.pixel_format = format;
    return stream;
}

// Owns the whole chain from the library manager to the capture. The engine holds plain pointers to
// the interface and the discovery, so both must outlive any capture made from it.
class SpinnakerCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.loaded()) << "the fake wrapper is not on the library path";
        manager = LibraryManager::create();
        spinnakerEngine.spinnaker = manager->getSpinnakerInterface();
        ASSERT_NE(spinnakerEngine.spinnaker, nullptr);
        discover = DeviceDiscover::create(spinnakerEngine.spinnaker);
        spinnakerEngine.discover = discover.get();
        // One picture every 10 ms keeps the waits for several frames short.
        fake.run("rate fps=100");
    }
    // The capture goes first because its engine points at the discovery.
    void TearDown() override {
        capture.reset();
        discover.reset();
    }
    // Replaces the stream list, so references taken from an earlier call no longer hold. The new
    // capture is built before the assignment destroys a previous one; a test that must not have
    // two at once resets the old one first.
    void make(Config::PanoramaVideoStream& stream) {
        settings.streams = {stream};
        capture = instance_video_capture(&spinnakerEngine, stream.id, &owner, settings);
        ASSERT_NE(capture, nullptr);
        ASSERT_STREQ(capture->getName(), "FLIR (Spinnaker)");
        spinnaker = dynamic_cast<VideoCaptureSpinnaker*>(capture.get());
        ASSERT_NE(spinnaker, nullptr);
    }
    Config::PanoramaVideoStream& stream() { return settings.streams[0]; }
    // Render loop (update and swap) until done; false after 30 s.
    bool runUntil(const std::function<bool()>& done) {
        // The condition is tested after an update and a swap, so even one that is true at once
        // gets a full pass. The deadline turns a capture that never gets there into a failed
        // expectation instead of a hang.
        const r64 deadline = time_now_seconds() + 30.0;
        while (time_now_seconds() < deadline) {
            capture->update(CaptureUpdateParams{}, &stream());
            // There may be no transfer, for instance while nothing is captured, so the swap is
            // skipped then and the loop goes on.
            if (ImageTransferApi* t = capture->getImageTransfer(&stream())) {
                t->swapTextures(video_of(stream()).image_transfer, time_now_seconds());
            }
            if (done()) {
                return true;
            }
            time_sleep_ms(5);
        }
        return false;
    }
    // Searches the calls recorded by the fake wrapper; messages logged by the program itself are
    // collected by LogLines.
    bool logHas(const char* needle) { return fake.log().find(needle) != std::string::npos; }

    test::FakeRuntimeScript fake = test::fake_spinnaker_script();
    std::unique_ptr<LibraryManager> manager;
    std::unique_ptr<DeviceDiscover> discover;
    test::CameraCaptureEngine spinnakerEngine{host};
    Config::PanoramaVideoSettings settings;
    std::unique_ptr<VideoCaptureBase> capture;
    // The same object as capture, seen as its concrete type. It owns nothing and dangles once
    // capture is reset.
    VideoCaptureSpinnaker* spinnaker = nullptr;
};

TEST_F(SpinnakerCaptureTest, TheCamerasMovingPictureReachesTheTexture) {
    LogLines log;
    fake.run("camera serial=111 link=480");
    fake.run("throughput value=300");
    Config::PanoramaVideoStream s = spinnaker_stream("111", VideoCaptureFormat::mono8, 64, 48);
    video_of(s).capture.implData.spinnaker.auto_connect = true;
    make(s);
    // No update has run yet, so the library is initialised by the setup or by making the capture,
    // not by the render loop.
    EXPECT_TRUE(logHas("init_library"));

    ASSERT_TRUE(runUntil([&] { return spinnaker->isStarted(); })) << fake.log();
    EXPECT_TRUE(log.has("FLIR - Blackfly S (111) is probably not running at SuperSpeed"))
        << "a 480 Mbit/s link warns";
    EXPECT_EQ(spinnaker->getThroughput(), 300);
    // Format 4 is the code for mono8, as the table in the last test shows.
    EXPECT_NE(fake.log().find("configure 64x48 format=4"), std::string::npos) << fake.log();

    // The texture shows the fake's pattern (x + 3 y + 5 n) & 0xff, grey.
    ASSERT_TRUE(test::run_until_pictures(*capture, stream(), 3));
    ImageTransferApi* transfer = capture->getImageTransfer(&stream());
    ASSERT_NE(transfer, nullptr);
    const std::vector<u8> rgba =
        test::read_rgba(transfer->getTexture(video_of(stream()).image_transfer, false));
    ASSERT_EQ(rgba.size(), 64u * 48u * 4u);
    // Reads the red byte of a pixel: (1, 0) is at index 4, (0, 1) at 64 * 4 = 256.
    auto grey = [&](i32 x, i32 y) {
        return rgba[static_cast<size_t>((y * 64 + x) * 4)];
    };
    // The frame number n is unknown, so only differences between pixels can be checked. The cast
    // takes them modulo 256, as the pattern does: from 250 to 4 is -246, which becomes 10.
    auto step = [](u8 from, u8 to) {
        return static_cast<u8>(to - from);
    };
    EXPECT_EQ(grey(0, 0), rgba[1]) << "grey: red equals green";
    EXPECT_EQ(step(grey(0, 0), grey(1, 0)), 1);
    EXPECT_EQ(step(grey(10, 0), grey(20, 0)), 10);
    // Reading the rows bottom up turns the step of 3 into -3, which is 253 in a byte.
    const u8 down = step(grey(5, 0), grey(5, 1));
    EXPECT_TRUE(down == 3 || down == 253) << "rows step by 3 (either row order): " << static_cast<int>(down);

    const u8 first = grey(0, 0);
    ASSERT_TRUE(test::run_until_pictures(*capture, stream(), 2));
    const std::vector<u8> later =
        test::read_rgba(transfer->getTexture(video_of(stream()).image_transfer, false));
    // Each new frame adds 5 to a pixel modulo 256, so the same value returns only after 256
    // frames, far more than the few awaited here.
    EXPECT_NE(later[0], first) << "the picture moves";
    const Option<CaptureFrameStatistics> stats = capture->getFrameStatistics(&stream());
    ASSERT_TRUE(stats.has_value());
    EXPECT_GT(stats->fps, 0.0f);

    // In the disabled exposure mode the camera is asked for nothing.
    EXPECT_NE(fake.log().find("set_exposure_gain -1.0 -1.000"), std::string::npos);
    // Destroying the capture must end the acquisition and then release the camera. The search
    // string spans both log lines, so it fails if the order is reversed or another call comes
    // between them.
    capture.reset();
    EXPECT_NE(fake.log().find("end_acquisition\ndeinit_camera"), std::string::npos) << fake.log();
}

TEST_F(SpinnakerCaptureTest, ConfigureFailureWaitsForTheUserAndStillReportsThePattern) {
    LogLines log;
    fake.run("camera serial=222");
    fake.run("pattern value=2");
    // Only the first configuration fails, so the later start by the user meets a working camera.
    fake.run("fail call=configure_camera count=1");
    Config::PanoramaVideoStream s = spinnaker_stream("222", VideoCaptureFormat::raw, 32, 32);
    make(s);
    ASSERT_TRUE(runUntil([&] { return log.has("Could not configure camera with the chosen settings"); }));
    // The Bayer pattern comes from the camera and is written into the record although the capture
    // did not start: value 2 in the script arrives as type2.
    ASSERT_TRUE(runUntil(
        [&] { return video_of(stream()).image_transfer.bayer_pattern == Config::BayerPattern::type2; }));
    // This flag stays off after the failure and holds back the automatic start until the user asks
    // for one.
    EXPECT_FALSE(spinnaker->isConnectAllowed());
    EXPECT_NE(fake.log().find("deinit_camera"), std::string::npos);
    // No retry by itself within two list periods.
    const r64 until = time_now_seconds() + 2.5;
    // Waits inside the render loop rather than in a plain sleep, because a retry could only show
    // itself if updates keep running.
    runUntil([&] { return time_now_seconds() > until; });
    EXPECT_FALSE(spinnaker->isRunning());
    // The user starts it: it captures.
    spinnaker->requestStart();
    EXPECT_TRUE(runUntil([&] { return spinnaker->isStarted() && fake.frames() > 2; })) << fake.log();
}

// The reset takes the place of the first start: the camera vanishes from the list, comes back, and
// is then captured without a second reset.
TEST_F(SpinnakerCaptureTest, ResetOnStartupResetsFirstThenCapturesWhenTheCameraIsBack) {
    fake.run("camera serial=333");
    fake.run("relist value=3");
    Config::PanoramaVideoStream s = spinnaker_stream("333", VideoCaptureFormat::raw, 32, 32);
    video_of(s).capture.implData.spinnaker.reset_camera_on_startup = true;
    make(s);
    ASSERT_TRUE(runUntil([&] { return logHas("reset_camera 333"); })) << fake.log();
    // The loop ended on the pass that first saw the reset in the log, so an initialisation made
    // along with it would show here.
    EXPECT_FALSE(logHas("init_camera")) << "the first start only resets";
    EXPECT_FALSE(spinnaker->getChosenCamera().has_value());
    EXPECT_TRUE(runUntil([&] { return spinnaker->isStarted() && fake.frames() > 0; })) << fake.log();
    // First and last match coincide when the text occurs once. Both would also be equal if it were
    // absent, but the wait above has already found it.
    EXPECT_EQ(fake.log().find("reset_camera 333"), fake.log().rfind("reset_camera 333")) << "one reset";
}

// Unlike a failed configuration, a lost camera does not wait for the user: nothing here asks for a
// start after the reconnect.
TEST_F(SpinnakerCaptureTest, DisconnectEndsTheRunAndTheCaptureReturnsWithTheCamera) {
    LogLines log;
    fake.run("camera serial=444");
    Config::PanoramaVideoStream s = spinnaker_stream("444", VideoCaptureFormat::raw, 32, 32);
    make(s);
    ASSERT_TRUE(runUntil([&] { return spinnaker->isStarted() && fake.frames() > 0; }));
    fake.run("disconnect serial=444");
    ASSERT_TRUE(runUntil([&] { return !spinnaker->isRunning(); }));
    EXPECT_TRUE(log.has("Error getting frame (camera disconnected)"));
    fake.run("reconnect serial=444");
    // The frame count includes those of the first run, so the second run is measured from this
    // value.
    const long long before = fake.frames();
    EXPECT_TRUE(runUntil([&] { return spinnaker->isStarted() && fake.frames() > before + 2; })) << fake.log();
}

TEST_F(SpinnakerCaptureTest, UnusableFramesAndSettingsAreRefused) {
    LogLines log;
    fake.run("camera serial=555");
    struct Case {
        const char* name;
        const char* script;
        std::function<void(Config::PanoramaVideoStream&)> edit;
        const char* message;
    };
    // All cases use a 32 x 32 picture. A stride of 100000 makes its rows span more than 3 million
    // bytes, and 8 bytes of padding on 32 rows add 256. The stride 4294967296 is 2 to the power of
    // 32 and would turn into 0 if it were cut to 32 bits.
    const std::vector<Case> cases = {
        {"a stride past the buffer", "stride value=100000", nullptr, "does not fit the"},
        {"padded rows past the buffer", "padding bytes=8", nullptr, "does not fit the"},
        {"a stride beyond 32 bits", "stride value=4294967296", nullptr, "does not fit the"},
        {"a pixel format the wrapper does not take", "",
         [](auto& st) { video_of(st).capture.implData.spinnaker.pixel_format = VideoCaptureFormat::yuv; },
         "Selected pixel format is not supported."},
        {"a negative buffer count", "",
         [](auto& st) { video_of(st).capture.implData.spinnaker.buffer_count = -2; }, "negative size"},
    };
    for (const Case& c : cases) {
        // Script values stay in force until they are changed, so stride and padding from the
        // previous case are cleared before the next one sets its own.
        fake.run("stride value=0");
        fake.run("padding bytes=0");
        if (*c.script != '\0') {
            fake.run(c.script);
        }
        Config::PanoramaVideoStream s = spinnaker_stream("555", VideoCaptureFormat::raw, 32, 32);
        // A case without an edit holds an empty function, and calling that would throw.
        if (c.edit) {
            c.edit(s);
        }
        make(s);
        EXPECT_TRUE(runUntil([&] { return log.has(c.message); })) << c.name;
        // Releases the camera before the next round makes another capture for the same serial.
        capture.reset();
    }
}

TEST_F(SpinnakerCaptureTest, WithoutTheWrapperTheCaptureSaysSo) {
    LogLines log;
    // The setup has already filled in the interface; it has to be taken away before the capture is
    // made, because the message is expected from its construction, before any update.
    spinnakerEngine.spinnaker = nullptr;
    Config::PanoramaVideoStream s = spinnaker_stream("111", VideoCaptureFormat::raw, 32, 32);
    make(s);
    EXPECT_TRUE(log.has("the Spinnaker wrapper is not available"));
    // The condition is true at once, so this is a single update and swap without a wrapper.
    runUntil([&] { return true; });
    EXPECT_FALSE(spinnaker->isRunning());
}

// Walks one capture through three panel states: no matching device, a device ready to start, and a
// running camera. The expected text comes from the record, the discovery list and the capture
// together.
TEST_F(SpinnakerCaptureTest, PanelFollowsTheCaptureState) {
    test::ImGuiContextScope gui;
    fake.run("camera serial=666 model=BFS-U3-51S5C width=2448 height=2048");
    fake.run("camera serial=777 model=BFS-U3-23S3C width=1920 height=1200");
    // Neither scripted camera has this serial and automatic connection is off, so nothing starts
    // until the test asks for it.
    Config::PanoramaVideoStream s = spinnaker_stream("999", VideoCaptureFormat::raw16, 0, 0);
    video_of(s).capture.implData.spinnaker.auto_connect = false;
    make(s);
    // The panel draws from the discovery list, so both cameras must be listed before its text is
    // read.
    ASSERT_TRUE(runUntil([&] { return spinnakerEngine.discover->getSpinnakerCameraList().size() == 2; }));

    // An unlisted serial: no device chosen, raw16 shows as "Raw".
    std::string text = test::camera_panel_text(*capture, stream());
    EXPECT_NE(text.find("Choose a device and a resolution"), std::string::npos) << text;
    EXPECT_NE(text.find("Pixel Format"), std::string::npos) << text;
    EXPECT_NE(text.find("{ Raw }"), std::string::npos) << text;
    EXPECT_FALSE(spinnaker->getChosenCamera().has_value());

    // A listed serial with a size: "Start", the camera's identity.
    auto& sp = video_of(stream()).capture.implData.spinnaker;
    // Edits the live record, as a user's choice in the panel would; the next panel frame must pick
    // up the change without a new capture.
    sp.uuid = "777";
    video_of(stream()).width = 1920;
    video_of(stream()).height = 1200;
    // In ImGui the part after ## belongs to the item's id but is not displayed, so the section to
    // open is named with its full id.
    text = test::camera_panel_text(*capture, stream(), {{"Advanced##Spinnaker"}});
    EXPECT_NE(text.find("Start"), std::string::npos) << text;
    EXPECT_NE(text.find("BFS-U3-23S3C"), std::string::npos) << text;
    EXPECT_NE(text.find("(SuperSpeed)"), std::string::npos) << text;
    EXPECT_NE(text.find("{ 1920 x 1200 }"), std::string::npos) << text;
    EXPECT_NE(text.find("Reset Camera"), std::string::npos) << text;
    EXPECT_NE(text.find("Buffer Count"), std::string::npos) << text;

    // Started: "Stop", the throughput (below 481 on SuperSpeed warns) and the exposure panel.
    fake.run("throughput value=480");
    // The switch has to come before the start: raw16 has no wrapper code and maps to -1, so the
    // settings would be refused.
    sp.pixel_format = VideoCaptureFormat::raw; // raw16 is no camera format
    video_of(stream()).exposure_algo.mode = Config::ExposureAlgoMode::manual;
    spinnaker->requestStart();
    ASSERT_TRUE(runUntil([&] { return spinnaker->isStarted(); })) << fake.log();
    text = test::camera_panel_text(*capture, stream(), {{"Exposure"}});
    EXPECT_NE(text.find("Stop"), std::string::npos) << text;
    EXPECT_NE(text.find("480 Mbps"), std::string::npos) << text;
    EXPECT_NE(text.find("Probably not SuperSpeed!"), std::string::npos) << text;
    EXPECT_NE(text.find("State:"), std::string::npos) << text;
    // The open exposure panel took manual mode into use: the camera gets its values.
    EXPECT_TRUE(runUntil([&] { return logHas("set_exposure_gain 15000.0 1.000"); })) << fake.log();
}

// Needs no fixture, as the conversion works on a record alone, without wrapper, camera or GL. The
// values differ from one another wherever two fields could be mixed up, such as 640 and 480 or 8,
// 2 and 7.
TEST(SpinnakerSettings, RecordFieldsReachTheCameraConfig) {
    Config::PanoramaVideoStream stream = spinnaker_stream("1", VideoCaptureFormat::bgr, 640, 480);
    auto& video = stream.typeData.video;
    auto& s = video.capture.implData.spinnaker;
    video.fps = 55.5f;
    s.offset_x = 8;
    s.binning_y = 2;
    s.buffer_count = 7;
    s.exposure_time = 1234.0f;
    s.set_auto_exposure_time_limits = true;
    s.auto_exposure_time_upper_limit = 9000.0f;
    const Option<SpinnakerCameraConfig> c = spinnaker_settings_create("1", video);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->width, 640u);
    EXPECT_EQ(c->pixelFormat, 8u);
    EXPECT_EQ(c->offsetX, 8u);
    EXPECT_EQ(c->binningY, 2u);
    EXPECT_EQ(c->bufferCount, 7u);
    EXPECT_FLOAT_EQ(c->frameRate, 55.5f);
    EXPECT_FLOAT_EQ(c->exposureTimeUs, 1234.0f);
    EXPECT_TRUE(c->autoExposureLimits);
    EXPECT_FLOAT_EQ(c->autoExposureUpperUs, 9000.0f);
    EXPECT_EQ(c->reserved, 0u);
    // Minus one marks a format that the wrapper does not take. The yuv entry is the one behind the
    // refused pixel format in the fixture test above.
    const std::pair<VideoCaptureFormat, i32> codes[] = {
        {VideoCaptureFormat::raw, 0},  {VideoCaptureFormat::raw10, 1}, {VideoCaptureFormat::mono8, 4},
        {VideoCaptureFormat::uyvy, 5}, {VideoCaptureFormat::rgb, 7},   {VideoCaptureFormat::bgr, 8},
        {VideoCaptureFormat::yuv, -1}, {VideoCaptureFormat::raw16, -1}};
    for (const auto& [format, code] : codes) {
        EXPECT_EQ(spinnaker_pixel_format_code(format), code) << video_capture_format_name(format);
    }
}

} // namespace
} // namespace Kavo
