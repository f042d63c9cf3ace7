// The GStreamer capture on real GL: test patterns in each raw format the
// sink maps read back from the converted texture, caps that differ from the
// stream's settings rebuild the pipeline once, an x264enc pipeline decodes
// through the hardware-decoder transfer, a bad pipeline text leaves the
// capture Stopped with its error and retries at most every 5 s, a pipeline
// that ends is restarted, and the state commands. The screen source's
// monitor picks a screen of a private X server, or a RandR monitor's area
// of one screen.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <imgui.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "capture_test_support.h"
#include "panel_driver.h"
#include "modules/video_capture/gstreamer_pipelines.h"
#include "window_test_support.h"
#include "modules/gstreamer/kavo_video_sink.h"
#include "modules/video_capture/video_capture_gstreamer.h"
#include "net/relay/loopback_port.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

// The fixture adds nothing to its base, which supplies the engine, owner and host that the tests
// pass on. Timing runs on two clocks: start intervals follow engine.clock, which tests move by
// hand, while waits for GStreamer's own threads poll the real clock against a deadline.
class GstreamerCaptureTest : public test::GlCaptureTest {};

// Expects tightly packed rows of four bytes per pixel and does no bounds check, so callers assert
// the buffer size first. For width 1280, x 91, y 200 the offset is (200 * 1280 + 91) * 4 =
// 1024364. The cast on y makes the whole product size_t.
std::array<i32, 4> pixel(const std::vector<u8>& rgba, i32 width, i32 x, i32 y) {
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// Alpha is in the pixel but is not compared. The checks are non-fatal, so one bad pixel reports
// each wrong channel instead of stopping at the first.
void expect_near_rgb(std::array<i32, 4> got, std::array<i32, 3> want, i32 tolerance) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
    }
}

// The pipeline text fixes the size but no pixel format, so negotiation may settle on something
// other than the RGBA in the settings.
TEST_F(GstreamerCaptureTest, TestPatternReachesTheTextureWithItsBars) {
    // The stream asks for RGBA; the sink reports what was negotiated and the
    // capture rebuilds once with that format.
    Config::PanoramaVideoStream stream =
        test::make_gstreamer_stream("videotestsrc pattern=0 ! video/x-raw, width=1280, height=720", F::rgba, 1280,
                                    720, false);
    stream.typeData.video.capture.implData.gstreamer.use_sync = true;
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    // Construction alone starts nothing; the first launch comes from an update.
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 2)) << "no picture within 60 s: " << capture.getLastError();
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);
    // One launch if the negotiated format matches the settings, two if the capture had to rebuild
    // for it. A third would mean that it rebuilt for caps it had already taken over.
    EXPECT_LE(capture.getLaunchCount(), 2);
    EXPECT_EQ(stream.typeData.video.width, 1280);
    EXPECT_EQ(stream.typeData.video.height, 720);
    EXPECT_GE(owner.calls, 1);

    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    ASSERT_EQ(transfer->getSize(), (Vec2i{1280, 720}));
    const std::vector<u8> rgba =
        test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
    ASSERT_EQ(rgba.size(), 1280u * 720u * 4u);
    // Top two thirds: white, yellow, cyan, green, magenta, red, blue at 100 %.
    const std::array<i32, 3> bars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                        {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    // Rows may arrive first-row-first or flipped: sample the middle of the upper half.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // The half step lands in the middle of a bar, away from the blended edges. A bar is 1280 /
        // 7, about 182.9 px wide, so bar 0 is sampled at x = 91 and bar 6 at x = 1188.
        const i32 x = static_cast<i32>((i + 0.5) * 1280 / 7);
        expect_near_rgb(pixel(rgba, 1280, x, 200), bars[i], 14);
    }
}

// One row per caps format: the name written into the pipeline text, the setting the capture should
// treat as equal to it, and the allowed error per channel. The RGB layouts allow 1 for rounding;
// the YUV ones allow 8, as they pass through a colour matrix and limited range.
struct FormatCase {
    const char* gstFormat;
    F format;
    i32 tolerance;
};

