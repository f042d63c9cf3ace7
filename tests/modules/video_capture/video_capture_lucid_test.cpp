// The Lucid (Arena) capture over the fake Arena runtime (tests/fakes/lucid),
// opened by the library manager, with real GL transfers: the device search
// rules, the moving picture with padded rows, a camera that clamps the size,
// buffers of another size, short or impossible buffers, disconnects, and the
// panel in headless ImGui frames.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_test_support.h"
#include "fakes/fake_runtime_script.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_lucid.h"
#include "services/library_manager/library_manager.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

// Builds a one-camera stream setting for the tests. An empty serial or ip leaves that search key
// open, and settings not named here, such as auto_connect, keep their defaults unless a test
// changes them.
Config::PanoramaVideoStream lucid_stream(const char* serial, const char* ip, VideoCaptureFormat format,
                                         i32 width, i32 height) {
    Config::PanoramaVideoStream stream;
    stream.id = 5;
    stream.type = Config::PanoramaVideoStreamType::video;
    stream.typeData.video.width = width;
    stream.typeData.video.height = height;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::lucid;
    auto& s = stream.typeData.video.capture.implData.lucid;
    s.serial = serial;
    s.ip = ip;
    s.pixel_format = format;
    return stream;
}

// Runs the search as a plain function over a hand-made device list, so no runtime, thread or GL is
// involved. The result is an index into the list, or -1 when no device matches every key that is
// set.
TEST(LucidFindDevice, SerialAndAddressRules) {
    const std::vector<LucidDeviceInfo> two = {{"A1", "TRI", "10.0.0.1", 0, 0, 0, 0},
                                              {"B2", "TRI", "10.0.0.2", 0, 0, 0, 0}};
    struct Case {
        const char* name;
        std::vector<LucidDeviceInfo> devices;
        const char* serial;
        const char* ip;
        const char* before; // the message an earlier search left
        i32 index;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"both empty", two, "", "", "", -1, "Lucid camera IP and serial setting is empty"},
        {"both empty, nothing listed", {}, "", "", "", -1, ""},
        {"serial only", two, "B2", "", "", 1, ""},
        // The first camera matches the empty serial but not the address: its
        // message must not stay once the second camera matches fully.
        {"address only, second camera", two, "", "10.0.0.2", "", 1, ""},
        {"a full match clears an old message", two, "B2", "10.0.0.2", "stale", 1, ""},
        {"serial with another address", two, "A1", "10.0.0.9", "", -1,
         "Found Lucid Camera serial but has a different IP."},
        {"address with another serial", two, "Z9", "10.0.0.1", "", -1,
         "Found Lucid Camera IP but has a different serial."},
        {"nothing listed",
         {},
         "C3",
         "10.0.0.3",
         "",
         -1,
         "No camera was found with IP:10.0.0.3 and Serial: C3"},
    };
    for (const Case& c : cases) {
        // The message is passed in as well as out. Seeding it with the older text shows whether a
        // full match clears it: "stale" has to come back empty.
        std::string message = c.before;
        EXPECT_EQ(lucid_find_device(c.devices, c.serial, c.ip, &message), c.index) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
    }
    EXPECT_STREQ(lucid_pixel_format_name(VideoCaptureFormat::uyvy), "YCbCr422_8_CbYCrY");
    // A 10-bit raw format is expected to give the 8-bit Bayer node name.
    EXPECT_STREQ(lucid_pixel_format_name(VideoCaptureFormat::raw10), "BayerRG8");
}

