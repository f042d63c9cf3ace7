// The GigE capture as a panorama video drives it, in a private network
// namespace (a veth pair 192.0.2.1 / 192.0.2.2): the real discovery finds a
// fake camera by serial, the capture claims it, its command channel takes
// control, reads the GenICam file and starts acquisition, and the camera's
// GVSP stream reaches the image transfer as pictures of the leader's size.
#include "modules/video_capture/gige/gig_e_command_channel.h"
#include "modules/video_capture/video_capture_gig_e.h"
#include "support/requirement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <unistd.h>

#include "camera_test_support.h"
#include "capture_test_support.h"
#include "gige_camera/fake_gige_camera.h"
#include "gige_camera/fake_gvsp_sender.h"
#include "gige_camera/fake_netns_camera.h"
#include "modules/video_capture/gige/gvsp_receiver.h"
#include "network/net_namespace.h"
#include "network/threaded_udp_interface.h"
#include "panel_driver.h"
#include "platform/thread_name.h"
#include "utils/log_lines.h"
#include "utils/peak_memory.h"
#include "utils/thread.h"
#include "services/device_discover/device_discover.h"
#include "types/frame_cache_manager.h"

namespace Kavo {
namespace {

constexpr u32 kCameraIp = 0x020200C0; // 192.0.2.2 in network order (bytes C0 00 02 02)
constexpr i32 kWidth = 64;
constexpr i32 kHeight = 48;

const std::string kXml = R"(<RegisterDescription>
  <Category Name="Root"><pFeature>Gain</pFeature></Category>
  <Integer Name="Gain"><pValue>GainReg</pValue></Integer>
  <IntReg Name="GainReg"><Address>0xA000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StartReg"><Address>0x9000</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
  <Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StopReg"><Address>0x9004</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort></IntReg>
  <Port Name="Device"/>
</RegisterDescription>)";

// The time slice (ns) the kernel reports for the process's thread of this
// system name; 0 when there is none or the kernel reports no slice.
unsigned long long time_slice_of_thread(const std::string& osName) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return 0;
    }
    unsigned long long slice = 0;
    while (const dirent* entry = ::readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != osName) {
            continue;
        }
        slice = platform::thread_time_slice(std::atoi(entry->d_name));
    }
    ::closedir(tasks);
    return slice;
}

class VideoCaptureGigETest : public test::GlCaptureTest {
protected:
    static void SetUpTestSuite() {
        skipReason = new std::string(test::NetNamespace::enter());
        test::GlCaptureTest::SetUpTestSuite();
    }
    void SetUp() override {
        if (!skipReason->empty()) {
            KAVO_MISSING(*skipReason);
        }
    }
    static inline std::string* skipReason = nullptr;
};