// A solid colour hides the row order and chroma subsampling, so what remains under test is the
// channel order and the colour conversion. The colour is written as ARGB: 0xffc08040 is opaque
// with red 192, green 128 and blue 64. Three different values make any swap of channels visible.
TEST_F(GstreamerCaptureTest, EveryMappedRawFormatReadsBackItsColour) {
    // BGRx and BGRA share one setting, so the mapping from caps to settings is not one to one. A
    // new format needs a row here with a tolerance that fits its conversion.
    const FormatCase cases[] = {{"RGBA", F::rgba, 1}, {"BGRx", F::bgra, 1}, {"BGRA", F::bgra, 1},
                                {"RGB", F::rgb, 1},   {"BGR", F::bgr, 1},   {"ARGB", F::argb, 1},
                                {"I420", F::yuv, 8},  {"NV12", F::nv12, 8}, {"YUY2", F::yuyv, 8},
                                {"UYVY", F::uyvy, 8}, {"v210", F::v210, 8}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.gstFormat);
        // The 96 px width gives v210 rows without padding: six pixels take 16 bytes, so a row is
        // 256 bytes, already a multiple of the 128 that v210 rows are aligned to.
        const std::string text = std::string("videotestsrc pattern=17 foreground-color=0xffc08040 ! "
                                             "video/x-raw,format=") +
                                 c.gstFormat + ",width=96,height=64";
        Config::PanoramaVideoStream stream = test::make_gstreamer_stream(text, c.format, 96, 64, false);
        // The caps name no colorimetry, and for a picture this small GStreamer takes the
        // standard-definition matrix. Converting with the high-definition one would shift the YUV
        // cases away from the expected colour.
        stream.typeData.video.image_transfer.color_format = ColorFormat::y_cb_cr_sd_reduced;
        VideoCaptureGstreamer capture(&engine, &stream, &owner);
        ASSERT_TRUE(test::run_until_pictures(capture, stream, 1)) << capture.getLastError();
        // The settings name the same format and size as the caps. A second launch here would mean
        // that the sink's mapping disagrees with the table above.
        EXPECT_EQ(capture.getLaunchCount(), 1) << "caps equal to the settings need no rebuild";
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        const std::vector<u8> rgba =
            test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
        ASSERT_EQ(rgba.size(), 96u * 64u * 4u);
        expect_near_rgb(pixel(rgba, 96, 10, 10), {0xc0, 0x80, 0x40}, c.tolerance);
        // A second sample near the far corner catches a picture that was filled only in part.
        expect_near_rgb(pixel(rgba, 96, 90, 60), {0xc0, 0x80, 0x40}, c.tolerance);
    }
}

// The final true asks for hardware decoding. The size settings start at 0 x 0, so the 320 x 240
// checked below has to come from the stream itself.
TEST_F(GstreamerCaptureTest, CodedPipelineDecodesThroughTheDecoderTransfer) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc pattern=17 foreground-color=0xffc08040 ! video/x-raw,width=320,height=240 ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! h264parse",
        F::yuv, 0, 0, true);
    // The codec setting has to agree with what the pipeline delivers, here H.264 out of h264parse.
    stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 2)) << capture.getLastError();
    // Unlike raw caps that differ from the settings, a coded stream whose size was not known in
    // advance causes no rebuild.
    EXPECT_EQ(capture.getLaunchCount(), 1);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(stream.typeData.video.width, 320);
    EXPECT_EQ(stream.typeData.video.height, 240);
    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
    ASSERT_EQ(rgba.size(), 320u * 240u * 4u);
    // The tolerance is wider than for raw YUV because the encoder's loss comes on top of the
    // conversion.
    expect_near_rgb(pixel(rgba, 320, 160, 120), {0xc0, 0x80, 0x40}, 24);
}