// Drives a capture made by the real factory against the scripted camera. SetUp binds the runtime,
// a test scripts its camera, make() creates the capture, and runUntil() plays the render loop
// until the awaited state shows.
class LucidCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(fake.loaded()) << "the fake Arena runtime is not on the library path";
        manager = LibraryManager::create();
        lucidEngine.lucid = manager->getLucidInterface();
        lucidEngine.lucidSystem = manager->getLucidSystem();
        ASSERT_NE(lucidEngine.lucid, nullptr);
        ASSERT_NE(lucidEngine.lucidSystem, nullptr);
        fake.run("rate fps=100");
    }
    // The capture goes first, while the manager, engine and settings it was made with are still
    // alive.
    void TearDown() override { capture.reset(); }
    // Stores the stream in the settings and creates the capture from there. From then on tests
    // must use stream() and video(), not their own copy, because size changes made by the capture
    // show up in the stored one.
    void make(const Config::PanoramaVideoStream& stream) {
        settings.streams = {stream};
        capture = instance_video_capture(&lucidEngine, stream.id, &owner, settings);
        ASSERT_NE(capture, nullptr);
        ASSERT_STREQ(capture->getName(), "Lucid (Arena)");
        lucid = dynamic_cast<VideoCaptureLucid*>(capture.get());
        ASSERT_NE(lucid, nullptr);
    }
    Config::PanoramaVideoStream& stream() { return settings.streams[0]; }
    Config::PanoramaVideoStreamVideo& video() { return settings.streams[0].typeData.video; }
    // Render loop (update and swap) until done; false after 30 s.
    bool runUntil(const std::function<bool()>& done) {
        // The condition is checked after an update and a swap, so at least one round runs even if
        // it already holds. Nothing moves between rounds on the render side, so a test that waits
        // any other way would miss restarts that need an update.
        const r64 deadline = time_now_seconds() + 30.0;
        while (time_now_seconds() < deadline) {
            capture->update(CaptureUpdateParams{}, &stream());
            // There may be no transfer, so the swap is done only when one exists.
            if (ImageTransferApi* t = capture->getImageTransfer(&stream())) {
                t->swapTextures(video().image_transfer, time_now_seconds());
            }
            if (done()) {
                return true;
            }
            time_sleep_ms(5);
        }
        return false;
    }
    // Searches what the fake runtime recorded about the calls it got; the program's own log lines
    // are caught by test::LogLines instead.
    bool logHas(const std::string& needle) { return fake.log().find(needle) != std::string::npos; }

    test::FakeRuntimeScript fake = test::fake_lucid_script();
    std::unique_ptr<LibraryManager> manager;
    test::CameraCaptureEngine lucidEngine{host};
    Config::PanoramaVideoSettings settings;
    std::unique_ptr<VideoCaptureBase> capture;
    // A typed, non-owning view of capture, set by make(). After capture.reset() it must not be
    // used until make() has run again.
    VideoCaptureLucid* lucid = nullptr;
};

// With 64 one-byte pixels and 16 bytes of padding, a buffer row takes 80 bytes. The copy has to
// step 80 bytes in the source for each 64 it keeps.
TEST_F(LucidCaptureTest, PaddedRowsOfTheMovingPictureReachTheTexture) {
    fake.run("camera serial=L1 ip=169.254.3.3 width=64 height=48");
    fake.run("padding bytes=16");
    make(lucid_stream("L1", "", VideoCaptureFormat::mono8, 64, 48));
    ASSERT_TRUE(runUntil([&] { return lucid->isStarted(); })) << fake.log();
    const std::string log = fake.log();
    for (const char* node :
         {"stream StreamBufferHandlingMode=NewestOnly", "stream StreamPacketResendEnable=true",
          "PixelFormat=Mono8", "Width=64", "Height=48", "AcquisitionMode=Continuous",
          "AcquisitionFrameRateEnable=false", "ExposureAuto=Continuous", "BalanceWhiteAuto=Continuous"}) {
        EXPECT_NE(log.find(node), std::string::npos) << node << "\n" << log;
    }
    ASSERT_TRUE(test::run_until_pictures(*capture, stream(), 3));
    ImageTransferApi* transfer = capture->getImageTransfer(&stream());
    const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(video().image_transfer, false));
    ASSERT_EQ(rgba.size(), 64u * 48u * 4u);
    // Reads the red channel, which stands for grey here: pixel (0, 1) is at byte (1 * 64 + 0) * 4
    // = 256.
    auto grey = [&](i32 x, i32 y) {
        return rgba[static_cast<size_t>((y * 64 + x) * 4)];
    };
    // The difference is taken modulo 256 because the moving gradient can wrap within a row: from
    // 250 to 57 is -193, which becomes 63.
    auto step = [](u8 from, u8 to) {
        return static_cast<u8>(to - from);
    };
    EXPECT_EQ(step(grey(0, 0), grey(63, 0)), 63) << "no padding byte in the picture";
    // If padding were taken for pixels, row 1 would begin inside the padding of row 0 and this
    // step would be off. 253 is -3 modulo 256, so either vertical direction passes.
    const u8 down = step(grey(0, 0), grey(0, 1));
    EXPECT_TRUE(down == 3 || down == 253) << static_cast<int>(down);
    const Option<CaptureFrameStatistics> stats = capture->getFrameStatistics(&stream());
    ASSERT_TRUE(stats.has_value());
    EXPECT_GT(stats->fps, 0.0f);
}