TEST_F(VideoCaptureGigETest, ACameraFoundBySerialStreamsIntoTheTransfer) {
    test::FakeNetnsCamera camera(kXml);
    ASSERT_TRUE(camera.opened());
    test::FakeGigECamera& control = camera.control;
    test::FakeGvspSender sender(control, kCameraIp, kWidth, kHeight);

    std::unique_ptr<DeviceDiscover> discover = DeviceDiscover::create(nullptr);
    test::CameraCaptureEngine cameras(host);
    cameras.discover = discover.get();
    Config::PanoramaVideoStream stream;
    stream.id = 3;
    stream.uuid = Uuid::fromWords(0x1234, 0x5678);
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gig_e;
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    gige.serial = "GIGE1";
    gige.pixel_format = VideoCaptureFormat::mono8;
    stream.typeData.video.width = 16;
    stream.typeData.video.height = 16;
    VideoCaptureGigE capture(&cameras, &stream, &owner);

    // The engine's clock follows the wall clock here: the camera is real-time.
    bool shown = false;
    const r64 deadline = time_now_seconds() + 60.0;
    while (!shown && time_now_seconds() < deadline) {
        cameras.clock = time_now_seconds();
        capture.update(CaptureUpdateParams{}, &stream);
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        shown = transfer != nullptr && capture.getDeliveredFrames() > 0 &&
                transfer->swapTextures(stream.typeData.video.image_transfer, time_now_seconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(shown) << "channel state " << capture.getChannelState() << ", frames sent " << sender.blocks.load();
    EXPECT_EQ(capture.getChannelState(), GigEChannelState::Acquiring);
    EXPECT_EQ(stream.typeData.video.width, kWidth) << "the leader's size reached the stream settings";
    EXPECT_EQ(stream.typeData.video.height, kHeight);
    EXPECT_EQ(capture.getImageTransfer(&stream)->getSize(), (Vec2i{kWidth, kHeight}));
    EXPECT_EQ(control.getRegister(kGevRegControlChannelPrivilege), 1u);
    EXPECT_GE(owner.calls, 1) << "frame cache managers handed out again with the new transfer";
    EXPECT_TRUE(discover->getDeviceList(true).empty()) << "the claimed camera left the free list";
    // The capture thread, woken once per frame, asked for short slices (a
    // loaded machine lets it on a core when a frame is issued); a default
    // already as short is kept.
    if (const unsigned long long normal = platform::current_thread_time_slice(); normal != 0) {
        EXPECT_EQ(time_slice_of_thread(platform::short_thread_name("GigE Capture 192.0.2.2")),
                  std::min(normal, short_time_slice_ns));
    }

    // Another serial releases the camera.
    gige.serial = "OTHER";
    capture.update(CaptureUpdateParams{}, &stream);
    bool freed = false;
    for (int i = 0; i < 200 && !freed; ++i) {
        discover->registerInterest(discovery_kind_gig_e);
        freed = discover->getDeviceList(true).size() == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(freed);
}

TEST_F(VideoCaptureGigETest, WithoutACameraOnlyTheBrightnessTargetIsTaken) {
    std::unique_ptr<DeviceDiscover> discover = DeviceDiscover::create(nullptr);
    test::CameraCaptureEngine cameras(host);
    cameras.discover = discover.get();
    Config::PanoramaVideoStream stream;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gig_e;
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    gige.serial = ""; // never selects a camera
    VideoCaptureGigE capture(&cameras, &stream, &owner);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getChannelState(), GigEChannelState::Initial) << "an empty serial selects nothing";
    capture.setBrightnessAutoTarget(-5);
    Config::GenicamIntegerConfig target;
    target.name = "BrightnessAutoTarget";
    gige.genicam_config.integer_configs.push_back(target);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(gige.genicam_config.integer_configs[0].value_a, -5);
    EXPECT_EQ(gige.genicam_config.integer_configs[0].value_b, -1);
}

// --- The capture with its panel, lossy streams, monitor mode, the master ---

constexpr u32 kStopRegister = 0x9004;
constexpr u32 kGainRegister = 0xA000;

// The fake camera at 192.0.2.2 (control on 3956, discovery heard on every
// address) with its GenICam file in memory, and the engine the captures use.
struct CameraRig {
    explicit CameraRig(ImageTransferHost* host, bool answerDiscovery = true, const std::string& xml = kXml,
                       const std::string& answeredSerial = "")
        : camera(xml, "GIGE1", answerDiscovery, answeredSerial), engine(host) {
        engine.discover = discover.get();
    }
    bool opened() const { return camera.opened(); }

    test::FakeNetnsCamera camera;
    test::FakeGigECamera& control = camera.control;
    std::unique_ptr<DeviceDiscover> discover = DeviceDiscover::create(nullptr);
    test::CameraCaptureEngine engine;
};

// An owner that lists its captures (the panorama video's role).
struct ListOwner : CaptureOwner {
    void updateFrameCacheManagers() override {}
    std::vector<VideoCaptureBase*> listCaptures() override { return captures; }
    std::vector<VideoCaptureBase*> captures;
};

Config::PanoramaVideoStream gige_stream(i32 id, u64 uuid, const std::string& serial) {
    Config::PanoramaVideoStream stream;
    stream.id = id;
    stream.uuid = Uuid::fromWords(0xABCD, uuid);
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gig_e;
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    gige.serial = serial;
    gige.pixel_format = VideoCaptureFormat::mono8;
    gige.genicam_config.stream_packet_size = 100; // 64-byte payloads: 48 packets per picture
    stream.typeData.video.width = 16;
    stream.typeData.video.height = 16;
    return stream;
}

// Every picture the capture delivers, checked against the fake camera's
// pattern of the block it names in its first byte (frame cache path: the
// bytes exactly as assembled).
struct PictureCheck : RawRecorderThreadedApi {
    void pushFrame(const Frame& frame, i32, Option<std::vector<u8>>*) override {
        const std::size_t n = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
        const bool whole =
            frame.planes[0] != nullptr && static_cast<std::size_t>(frame.sizes[0]) == n &&
            std::equal(frame.planes[0], frame.planes[0] + n,
                       test::FakeGvspSender::pattern(frame.planes[0][0], frame.width, frame.height).begin());
        ++(whole ? right : wrong);
    }
    void pushCodedData(Slice<const u8>, i32, i32) override {}
    void attach(VideoCaptureGigE& capture) {
        capture.setFrameCacheManager(std::make_shared<FrameCacheManager>(
            FrameCacheManager::createImpl(this, std::make_unique<test::NoPluginCallbacks>())));
    }
    std::atomic<i32> right{0};
    std::atomic<i32> wrong{0};
};

// Updates the captures (the engine's clock on the wall clock: the camera is
// real-time) until done() holds; false after 30 s.
bool run_until(CameraRig& rig, const std::vector<std::pair<VideoCaptureBase*, Config::PanoramaVideoStream*>>& captures,
               const std::function<bool()>& done) {
    const r64 deadline = time_now_seconds() + 30.0;
    while (time_now_seconds() < deadline) {
        rig.engine.clock = time_now_seconds();
        for (auto& [capture, stream] : captures) {
            capture->update(CaptureUpdateParams{}, stream);
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(VideoCaptureGigETest, ThePanelFollowsTheRunningCaptureAndItsButtonsReachTheCamera) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}},
                          [&] { return capture.getChannelState() == GigEChannelState::Acquiring && capture.getDeliveredFrames() > 0; }));

    test::PanelDriver ui;
    auto panel = [&] { capture.drawStreamGui(&stream); };
    ui.frame(panel, 3);
    for (const char* line : {"192.0.2.2 Maker Model", "Mono8", "Serial: GIGE1", "Camera Ip: 192.0.2.2",
                             "Adapter Ip: 192.0.2.", "Issued Frames:", "Camera Settings", "All Settings",
                             "Gain [int]"}) {
        EXPECT_TRUE(ui.shows(line)) << line << "\n" << ui.text;
    }
    EXPECT_FALSE(ui.shows("Stream Packet Size")) << "not while acquiring";
    EXPECT_TRUE(ui.drawn("Stop"));

    // Stop: the camera is told to stop; Start brings the stream back.
    ui.click("Stop", panel, 1);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] {
        return rig.control.getRegister(kStopRegister) == 1 && capture.getChannelState() == GigEChannelState::Controlled;
    })) << "AcquisitionStop written, state " << capture.getChannelState();
    ui.frame(panel, 2);
    EXPECT_TRUE(ui.drawn("Start")) << ui.text;
    EXPECT_TRUE(ui.shows("Stream Packet Size"));
    ui.click("Start", panel, 1);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getChannelState() == GigEChannelState::Acquiring; }));

    // A template replaces every feature setting and restarts; twice leaves exactly its settings.
    for (int pick = 0; pick < 2; ++pick) {
        ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getChannelState() >= GigEChannelState::Controlled; }));
        Config::GenicamIntegerConfig stray;
        stray.name = "Stray";
        gige.genicam_config.integer_configs.push_back(stray);
        ui.frame(panel, 2);
        const i64 restarts = capture.getRestarts();
        ui.choose("Template", 2, panel, 2);
        EXPECT_EQ(gige.genicam_config.stream_packet_size, 8968) << pick;
        EXPECT_EQ(gige.genicam_config.integer_configs.size(), 2u) << "the stray entry is gone";
        EXPECT_EQ(gige.genicam_config.float_configs.size(), 2u);
        EXPECT_EQ(gige.genicam_config.float_configs[0].sync, Config::GenicamSyncMethod::get_from_master);
        // The next update restarts on a new command channel. How far that
        // channel gets within the same update depends on how soon the camera
        // answers, so the restart is counted rather than the channel's state.
        capture.update(CaptureUpdateParams{}, &stream);
        EXPECT_EQ(capture.getRestarts(), restarts + 1) << "a new command channel after the restart";
    }
}