// Each step moves engine.clock and then calls update, since retries happen only inside update.
TEST_F(GstreamerCaptureTest, BadPipelineTextIsStoppedWithItsErrorAndRetriedEveryFiveSeconds) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc ! nosuchelement_kavo user-pw=hunter2", F::rgba, 64, 48, false);
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
    // An attempt whose text fails to parse still counts as a launch, which is what makes the
    // retries countable.
    EXPECT_EQ(capture.getLaunchCount(), 1);
    const std::string error = capture.getLastError();
    // The error has to keep the name of the missing element, so that a user can mend the text,
    // while the value after user-pw= must not appear in it.
    EXPECT_NE(error.find("nosuchelement_kavo"), std::string::npos) << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << "a password reached the error text: " << error;

    // The clock is now 4.9 s after the first attempt, just short of the interval. The 0.2 s added
    // below takes it to 5.1 s and allows exactly one more attempt.
    engine.clock += 4.9;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 1);
    engine.clock += 0.2;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 2);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);

    // A stop ends the retries; a start command tries again at once.
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Stop));
    // Twice the retry interval passes, so the unchanged count can only come from the Stop.
    engine.clock += 10.0;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 2);
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 3);
}

TEST_F(GstreamerCaptureTest, ElementErrorWhilePlayingIsReported) {
    // A coded stream but no hardware decoding: the sink has no decoder and fails the stream.
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc ! video/x-raw,width=64,height=64 ! x264enc tune=zerolatency ! h264parse", F::rgba, 64, 64,
        false);
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    // The error is raised on the pipeline's thread, so the test polls against real time. The
    // deadline turns a missing error into a failed expectation instead of a hang.
    const r64 deadline = time_now_seconds() + 60.0;
    while (capture.getLastError().empty() && time_now_seconds() < deadline) {
        capture.update(CaptureUpdateParams{}, &stream);
        time_sleep_ms(5); // awaiting the pipeline thread's error
    }
    // Only a fragment of the message is matched, so its surrounding text may change but these
    // words may not.
    EXPECT_NE(capture.getLastError().find("no valid decoder"), std::string::npos) << capture.getLastError();
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running) << "ended pipelines wait for their restart";
}

// The source sends three buffers and then an end of stream, so the pipeline finishes without any
// error.
TEST_F(GstreamerCaptureTest, EndedPipelineRestartsAfterFiveSeconds) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc num-buffers=3 ! video/x-raw,format=RGBA,width=64,height=48", F::rgba, 64, 48, false);
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 1));
    const r64 deadline = time_now_seconds() + 60.0;
    // An empty state name means that there is no pipeline any more. The loop leaves out update on
    // purpose of the check below: an update could start the next pipeline before the end was seen.
    while (!capture.getPipelineStateName().empty() && time_now_seconds() < deadline) {
        time_sleep_ms(5); // awaiting the end of stream on the pipeline thread
    }
    ASSERT_TRUE(capture.getPipelineStateName().empty()) << "the pipeline did not end";
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 1) << "restart waits for the start interval";
    // Adding the whole interval makes the restart due; the pictures that follow come from the
    // second pipeline.
    engine.clock += 5.0;
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 1));
    EXPECT_EQ(capture.getLaunchCount(), 2);
}

TEST_F(GstreamerCaptureTest, StateCommands) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc is-live=true ! video/x-raw,format=RGBA,width=32,height=32", F::rgba, 32, 32, false);
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    // The cast goes through the base class, as code that holds only a VideoCaptureBase pointer
    // would have to do it. It fails if the capture stops implementing HasCaptureState.
    HasCaptureState* state = dynamic_cast<HasCaptureState*>(static_cast<VideoCaptureBase*>(&capture));
    ASSERT_NE(state, nullptr);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(state->getCaptureState(), CaptureState::Running);
    EXPECT_TRUE(state->sendCaptureCommand(CaptureCommand::Start));
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 1) << "Start on a running capture changes nothing";
    // The return value tells whether a command is supported, not whether it changed anything:
    // Start on a running capture gave true above, while Pause and None give false.
    EXPECT_FALSE(state->sendCaptureCommand(CaptureCommand::Pause));
    EXPECT_FALSE(state->sendCaptureCommand(CaptureCommand::None));
    EXPECT_TRUE(state->sendCaptureCommand(CaptureCommand::Stop));
    // The state changes inside the command itself; no update runs in between.
    EXPECT_EQ(state->getCaptureState(), CaptureState::Stopped);
    // Stop then start in the same frame starts at once.
    EXPECT_TRUE(state->sendCaptureCommand(CaptureCommand::Start));
    // The test has not moved engine.clock since the first launch, so this launch shows that an
    // explicit Start does not wait for the 5 s interval.
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(state->getCaptureState(), CaptureState::Running);
    EXPECT_EQ(capture.getLaunchCount(), 2);
    // The death test runs the statement in a child process, so the abort leaves the capture of
    // this process untouched. The value 4 lies outside the enumerators and must be rejected loudly
    // rather than answered with false.
    EXPECT_DEATH(state->sendCaptureCommand(static_cast<CaptureCommand>(4)), "Invalid enum value");
}