TEST_F(LucidCaptureTest, ClampedAndResizedPicturesRestartAtTheCameraSize) {
    test::LogLines log;
    fake.run("camera serial=L2 width=64 height=48 clampwidth=64 clampheight=40");
    make(lucid_stream("L2", "", VideoCaptureFormat::mono8, 64, 48));
    // The camera accepts only 40 of the 48 rows asked for. The capture writes the accepted size
    // back to the stream settings, which is what this waits for.
    ASSERT_TRUE(runUntil([&] { return video().height == 40; }));
    EXPECT_TRUE(
        log.has("Lucid: Camera clamped resolution from 64x48 to 64x40, requesting ImageTransfer resize"));
    // The new size can be in the settings before the restarted run delivers. The next step expects
    // a 64x40 transfer in its message, so the buffer size is changed only once this run is
    // streaming.
    EXPECT_TRUE(runUntil([&] { return lucid->isStarted() && fake.frames() > 2; })) << fake.log();

    // Buffers of another size than the transfer: the run ends and restarts at their size.
    fake.run("buffer width=32 height=24");
    ASSERT_TRUE(runUntil([&] { return video().width == 32 && video().height == 24; }));
    EXPECT_TRUE(log.has("Lucid: Buffer 32x24 differs from ImageTransfer 64x40, requesting resize"));
}

TEST_F(LucidCaptureTest, BuffersThatCannotHoldTheirRowsAreSkipped) {
    test::LogLines log;
    fake.run("camera serial=L3 width=32 height=32");
    make(lucid_stream("L3", "", VideoCaptureFormat::mono8, 32, 32));
    ASSERT_TRUE(runUntil([&] { return lucid->isStarted(); }));
    struct Case {
        const char* name;
        const char* script;
        const char* message;
    };
    // A 32x32 Mono8 picture needs 32 * 32 = 1024 bytes, so 1000 filled bytes are 24 short. The
    // padding 8589934592 is 2^33, whose low 32 bits are zero: cut to 32 bits it would read as no
    // padding.
    const Case cases[] = {
        {"filled size short of the rows", "filled value=1000", "cannot hold 32 rows"},
        {"padding beyond 32 bits", "padding bytes=8589934592", "cannot hold 32 rows"},
        {"nothing filled", "filled value=0", "Lucid: Invalid buffer"},
    };
    for (const Case& c : cases) {
        // Both values are set back first, so that each case changes just one thing.
        fake.run("padding bytes=0");
        fake.run("filled value=-1");
        fake.run(c.script);
        EXPECT_TRUE(runUntil([&] { return log.has(c.message); })) << c.name;
        EXPECT_TRUE(lucid->isStarted()) << c.name << ": a bad buffer is skipped, the run goes on";
    }
}

TEST_F(LucidCaptureTest, DisconnectEndsTheRunAndAutoReconnectReturns) {
    test::LogLines log;
    fake.run("camera serial=L4 width=32 height=32");
    make(lucid_stream("L4", "", VideoCaptureFormat::mono8, 32, 32));
    ASSERT_TRUE(runUntil([&] { return lucid->isStarted() && fake.frames() > 0; }));
    fake.run("disconnect serial=L4");
    ASSERT_TRUE(runUntil([&] { return !lucid->isRunning(); }));
    EXPECT_TRUE(log.has("Lucid: Device disconnected"));
    // Losing the device ends the run but does not withdraw the permission to connect, so later
    // updates can start it again without a command.
    EXPECT_TRUE(lucid->isConnectAllowed());
    fake.run("reconnect serial=L4");
    // Frames from before the disconnect are already in the count; only more than two beyond it
    // show that the new run delivers.
    const long long before = fake.frames();
    EXPECT_TRUE(runUntil([&] { return lucid->isStarted() && fake.frames() > before + 2; })) << fake.log();
}