TEST_F(VideoCaptureGigETest, ThePanelSaysWhatIsMissing) {
    {
        CameraRig rig(host, /*answerDiscovery=*/false);
        Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
        stream.typeData.video.capture.implData.gig_e.pixel_format = VideoCaptureFormat::yuv;
        VideoCaptureGigE capture(&rig.engine, &stream, &owner);
        test::PanelDriver ui;
        ui.frame([&] { capture.drawStreamGui(&stream); }, 1);
        EXPECT_TRUE(ui.shows("No cameras found")) << ui.text;
        EXPECT_FALSE(ui.drawn("Camera"));
        EXPECT_TRUE(ui.shows("Raw (Bayer)")) << "a format outside the table";
        EXPECT_FALSE(ui.shows("Camera Settings"));
    }
    CameraRig rig(host);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "NOPE");
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    test::PanelDriver ui;
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] {
        ui.frame([&] { capture.drawStreamGui(&stream); }, 1);
        return ui.drawn("Camera");
    }));
    EXPECT_TRUE(ui.shows("Selected camera (NOPE) not found")) << ui.text;
    EXPECT_EQ(capture.getChannelState(), GigEChannelState::Initial);
    EXPECT_FALSE(ui.shows("Camera Settings"));
    EXPECT_FALSE(ui.shows("Serial: GIGE1")) << "no camera info without a selection";
}

TEST(GigEPanelFigures, PercentagesOfIssuedAndDroppedFrames) {
    GvspFrameStats stats;
    EXPECT_EQ(gige_frame_stats_percent(stats).incomplete, 0.0) << "nothing issued";
    stats.droppedFrames = 4;
    EXPECT_EQ(gige_frame_stats_percent(stats).dropped, 0.0) << "0 while issued < 1";
    stats.issuedFrames = 3;
    stats.incompleteFrames = 1;
    stats.droppedFrames = 1;
    EXPECT_DOUBLE_EQ(gige_frame_stats_percent(stats).incomplete, 25.0);
    EXPECT_DOUBLE_EQ(gige_frame_stats_percent(stats).dropped, 25.0);
    const std::vector<GigEStreamTemplate> templates = gige_stream_templates();
    ASSERT_EQ(templates.size(), 4u);
    EXPECT_EQ(templates[0].name, "Empty");
    EXPECT_EQ(templates[0].settings.stream_packet_size, 1400);
    EXPECT_EQ(templates[1].settings.enumeration_configs.size(), 12u);
    EXPECT_EQ(templates[1].settings.float_configs[2].name, "PWMFrequency");
    EXPECT_EQ(templates[3].settings.enumeration_configs.back().value, 0);
}