// Format, width and height all differ from the settings here, yet they must be taken over together
// in a single rebuild.
TEST_F(GstreamerCaptureTest, CapsChangeRebuildsThePipelineOnce) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc ! video/x-raw,format=NV12,width=48,height=32", F::rgba, 1280, 720, false);
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    // Waiting for three pictures gives a wrongly repeated rebuild time to show up in the launch
    // count.
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 3)) << capture.getLastError();
    EXPECT_EQ(capture.getLaunchCount(), 2);
    // The negotiated values are written back into the stream's settings. That ends the rebuilding:
    // on the second launch the settings already say NV12 at 48 x 32.
    EXPECT_EQ(stream.typeData.video.capture.implData.gstreamer.pixel_format, F::nv12);
    EXPECT_EQ(stream.typeData.video.width, 48);
    EXPECT_EQ(stream.typeData.video.height, 32);
    EXPECT_EQ(capture.getImageTransfer(&stream)->getSize(), (Vec2i{48, 32}));
}

// An engine whose start slot the test opens and closes by hand. It refuses until granted is set
// and keeps the arguments of the latest request, so the test can see what the capture asked for.
struct RefusingEngine : test::FakeCaptureEngine {
    using FakeCaptureEngine::FakeCaptureEngine;
    // Overwrites the record on each call, whether it grants or refuses.
    bool requestExclusiveStart(const Uuid& key, r32 duration, i32 priority) override {
        lastKey = key;
        lastDuration = duration;
        lastPriority = priority;
        return granted;
    }
    bool granted = false;
    Uuid lastKey;
    r32 lastDuration = 0.0f;
    i32 lastPriority = 0;
};

TEST_F(GstreamerCaptureTest, ExclusiveStartWaitsForTheSlot) {
    RefusingEngine refusing(host);
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream(
        "videotestsrc is-live=true ! video/x-raw,format=RGBA,width=32,height=32", F::rgba, 32, 32, false);
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = stream.typeData.video.capture.implData.gstreamer;
    gst.use_exclusive_start = true;
    gst.exclusive_start_duration = 2.5f;
    gst.exclusive_start_priority = 300;
    VideoCaptureGstreamer capture(&refusing, &stream, &owner);
    // Both updates are refused. Neither may count as a launch, so the slot has to be asked for
    // before the pipeline is started.
    capture.update(CaptureUpdateParams{}, &stream);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 0);
    EXPECT_NE(refusing.lastKey, Uuid::nil());
    EXPECT_EQ(refusing.lastDuration, 2.5f);
    EXPECT_EQ(refusing.lastPriority, 300);
    // Copied, because the next request overwrites lastKey and the comparison below needs the
    // earlier value.
    const Uuid key = refusing.lastKey;
    refusing.granted = true;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 1);
    EXPECT_EQ(refusing.lastKey, key) << "one key per capture";
}