TEST_F(LucidCaptureTest, PartialMatchesAreReportedAndNotOpened) {
    test::LogLines log;
    // Searched by address; the first camera has the serial of the setting but another address.
    fake.run("camera serial=L5 ip=10.1.1.1");
    make(lucid_stream("L5", "10.9.9.9", VideoCaptureFormat::mono8, 32, 32));
    ASSERT_TRUE(runUntil([&] { return !lucid->getMessage().empty(); }));
    EXPECT_EQ(lucid->getMessage(), "Found Lucid Camera serial but has a different IP.");
    EXPECT_EQ(lucid->getSelectedDevice(), -1);
    EXPECT_FALSE(logHas("start stream"));

    // Nothing configured: no search, nothing starts.
    capture.reset();
    fake.run("reset");
    fake.run("camera serial=L6");
    make(lucid_stream("", "", VideoCaptureFormat::mono8, 32, 32));
    // That nothing happens cannot be awaited, so the loop simply runs for one second and the
    // checks follow.
    const r64 until = time_now_seconds() + 1.0;
    runUntil([&] { return time_now_seconds() > until; });
    EXPECT_FALSE(lucid->isRunning());
    EXPECT_EQ(lucid->getSelectedDevice(), -1);
}

TEST_F(LucidCaptureTest, PanelChoosesADeviceAndFollowsTheState) {
    test::ImGuiContextScope gui;
    fake.run("camera serial=L7 model=PHX050S ip=169.254.7.7 width=1280 height=1024 maxwidth=0 maxheight=0");
    Config::PanoramaVideoStream s = lucid_stream("", "", VideoCaptureFormat::raw, 0, 0);
    s.typeData.video.capture.implData.lucid.auto_connect = false;
    make(s);
    // Nothing is configured: nothing starts, the panel asks for a choice.
    capture->update(CaptureUpdateParams{}, &stream());
    std::string text;
    text = test::camera_panel_text(*capture, stream());
    EXPECT_NE(text.find("Choose a device and a resolution"), std::string::npos) << text;
    EXPECT_NE(text.find("{ Mono8 }"), std::string::npos) << "raw shows as Mono8\n" << text;

    // With an address and a size "Start" is offered.
    video().capture.implData.lucid.ip = "169.254.7.7";
    video().width = 1280;
    video().height = 1024;
    // The Buffer Count row belongs to the Advanced section, so that section is named to the
    // helper. In ImGui the part after ## is only for the id and is not displayed.
    text = test::camera_panel_text(*capture, stream(), {{"Advanced##Lucid"}});
    EXPECT_NE(text.find("Start"), std::string::npos) << text;
    EXPECT_NE(text.find("Buffer Count"), std::string::npos) << text;

    // Once the device is found (by address) and started: "Stop" and its rows.
    video().capture.implData.lucid.serial = "L7";
    ASSERT_TRUE(runUntil([&] { return lucid->isStarted(); })) << fake.log();
    text = test::camera_panel_text(*capture, stream());
    EXPECT_NE(text.find("Stop"), std::string::npos) << text;
    EXPECT_NE(text.find("PHX050S"), std::string::npos) << text;
    EXPECT_NE(text.find("169.254.7.7"), std::string::npos) << text;
}

TEST_F(LucidCaptureTest, WithoutTheRuntimeThePanelSaysSo) {
    test::ImGuiContextScope gui;
    // SetUp has already filled in both pointers; they are cleared before make() so that the
    // capture is created without a runtime. The factory must still return a Lucid capture, whose
    // panel can then give the reason.
    lucidEngine.lucid = nullptr;
    lucidEngine.lucidSystem = nullptr;
    make(lucid_stream("L1", "", VideoCaptureFormat::mono8, 32, 32));
    const std::string text = test::camera_panel_text(*capture, stream());
    EXPECT_NE(text.find("Lucid Arena SDK not found"), std::string::npos) << text;
}

} // namespace
} // namespace Kavo