// 10 % loss, every fourth block losing half its packets, neighbours swapped
// and duplicates: each block the camera finished is complete, issued
// incomplete (at least 70 % arrived) or dropped, in both header forms.
TEST_F(VideoCaptureGigETest, LossyReorderedStreamsFollowTheCompletionRatio) {
    for (bool extended : {false, true}) {
        CameraRig rig(host);
        ASSERT_TRUE(rig.opened());
        test::GvspScript script;
        script.extended = extended;
        script.loss = 0.1;
        script.burstEvery = 4;
        script.burstLoss = 0.5;
        script.reorder = true;
        script.duplicates = true;
        script.blocks = 40;
        test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight, script);
        Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
        stream.typeData.video.capture.implData.gig_e.restart_on_stall = false;
        VideoCaptureGigE capture(&rig.engine, &stream, &owner);
        ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return sender.blocks.load() == 40; })) << extended;

        // What the receiver must make of what went out; the last block ends
        // only when it is complete (no newer block follows it).
        VideoCaptureGigE::StreamCounts expected;
        const std::vector<test::GvspBlockSent> sent = sender.sent();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const test::GvspBlockSent& b = sent[i];
            if (b.distinct == b.packets) {
                expected.issued += 1;
            } else if (i + 1 == sent.size()) {
                continue;
            } else if (static_cast<r32>(b.distinct) / static_cast<r32>(b.packets) >= 0.7f) {
                expected.issued += 1;
                expected.incomplete += 1;
            } else {
                expected.dropped += 1;
            }
        }
        ASSERT_GT(expected.incomplete, 0);
        ASSERT_GT(expected.dropped, 0);
        VideoCaptureGigE::StreamCounts got;
        run_until(rig, {{&capture, &stream}}, [&] {
            got = capture.getStreamCounts();
            return got.issued + got.dropped >= expected.issued + expected.dropped;
        });
        EXPECT_EQ(got.issued, expected.issued) << extended;
        EXPECT_EQ(got.incomplete, expected.incomplete) << extended;
        EXPECT_EQ(got.dropped, expected.dropped) << extended;

        test::PanelDriver ui;
        ui.frame([&] { capture.drawStreamGui(&stream); }, 1);
        char line[96];
        std::snprintf(line, sizeof line, "Dropped Frames: %d (%.01f %%)", got.dropped,
                      got.dropped * 100.0 / (got.issued + got.dropped));
        EXPECT_TRUE(ui.shows(line)) << line << "\n" << ui.text;
    }
}

// A camera that latches its destination at acquisition start, as real ones
// do, through ten restarts of the capture (here: the camera picked again in
// the panel): each restart stops the camera before its stream port closes,
// the new channel starts it on the new port, and whole pictures come back.
TEST_F(VideoCaptureGigETest, RestartsAgainstALatchingCameraBringThePicturesBack) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::GvspScript script;
    script.latched = true;
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight, script);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    PictureCheck pictures; // outlives the capture, whose thread pushes into it until it is joined
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    pictures.attach(capture);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getDeliveredFrames() >= 3; }))
        << "state " << capture.getChannelState() << ", starts " << sender.starts.load();

    test::PanelDriver ui;
    auto panel = [&] {
        capture.drawStreamGui(&stream);
    };
    r64 slowest = 0.0; // on the capture's own clock, from the restart to the first picture after it
    for (int i = 0; i < 10; ++i) {
        const i64 restarts = capture.getRestarts();
        ui.frame(panel, 1);
        ui.choose("Camera", 0, panel, 1);
        rig.engine.clock = time_now_seconds();
        capture.update(CaptureUpdateParams{}, &stream); // the restart
        ASSERT_EQ(capture.getRestarts(), restarts + 1) << i;
        const r64 restartedAt = rig.engine.clock;
        const i64 delivered = capture.getDeliveredFrames();
        ASSERT_TRUE(
            run_until(rig, {{&capture, &stream}}, [&] { return capture.getDeliveredFrames() > delivered; }))
            << "restart " << i << ": state " << capture.getChannelState() << ", starts "
            << sender.starts.load();
        slowest = std::max(slowest, rig.engine.clock - restartedAt);
    }
    EXPECT_GE(sender.starts.load(), 11) << "each restart started the camera again";
    EXPECT_EQ(pictures.wrong.load(), 0);
    EXPECT_GT(pictures.right.load(), 10);
    RecordProperty("slowest_restart_to_picture_ms", static_cast<int>(slowest * 1000.0));
    std::printf("slowest restart to picture: %.3f s\n", slowest);
}