// A sending pipeline playing beside the capture.
struct Sender {
    GstElement* pipeline = nullptr;
    // gst_parse_launch can return a partly built pipeline together with an error, so the two are
    // checked separately. The state change is asynchronous: the constructor may return before any
    // data flows.
    explicit Sender(const std::string& text) {
        GError* error = nullptr;
        pipeline = gst_parse_launch(text.c_str(), &error);
        EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
        }
    }
    // GStreamer requires an element to be in the NULL state before its last reference goes; this
    // also stops the streaming threads first.
    ~Sender() {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

// Ends at the encoder, so each test appends its own packaging and network sink. A key frame comes
// at least every 10 frames, a third of a second at 30 fps, so a receiver that joins late can soon
// start decoding.
const char* const kCodedSource = "videotestsrc is-live=true pattern=17 foreground-color=0xffc08040 ! "
                                 "video/x-raw,width=160,height=96,framerate=30/1 ! "
                                 "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10";

// The ASSERTs leave only this helper, not the calling test, which therefore carries on after a
// failure here.
void expect_orange_picture(VideoCaptureGstreamer& capture, Config::PanoramaVideoStream& stream) {
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 3)) << capture.getLastError();
    EXPECT_EQ(stream.typeData.video.width, 160);
    EXPECT_EQ(stream.typeData.video.height, 96);
    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
    ASSERT_EQ(rgba.size(), 160u * 96u * 4u);
    expect_near_rgb(pixel(rgba, 160, 80, 48), {0xc0, 0x80, 0x40}, 24);
}

// Runs the same picture once as plain H.264 over RTP and once wrapped in an MPEG transport stream,
// each with its own port, stream and capture.
TEST_F(GstreamerCaptureTest, RtpFromUdpsinkOnLoopbackPlays) {
    for (const Config::RtpMux mux : {Config::RtpMux::none, Config::RtpMux::mpegts}) {
        SCOPED_TRACE(static_cast<int>(mux));
        // The port is looked up for datagram sockets, since RTP travels over UDP here and a port
        // free for TCP may be taken for UDP.
        const i32 port = net::relay::free_loopback_port(SOCK_DGRAM);
        // The pipeline text starts empty: it is generated from the GUI settings below once the
        // capture has been told to start.
        Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", F::yuv, 0, 0, true);
        stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
        // The plain orange never changes: the drop detector would cover it
        // with its "No Signal" card once the time-out passed.
        stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
        Config::GstreamerCaptureGuiSettings& gui = stream.typeData.video.capture.implData.gstreamer.gui_settings;
        gui.type = Config::GstreamerType::rtp;
        gui.typeData.rtp.port = port;
        gui.typeData.rtp.mux = mux;
        VideoCaptureGstreamer capture(&engine, &stream, &owner);
        EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
        capture.update(CaptureUpdateParams{}, &stream); // generates the RTP text and starts
        // rfind with position 0 can match only at the very start, so this is a starts-with test;
        // the rest of the generated text is left open.
        EXPECT_EQ(stream.typeData.video.capture.implData.gstreamer.pipeline.rfind(
                      "udpsrc port=" + std::to_string(port), 0),
                  0u);
        // Payload type 96 is from the dynamic range and 33 is the fixed number for MPEG transport
        // streams. config-interval=1 repeats the H.264 parameter sets every second, without which
        // a receiver that missed the first ones could not decode.
        const std::string payload = mux == Config::RtpMux::none
                                        ? " ! rtph264pay config-interval=1 pt=96"
                                        : " ! mpegtsmux ! rtpmp2tpay pt=33";
        // Created after the capture, so the receiver is started before packets are sent, and
        // destroyed before it when the loop body ends.
        Sender sender(std::string(kCodedSource) + payload + " ! udpsink host=127.0.0.1 port=" + std::to_string(port));
        expect_orange_picture(capture, stream);
    }
}

TEST_F(GstreamerCaptureTest, SrtFromSrtsinkOnLoopbackPlays) {
    // SRT runs on top of UDP, hence a datagram port here as well.
    const i32 port = net::relay::free_loopback_port(SOCK_DGRAM);
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", F::yuv, 0, 0, true);
    stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
    Config::GstreamerCaptureGuiSettings& gui = stream.typeData.video.capture.implData.gstreamer.gui_settings;
    gui.type = Config::GstreamerType::srt;
    gui.typeData.srt.server_uri = "127.0.0.1:" + std::to_string(port);
    gui.typeData.srt.key_length = Config::SrtKeyLength::length16;
    // Key and key length have to match the passphrase and pbkeylen given to the sink below, or the
    // encrypted connection is not accepted.
    gui.typeData.srt.key = "loopback-secret";
    // The sink is the listener, so it is created before the capture connects to it. With
    // wait-for-connection=false it keeps running while no receiver is there yet.
    Sender sender(std::string(kCodedSource) + " ! mpegtsmux ! srtsink uri=srt://:" + std::to_string(port) +
                  " mode=listener pbkeylen=16 passphrase=loopback-secret wait-for-connection=false");
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
    expect_orange_picture(capture, stream);
    // The source's statistics, read about once a second by the pipeline's thread.
    const r64 deadline = time_now_seconds() + 30.0;
    Option<SrtStatistics> stats;
    while (time_now_seconds() < deadline) {
        stats = capture.getSrtStatistics();
        // A value alone is not enough: the receiving side must be available and have counted
        // packets, or an early sample with zeros would end the wait.
        if (stats.has_value() && stats->receiveAvailable && stats->packetsReceived > 0) {
            break;
        }
        time_sleep_ms(20);
    }
    ASSERT_TRUE(stats.has_value()) << "no SRT statistics within 30 s";
    EXPECT_TRUE(stats->receiveAvailable);
    EXPECT_GT(stats->packetsReceived, 0);
    EXPECT_GT(stats->bytesReceived, 0u);
}

// Stop pressed in the panel of a running source ends the pipeline while the
// rest of that frame is drawn: the status below the button reads the
// pipeline as it is then, and the panel draws on as stopped.
TEST_F(GstreamerCaptureTest, StopInThePanelOfARunningSourceStopsIt) {
    // The raw case brings its own text; the RTP case leaves it empty and has it generated from the
    // port.
    struct Case {
        const char* name;
        Config::GstreamerType type;
        const char* text;
    };
    const Case cases[] = {
        {"raw pipeline", Config::GstreamerType::pipeline, "videotestsrc ! video/x-raw, width=64, height=64"},
        {"RTP listener", Config::GstreamerType::rtp, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::PanoramaVideoStream stream = test::make_gstreamer_stream(c.text, F::rgba, 64, 64, false);
        Config::GstreamerCaptureGuiSettings& gui = stream.typeData.video.capture.implData.gstreamer.gui_settings;
        gui.type = c.type;
        gui.typeData.rtp.port = net::relay::free_loopback_port(SOCK_DGRAM);
        VideoCaptureGstreamer capture(&engine, &stream, &owner);
        EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
        capture.update(CaptureUpdateParams{}, &stream);
        ASSERT_EQ(capture.getCaptureState(), CaptureState::Running) << capture.getLastError();
        test::PanelDriver ui;
        // The button's rectangle is taken before drawStreamGui moves the cursor, and again on each
        // frame. A button is its label plus the padding on both sides: with ImGui's default
        // padding of 4 by 3, that is 8 px wider and 6 px taller than the text.
        const auto panel = [&] {
            // A running source's panel opens with its Stop button (a plain
            // button, placed here for the driver).
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const ImVec2 label = ImGui::CalcTextSize("Stop");
            const ImVec2 pad = ImGui::GetStyle().FramePadding;
            ui.items["Stop"] = ImRect(at, ImVec2(at.x + label.x + 2 * pad.x, at.y + label.y + 2 * pad.y));
            capture.drawStreamGui(&stream);
        };
        // One frame is drawn before the click, so the button has been laid out and its position is
        // known.
        ui.frame(panel);
        ASSERT_TRUE(ui.shows("[ Stop ]")) << ui.text;
        ui.click("Stop", panel);
        // No update is called after the click, so the stop must have taken effect while the panel
        // was being drawn.
        EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
        EXPECT_TRUE(ui.shows("[ Start ]")) << ui.text;
    }
}

TEST_F(GstreamerCaptureTest, EmptyPipelineTextNeverStarts) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", F::rgba, 32, 32, false);
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    // Moves far past the start interval, so that only the empty text can be what holds the launch
    // back.
    engine.clock += 100.0;
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), 0);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
}