// A camera that keeps control for its controller until a heartbeat timeout
// (here far longer than the test) refuses any other controller meanwhile:
// each restart of the capture hands control back before its channel goes,
// so the next channel takes it at once and the pictures come back; the
// capture's end hands it back too.
TEST_F(VideoCaptureGigETest, RestartsHandControlBackSoTheNextChannelTakesItAtOnce) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    rig.control.modelControl(/*heartbeatTimeout=*/3600.0);
    test::GvspScript script;
    script.latched = true;
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight, script);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    PictureCheck pictures; // outlives the capture, whose thread pushes into it until it is joined
    {
        VideoCaptureGigE capture(&rig.engine, &stream, &owner);
        pictures.attach(capture);
        ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getDeliveredFrames() >= 3; }))
            << "state " << capture.getChannelState();
        test::PanelDriver ui;
        auto panel = [&] { capture.drawStreamGui(&stream); };
        for (int i = 0; i < 3; ++i) {
            const i64 restarts = capture.getRestarts();
            ui.frame(panel, 1);
            ui.choose("Camera", 0, panel, 1);
            rig.engine.clock = time_now_seconds();
            capture.update(CaptureUpdateParams{}, &stream); // the restart
            ASSERT_EQ(capture.getRestarts(), restarts + 1) << i;
            const i64 delivered = capture.getDeliveredFrames();
            ASSERT_TRUE(
                run_until(rig, {{&capture, &stream}}, [&] { return capture.getDeliveredFrames() > delivered; }))
                << "restart " << i << ": state " << capture.getChannelState() << ", control refused "
                << rig.control.controlDenied.load() << " times";
        }
        EXPECT_EQ(rig.control.controlReleases.load(), 3);
        EXPECT_EQ(rig.control.controlDenied.load(), 0) << "no channel met control still held";
        EXPECT_TRUE(rig.control.controlHeld());
    }
    bool released = false;
    for (int i = 0; i < 2000 && !released; ++i) {
        released = !rig.control.controlHeld();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(released) << "the capture's end hands control back";
    EXPECT_EQ(pictures.wrong.load(), 0);
}

// The capture's own clock decides a stall: a camera that answers its start
// but never streams (a destination the network does not pass) is restarted
// once acquiring has gone on without a first frame, as one whose frames stop.
TEST_F(VideoCaptureGigETest, AcquiringWithoutAFirstFrameIsAStall) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getChannelState() == GigEChannelState::Acquiring; }));
    const i64 restarts = capture.getRestarts();
    const r64 start = rig.engine.clock;
    for (r64 t : {0.5, 1.5, 2.5}) {
        rig.engine.clock = start + t;
        capture.update(CaptureUpdateParams{}, &stream);
        EXPECT_EQ(capture.getRestarts(), restarts) << "still within the first-frame time at " << t << " s";
    }
    rig.control.setRegister(test::FakeGvspSender::kStopRegister, 0);
    rig.engine.clock = start + 4.0;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getRestarts(), restarts + 1);
    // Written by the restart itself: no update has run the new channel yet.
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        stopped = rig.control.getRegister(test::FakeGvspSender::kStopRegister) == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stopped) << "the camera is stopped before its stream port closes";

    stream.typeData.video.capture.implData.gig_e.restart_on_stall = false;
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getChannelState() == GigEChannelState::Acquiring; }));
    rig.engine.clock += 60.0;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getRestarts(), restarts + 1) << "restart_on_stall off";
}

// A camera slower than one frame in 3 s (here one every 3.5 s) with the
// stall restart on: the stall bound follows its frame period, so after at
// most a restart or two while its period is learned its pictures keep coming
// with no restart between them.
TEST_F(VideoCaptureGigETest, ASlowCameraIsNotRestartedBetweenItsFrames) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::GvspScript script;
    script.periodMs = 3500;
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight, script);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    ASSERT_TRUE(stream.typeData.video.capture.implData.gig_e.restart_on_stall);
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    // The engine's clock on the wall clock (the camera is real-time); the
    // bound only ends a failing test.
    i64 restartsAtSecond = -1;
    i64 deliveredAtSecond = 0;
    bool steady = false;
    const r64 deadline = time_now_seconds() + 180.0;
    while (!steady && time_now_seconds() < deadline) {
        rig.engine.clock = time_now_seconds();
        capture.update(CaptureUpdateParams{}, &stream);
        const i64 delivered = capture.getDeliveredFrames();
        if (restartsAtSecond < 0 && delivered >= 2) {
            restartsAtSecond = capture.getRestarts();
            deliveredAtSecond = delivered;
        }
        steady = restartsAtSecond >= 0 && delivered >= deliveredAtSecond + 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(steady) << "frames " << capture.getDeliveredFrames() << ", restarts " << capture.getRestarts();
    EXPECT_EQ(capture.getRestarts(), restartsAtSecond) << "restarted between frames of a slow camera";
}

// Stop, a smaller "Stream Packet Size", Start: the pictures after the change
// are the camera's byte for byte, the old payload size forgotten.
TEST_F(VideoCaptureGigETest, ASmallerPacketSizeBetweenAcquisitionsKeepsThePicturesWhole) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::GvspScript script;
    script.latched = true;
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight, script);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    gige.genicam_config.stream_packet_size = 1400;
    PictureCheck pictures; // outlives the capture, whose thread pushes into it until it is joined
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    pictures.attach(capture);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return pictures.right.load() >= 3; }));

    test::PanelDriver ui;
    auto panel = [&] {
        capture.drawStreamGui(&stream);
    };
    ui.frame(panel, 3);
    ui.click("Stop", panel, 1);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getChannelState() == GigEChannelState::Controlled; }));
    ui.frame(panel, 2);
    ui.drag("Stream Packet Size", -2000.0f, panel, 2);
    const i32 smaller = gige.genicam_config.stream_packet_size;
    ASSERT_LT(smaller, 1300) << "the drag lowered the packet size";
    ui.click("Start", panel, 1);
    const i32 before = pictures.right.load() + pictures.wrong.load();
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}},
                          [&] { return pictures.right.load() + pictures.wrong.load() >= before + 5; }));
    EXPECT_EQ(rig.control.getRegister(kGevRegStreamChannelPacketSize0), static_cast<u32>(smaller));
    EXPECT_EQ(pictures.wrong.load(), 0) << "pictures assembled with the old payload size";
    EXPECT_EQ(capture.getStreamCounts().incomplete, 0);
}