// The stream is made with hardware decoding on, and drawing the panel must turn that off, because
// a test source delivers raw video.
TEST_F(GstreamerCaptureTest, TestSourcePanelGeneratesItsTextAndStartsWithoutAButton) {
    ImGui::CreateContext();
    // Without a file name ImGui neither loads nor saves its settings, so a test run leaves no file
    // behind and does not depend on an old one.
    ImGui::GetIO().IniFilename = nullptr;
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", F::rgba, 8, 8, true);
    Config::GstreamerCaptureGuiSettings& gui = stream.typeData.video.capture.implData.gstreamer.gui_settings;
    gui.type = Config::GstreamerType::video_test_src;
    gui.typeData.video_test_src.pattern = Config::VideoTestSrcPattern::white;
    VideoCaptureGstreamer capture(&engine, &stream, &owner);
    test::draw_stream_panel(capture, stream);
    const Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = stream.typeData.video.capture.implData.gstreamer;
    // White is pattern 3 of videotestsrc. The size in the text is the source's own and not the 8 x
    // 8 of the stream's settings.
    EXPECT_EQ(gst.pipeline, "videotestsrc pattern=3 ! video/x-raw, width=1280, height=720");
    EXPECT_FALSE(gst.use_nvdec);
    EXPECT_TRUE(gst.use_sync);
    // No Start command was sent: the text generated by the panel is enough for update to launch.
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 1)) << capture.getLastError();
    const std::vector<u8> rgba = test::read_rgba(
        capture.getImageTransfer(&stream)->getTexture(stream.typeData.video.image_transfer, false));
    ASSERT_FALSE(rgba.empty());
    expect_near_rgb(pixel(rgba, stream.typeData.video.width, 5, 5), {255, 255, 255}, 4);
    // Drawing again while it runs changes nothing.
    const i32 launches = capture.getLaunchCount();
    test::draw_stream_panel(capture, stream);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getLaunchCount(), launches);
    ImGui::DestroyContext();
}

// Checks only the text that is generated; the display strings and monitor lists are plain inputs,
// so no X server is needed.
TEST(GstreamerScreencapText, MonitorSelectsItsAreaOfTheDisplay) {
    using Area = platform::XMonitorArea;
    // Two monitors side by side on screen 0, one covering screen 1.
    const std::vector<Area> wall = {Area{0, 0, 0, 960, 1080, false}, Area{0, 960, 0, 960, 1080, false},
                                    Area{1, 0, 0, 640, 480, true}};
    // The monitor is an index into the list when it lies inside it, and a screen number when it
    // lies past the end.
    struct Case {
        bool cursor;
        i32 monitor;
        const char* display;
        std::vector<Area> monitors;
        const char* text;
    };
    // End coordinates are inclusive: a monitor at x 960 and 960 px wide ends at 960 + 960 - 1 =
    // 1919. A monitor that covers its whole screen gets no coordinates. A screen number replaces
    // the one in the display string, so index 12 turns host:7.1 into host:7.12, and screen 0 of :3
    // needs no display-name.
    const Case cases[] = {
        {false, 0, ":3", {}, "ximagesrc use-damage=false show-pointer=false ! videoconvert"},
        {true, 0, ":3", {}, "ximagesrc use-damage=false show-pointer=true ! videoconvert"},
        // Past the list (or none listed): a screen of the display.
        {false, 1, ":3", {}, "ximagesrc use-damage=false show-pointer=false display-name=\":3.1\" ! videoconvert"},
        {false, 2, ":3.0", {}, "ximagesrc use-damage=false show-pointer=false display-name=\":3.2\" ! videoconvert"},
        {true, 12, "host:7.1", wall,
         "ximagesrc use-damage=false show-pointer=true display-name=\"host:7.12\" ! videoconvert"},
        // Listed monitors: their areas, and their screens.
        {false, 0, ":3", wall, "ximagesrc use-damage=false show-pointer=false startx=0 starty=0 endx=959 endy=1079 ! "
                               "videoconvert"},
        {false, 1, ":3", wall, "ximagesrc use-damage=false show-pointer=false startx=960 starty=0 endx=1919 "
                               "endy=1079 ! videoconvert"},
        {false, 2, ":3", wall, "ximagesrc use-damage=false show-pointer=false display-name=\":3.1\" ! videoconvert"},
        {false, 0, ":3", {Area{0, 0, 0, 1920, 1080, true}}, "ximagesrc use-damage=false show-pointer=false ! videoconvert"},
        {false, -1, ":3", {}, "ximagesrc use-damage=false show-pointer=false ! videoconvert"}, // from a file
    };
    for (const Case& c : cases) {
        Config::GstreamerScreencapSettings screen;
        screen.cursor = c.cursor;
        screen.monitor = c.monitor;
        EXPECT_EQ(gstreamer_screencap_pipeline(screen, c.display, c.monitors), c.text)
            << c.monitor << " on " << c.display << " of " << c.monitors.size();
    }
}