// Datagrams the kernel of the test's network namespace dropped so far for
// want of room in a receive buffer (a receiver a loaded machine left without
// a processor): the UDP RcvbufErrors of /proc/self/net/snmp, or 0.
i64 udp_receive_buffer_drops() {
    std::ifstream snmp("/proc/self/net/snmp");
    std::string names, values, line;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp: ", 0) == 0) {
            (names.empty() ? names : values) = line;
        }
    }
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
        if (name == "RcvbufErrors") {
            return std::stoll(value);
        }
    }
    return 0;
}

// Another controller has the camera streaming to a multicast group: the
// monitor reads the destination, joins the group and shows the frames, and
// never writes a register.
TEST_F(VideoCaptureGigETest, MonitorModeOnlyReadsAndShowsTheGroupsFrames) {
    // Looped back to the sender's own adapter: a group datagram that crossed
    // the veth pair would come from a local address.
    ASSERT_EQ(std::system("ip route add 224.0.0.0/4 dev kavo_vb 2>/dev/null || true"), 0);
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    rig.control.setRegister(kGevRegStreamChannelDestination0, 0xEF010203); // 239.1.2.3
    rig.control.setRegister(kGevRegStreamChannelPort0, 40000);
    rig.control.setRegister(kGevRegStreamChannelPacketSize0, 136);
    rig.control.setRegister(test::FakeGvspSender::kStartRegister, 1);
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    gige.access_mode = Config::GigEAccessMode::monitor;
    gige.multicast_interface = "192.0.2.2";
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getDeliveredFrames() >= 1; }))
        << "state " << capture.getChannelState() << ", sent " << sender.blocks.load();
    // The group is joined at any moment of the camera's stream: the block on
    // its way then is heard in part (at most one frame, before the first
    // whole one). From then on every frame is whole, but for what the kernel
    // dropped before the receiver read it.
    const VideoCaptureGigE::StreamCounts joined = capture.getStreamCounts();
    const i64 dropsJoined = udp_receive_buffer_drops();
    const i64 deliveredJoined = capture.getDeliveredFrames();
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}},
                          [&] { return capture.getDeliveredFrames() >= deliveredJoined + 3; }))
        << "state " << capture.getChannelState() << ", sent " << sender.blocks.load();
    EXPECT_EQ(rig.control.writes.load(), 0) << "a monitor only reads";
    EXPECT_NE(rig.control.getRegister(kGevRegControlChannelPrivilege), 1u);
    EXPECT_EQ(stream.typeData.video.width, kWidth);
    const VideoCaptureGigE::StreamCounts counts = capture.getStreamCounts();
    const i64 drops = udp_receive_buffer_drops() - dropsJoined;
    EXPECT_LE(joined.incomplete + joined.dropped, 1);
    EXPECT_LE(counts.incomplete - joined.incomplete, drops) << "frames spoilt with no datagram dropped";
    EXPECT_LE(counts.dropped - joined.dropped, drops) << "frames spoilt with no datagram dropped";

    test::PanelDriver ui;
    ui.frame([&] { capture.drawStreamGui(&stream); }, 1);
    EXPECT_TRUE(ui.shows("Master Stream Destination: 239.1.2.3:40000")) << ui.text;
}

// Sends one datagram from the camera's address to where the camera streams
// (a forger on the camera's path); false when it could not be sent.
bool send_from_camera(CameraRig& rig, const std::vector<u8>& datagram) {
    UdpHandle* forger = nullptr;
    const u32 bind = kCameraIp;
    if (!udp_open_port(&forger, 0, nullptr, nullptr, &bind, {})) {
        return false;
    }
    const u32 to = rig.control.getRegister(kGevRegStreamChannelDestination0);
    char destination[16];
    std::snprintf(destination, sizeof destination, "%u.%u.%u.%u", to >> 24, (to >> 16) & 0xFF, (to >> 8) & 0xFF,
                  to & 0xFF);
    const i32 port = static_cast<i32>(rig.control.getRegister(kGevRegStreamChannelPort0));
    const bool sent =
        udp_send_to(forger, destination, port, datagram.data(), static_cast<i32>(datagram.size()));
    udp_close_port(forger);
    return sent;
}