// The panel's monitor index picks what the screen source captures, at its
// size: on screens of 640x360 and 320x240 (one monitor each) monitor 1 is the
// second screen; on one 640x360 screen with two RandR monitors, 400 and 240
// px wide, each index is its own area of that screen.
TEST_F(GstreamerCaptureTest, ScreenSourceCapturesTheMonitorsScreenOrArea) {
    // The screens set up the server and the monitors optionally divide screen 0. Each entry in
    // sizes is captured in turn by a fresh capture.
    struct Layout {
        std::vector<std::string> screens;
        std::vector<std::array<int, 4>> monitors; // on screen 0; none: the screen's own
        std::vector<std::pair<i32, Vec2i>> sizes; // monitor index, captured size
        bool secondScreen;                        // monitor 1 lies on screen 1
    };
    const Layout layouts[] = {
        {{"640x360x24", "320x240x24"}, {}, {{1, {320, 240}}, {0, {640, 360}}}, true},
        {{"640x360x24"}, {{0, 0, 400, 360}, {400, 0, 240, 360}}, {{1, {240, 360}}, {0, {400, 360}}}, false},
    };
    for (const Layout& layout : layouts) {
        // A new server for each layout, living until the end of the loop body, so that the
        // captures made inside are gone before it is.
        test::PrivateXServer server(layout.screens);
        ASSERT_TRUE(server.started()) << "Xvfb did not start";
        if (!layout.monitors.empty()) {
            ASSERT_TRUE(test::set_x_monitors(server.display, layout.monitors));
        }
        // Both layouts must come to two monitors, by two whole screens or by one divided screen.
        // Otherwise index 1 would be past the list and would be taken as a screen number.
        ASSERT_EQ(platform::x_display_monitors(server.display).size(), 2u);
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        for (const auto& [monitor, size] : layout.sizes) {
            SCOPED_TRACE(testing::Message() << "monitor " << monitor << " of " << layout.screens.size() << " screens");
            // The 1280 x 720 in the settings matches none of the expected sizes, so a correct size
            // can only come from what was captured.
            Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", F::rgba, 1280, 720, true);
            Config::GstreamerCaptureGuiSettings& gui = stream.typeData.video.capture.implData.gstreamer.gui_settings;
            gui.type = Config::GstreamerType::screencap;
            gui.typeData.screencap.monitor = monitor;
            VideoCaptureGstreamer capture(&engine, &stream, &owner);
            // Drawing the panel turns the chosen monitor into the pipeline text; no Start command
            // is needed.
            test::draw_stream_panel(capture, stream);
            const std::string& text = stream.typeData.video.capture.implData.gstreamer.pipeline;
            // Only a monitor on another screen needs display-name. The second half of a divided
            // screen is reached by coordinates on the same display.
            EXPECT_EQ(text.find("display-name") != std::string::npos, layout.secondScreen && monitor == 1) << text;
            ASSERT_TRUE(test::run_until_pictures(capture, stream, 1)) << capture.getLastError() << "\n" << text;
            ImageTransferApi* transfer = capture.getImageTransfer(&stream);
            ASSERT_NE(transfer, nullptr);
            EXPECT_EQ(transfer->getSize(), size);
        }
        ImGui::DestroyContext();
    }
}

} // namespace
} // namespace Kavo