// One forged leader (44 bytes from the camera's address) announcing a
// 32768 x 32768 picture, into the running capture while the camera streams
// 64 x 48: it is refused before any buffer grows, and the pictures go on.
TEST_F(VideoCaptureGigETest, AForgedLeaderCostsNoMemoryAndStopsNoPictures) {
    test::LogLines log;
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    PictureCheck pictures; // outlives the capture, whose thread pushes into it until it is joined
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    pictures.attach(capture);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return pictures.right.load() >= 3; }))
        << "state " << capture.getChannelState();

    std::vector<u8> leader(kGvspHeaderBytes + kGvspLeaderBytes, 0);
    leader[2] = 0x7F; // a block of its own
    leader[4] = kGvspFormatLeader;
    leader[kGvspHeaderBytes + 3] = kGvspPayloadTypeImage;
    leader[kGvspHeaderBytes + 18] = 0x80; // width 32768
    leader[kGvspHeaderBytes + 22] = 0x80; // height 32768

    const long start = test::start_peak_measurement();
    ASSERT_TRUE(send_from_camera(rig, leader));
    const i32 before = pictures.right.load();
    const bool refused = run_until(rig, {{&capture, &stream}}, [&] {
        return log.has("Refused leader of a 32768x32768 frame") && pictures.right.load() >= before + 3;
    });
    const long rise = test::peak_rise_kb(start);
    EXPECT_TRUE(refused) << "refusal and pictures after it\n" << log.all();
    EXPECT_LT(rise, 300L * 1024) << "kB resident above the start";
    EXPECT_EQ(stream.typeData.video.width, kWidth) << "the forged size never reached the settings";
    EXPECT_EQ(pictures.wrong.load(), 0);
}

// One forged payload datagram from the camera's address whose block id lies
// 30,000 blocks ahead, into the running capture: no block the camera could
// send next, so it does not become the stream's frontier (every later block
// would be late behind it), and the pictures go on without a stall restart.
TEST_F(VideoCaptureGigETest, AForgedBlockFarAheadStopsNoPictures) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    PictureCheck pictures;
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    pictures.attach(capture);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return pictures.right.load() >= 3; }))
        << "state " << capture.getChannelState();
    const i64 restarts = capture.getRestarts();

    const u16 ahead = static_cast<u16>(sender.blocks.load() + 30000);
    std::vector<u8> payload(kGvspHeaderBytes + 64, 0);
    payload[2] = static_cast<u8>(ahead >> 8);
    payload[3] = static_cast<u8>(ahead);
    payload[4] = kGvspFormatPayload;
    payload[7] = 1; // packet 1
    ASSERT_TRUE(send_from_camera(rig, payload));
    const i32 before = pictures.right.load();
    const bool goesOn = run_until(rig, {{&capture, &stream}}, [&] { return pictures.right.load() >= before + 20; });
    EXPECT_TRUE(goesOn) << "pictures after the forged block: " << pictures.right.load() - before;
    EXPECT_EQ(capture.getRestarts(), restarts) << "the pictures came back only through a stall restart";
    EXPECT_EQ(pictures.wrong.load(), 0);
}

// A camera whose frames come in pairs (2.6 s apart, the second of each pair
// 37 ms after the first): the stall bound follows its longest recent gap
// (and a stall's time without a frame), not the last gap, so once its gaps
// are known (at most one restart) it is never restarted between pictures.
TEST_F(VideoCaptureGigETest, ACameraWhoseFramesSometimesComeCloseIsNotRestarted) {
    CameraRig rig(host);
    ASSERT_TRUE(rig.opened());
    test::GvspScript script;
    script.periodsMs = {2600, 37};
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight, script);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    ASSERT_TRUE(stream.typeData.video.capture.implData.gig_e.restart_on_stall);
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    // The engine's clock on the wall clock (the camera is real-time); the
    // bound only ends a failing test.
    i64 restartsAtFirst = -1;
    i64 restartsLearned = -1;
    i64 deliveredLearned = 0;
    const r64 deadline = time_now_seconds() + 120.0;
    while ((restartsLearned < 0 || capture.getDeliveredFrames() < deliveredLearned + 6) &&
           time_now_seconds() < deadline) {
        rig.engine.clock = time_now_seconds();
        capture.update(CaptureUpdateParams{}, &stream);
        const i64 delivered = capture.getDeliveredFrames();
        if (restartsAtFirst < 0 && delivered >= 1) {
            restartsAtFirst = capture.getRestarts();
        }
        if (restartsLearned < 0 && delivered >= 3) {
            restartsLearned = capture.getRestarts();
            deliveredLearned = delivered;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(restartsLearned, 0) << "restarts " << capture.getRestarts();
    ASSERT_GE(capture.getDeliveredFrames(), deliveredLearned + 6) << "restarts " << capture.getRestarts();
    EXPECT_LE(restartsLearned - restartsAtFirst, 1) << "restarts while its gaps were learned";
    EXPECT_EQ(capture.getRestarts(), restartsLearned) << "restarted between the pictures of its pairs";
}

// Discovery heard the camera meant (serial GIGE1) at 192.0.2.2, but what
// answers there now says it is "INTRUDER": it is named and never driven (no
// control taken, no acquisition started, no picture), and the capture lets
// go of the address.
TEST_F(VideoCaptureGigETest, AnotherCameraAtTheAddressIsNamedAndNotDriven) {
    test::LogLines log;
    CameraRig rig(host, true, kXml, "INTRUDER");
    ASSERT_TRUE(rig.opened());
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    ASSERT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return capture.getWrongCameras() >= 1; }))
        << "state " << capture.getChannelState() << "\n" << log.all();
    EXPECT_TRUE(log.has("The GigE camera at 192.0.2.2 answers with serial number \"INTRUDER\", not \"GIGE1\": it is "
                        "not driven"))
        << log.all();
    EXPECT_EQ(rig.control.getRegister(kGevRegControlChannelPrivilege), 0u) << "control taken";
    EXPECT_EQ(rig.control.getRegister(test::FakeGvspSender::kStartRegister), 0u) << "acquisition started";
    EXPECT_EQ(rig.control.getRegister(kGevRegStreamChannelPort0), 0u) << "stream destination written";
    EXPECT_EQ(capture.getDeliveredFrames(), 0);
}

// A camera whose Width is a formula naming the next formula three times, 28
// deep (3^28 evaluations read naively): the capture applies the configured
// Width every update on the engine's thread, and streams as if the file were
// plain, each read evaluating each node once.
TEST_F(VideoCaptureGigETest, AFanOutFormulaFileDoesNotHoldTheCapturesUpdate) {
    std::string xml = kXml;
    std::string nodes = "  <Integer Name=\"Width\"><pValue>F0</pValue></Integer>\n";
    for (int level = 0; level < 28; ++level) {
        const std::string next = "F" + std::to_string(level + 1);
        nodes += "  <IntSwissKnife Name=\"F" + std::to_string(level) + "\"><pVariable Name=\"A\">" + next +
                 "</pVariable><pVariable Name=\"B\">" + next + "</pVariable><pVariable Name=\"C\">" + next +
                 "</pVariable><Formula>(A + B + C) / 3</Formula></IntSwissKnife>\n";
    }
    nodes += "  <Integer Name=\"F28\"><Value>" + std::to_string(kWidth) + "</Value></Integer>\n";
    xml.insert(xml.find("  <Port Name=\"Device\"/>"), nodes);
    test::LogLines log;
    CameraRig rig(host, true, xml);
    ASSERT_TRUE(rig.opened());
    test::FakeGvspSender sender(rig.control, kCameraIp, kWidth, kHeight);
    Config::PanoramaVideoStream stream = gige_stream(3, 1, "GIGE1");
    Config::GenicamIntegerConfig width;
    width.name = "Width";
    width.value_a = kWidth;
    stream.typeData.video.capture.implData.gig_e.genicam_config.integer_configs = {width};
    PictureCheck pictures;
    VideoCaptureGigE capture(&rig.engine, &stream, &owner);
    pictures.attach(capture);
    // Each update reads Width once the file is loaded; the bound ends a failing test.
    EXPECT_TRUE(run_until(rig, {{&capture, &stream}}, [&] { return pictures.right.load() >= 10; }))
        << "pictures " << pictures.right.load() << ", state " << capture.getChannelState();
    EXPECT_FALSE(log.has("Refused camera xml")) << "a valid file is read, not refused:\n" << log.all();
}

// A capture follows the settings of the master it names only when the master
// is a GigE capture of its own owner.
TEST_F(VideoCaptureGigETest, TheMasterIsLookedUpAmongTheOwnersCaptures) {
    for (bool sameOwner : {true, false}) {
        CameraRig rig(host);
        ASSERT_TRUE(rig.opened());
        Config::PanoramaVideoStream masterStream = gige_stream(1, 10, ""); // no camera of its own
        Config::GenicamIntegerConfig masterGain;
        masterGain.name = "Gain";
        masterGain.value_a = 7;
        masterStream.typeData.video.capture.implData.gig_e.genicam_config.integer_configs = {masterGain};
        Config::PanoramaVideoStream stream = gige_stream(2, 20, "GIGE1");
        auto& gige = stream.typeData.video.capture.implData.gig_e;
        Config::GenicamIntegerConfig gain;
        gain.name = "Gain";
        gain.value_a = 3;
        gain.sync = Config::GenicamSyncMethod::get_from_master;
        gige.genicam_config.integer_configs = {gain};
        gige.master_camera = masterStream.uuid;

        ListOwner own;
        ListOwner other;
        VideoCaptureGigE master(&rig.engine, &masterStream, sameOwner ? &own : &other);
        VideoCaptureGigE capture(&rig.engine, &stream, &own);
        (sameOwner ? own : other).captures.push_back(&master);
        own.captures.push_back(&capture);
        const u32 wanted = sameOwner ? 7 : 3;
        EXPECT_TRUE(run_until(rig, {{&master, &masterStream}, {&capture, &stream}}, [&] {
            return capture.getChannelState() >= GigEChannelState::Controlled && rig.control.getRegister(kGainRegister) == wanted;
        })) << sameOwner << ": register " << rig.control.getRegister(kGainRegister);
        EXPECT_EQ(gige.genicam_config.integer_configs[0].value_a, static_cast<i32>(wanted)) << sameOwner;

        const std::vector<GigEMasterCandidate> candidates = gige_settings_master_candidates(capture, &own);
        ASSERT_EQ(candidates.size(), sameOwner ? 1u : 0u);
        if (sameOwner) {
            EXPECT_EQ(candidates[0].uuid, masterStream.uuid);
            EXPECT_EQ(candidates[0].shown, "(unnamed):1 (GigE)");
        }
    }
}

} // namespace
} // namespace Kavo
