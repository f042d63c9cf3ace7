// The RTP and RTSP captures on real GL: H.264 from gst-launch-1.0 over RTP
// and MJPEG from the test RTSP server decode into the capture's texture; the
// stream size follows the picture; the frame cache gets the coded bytes; the
// state follows the receiver through the commands; unusable settings are
// refused without a start.
#include <gtest/gtest.h>

#include <atomic>

#include "capture_test_support.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_rtp.h"
#include "modules/video_capture/video_capture_rtsp.h"
#include "net/relay/loopback_port.h"
#include "net/video/video_test_support.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;
using video::test::Child;
using video::test::eventually;
using namespace std::chrono_literals;

// Runs the network captures against child processes that send video over loopback, and reads size,
// state and pixels back. The test helpers call the capture until enough pictures have come
// through; the coded bytes take a second path, through the frame cache manager handed to the
// capture, and end in a recorder that keeps its findings in atomics. The stream record works in
// both directions: it supplies port, url and codec, and the decoded size comes back in it, so a
// test has to look at the same record that it passes to update.
struct RtpCodedRecorder : RawRecorderThreadedApi {
    // Decoded frames are left out on purpose of the count, so a frame count above zero proves that
    // coded data arrived.
    void pushFrame(const Frame&, i32, Option<std::vector<u8>>*) override {}
    void pushCodedData(Slice<const u8> bytes, i32 kind, i32 streamIndex) override {
        frames.fetch_add(1);
        // Looks for a four-byte start code: 00 00 00 01 stores 1, while 00 00 01 65 stores 0
        // because its fourth byte is 0x65. The length test comes first so that a short slice is
        // never indexed past its end. Each push overwrites the last result.
        firstByteOfStart.store(bytes.count >= 4 && bytes[0] == 0 && bytes[3] == 1 ? 1 : 0);
        // Codec and stream share one number so that a single load yields a matching pair: kind 2
        // on stream 7 gives 2007. The two stay separable while the stream index is within 0 to
        // 999.
        kinds.store(kind * 1000 + streamIndex);
    }
    std::atomic<i32> frames{0};
    // Minus one means that nothing was pushed, which keeps silence apart from data without a start
    // code.
    std::atomic<i32> firstByteOfStart{-1};
    std::atomic<i32> kinds{-1};
};

// Takes the record made for another capture kind and changes just the kind and the codec; the
// caller still has to fill in the port or the url.
Config::PanoramaVideoStream network_stream(Kind kind, Config::NvdecCodec codec) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", VideoCaptureFormat::yuv, 0, 0, true);
    stream.typeData.video.capture.impl = kind;
    stream.typeData.video.image_transfer.nvdec_codec = codec;
    return stream;
}

using NetworkCaptureTest = test::GlCaptureTest;

TEST_F(NetworkCaptureTest, RtpH264ShowsThePictureAndFollowsTheCommands) {
    Config::PanoramaVideoStream stream = network_stream(Kind::rtp, Config::NvdecCodec::h264);
    // A datagram port, since the sender uses udpsink. The same number goes into the record and
    // into the sender's command line.
    const u16 port = static_cast<u16>(net::relay::free_loopback_port(SOCK_DGRAM));
    stream.typeData.video.capture.implData.rtp.port = port;
    Config::PanoramaVideoSettings settings;
    settings.streams.push_back(stream);
    std::unique_ptr<VideoCaptureBase> made = instance_video_capture(&engine, stream.id, &owner, settings);
    // The list holds its own copy of the record, so from here on the test works with this one and
    // no longer with the local stream.
    Config::PanoramaVideoStream& s = settings.streams[0];
    auto* capture = dynamic_cast<VideoCaptureRtp*>(made.get());
    ASSERT_NE(capture, nullptr);
    RtpCodedRecorder recorder;
    // Attached before the first update, which is what starts the reception, so that no coded data
    // can pass before the recorder is in place.
    capture->setFrameCacheManager(std::make_shared<FrameCacheManager>(
        FrameCacheManager::createImpl(&recorder, std::make_unique<test::NoPluginCallbacks>())));
    EXPECT_EQ(capture->getCaptureState(), CaptureState::Stopped);
    EXPECT_EQ(capture->getImageTransfer(&s), nullptr);
    capture->update(CaptureUpdateParams{}, &s);
    // Running is reached before any sender exists: the state tells that the receiver is up, not
    // that pictures arrive.
    ASSERT_EQ(capture->getCaptureState(), CaptureState::Running);

    const std::string dir = video::test::temp_dir("rtp_capture");
    // A live source at 30 frames a second sends 900 buffers in about 30 s, and the restart at the
    // end of the test still needs it. A key frame at least every 10 frames, with the parameter
    // sets repeated before it, lets a fresh decoder join the running stream within about a third
    // of a second.
    Child sender({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "num-buffers=900", "!",
                  "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc", "tune=zerolatency",
                  "key-int-max=10", "!", "rtph264pay", "config-interval=-1", "!", "udpsink", "host=127.0.0.1",
                  "port=" + std::to_string(port)},
                 dir + "/sender.txt");
    ASSERT_TRUE(test::run_until_pictures(*capture, s, 2)) << "no picture within 60 s";
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(s.typeData.video.width, 320);
    EXPECT_EQ(s.typeData.video.height, 240);
    EXPECT_GT(recorder.frames.load(), 0);
    EXPECT_EQ(recorder.firstByteOfStart.load(), 1) << "the frame cache gets Annex B access units";
    EXPECT_EQ(recorder.kinds.load(), static_cast<i32>(Config::NvdecCodec::h264) * 1000 + s.id);

    // The command table: None and Pause are not taken; Stop empties; Start restarts at the next update.
    EXPECT_FALSE(capture->sendCaptureCommand(CaptureCommand::None));
    EXPECT_FALSE(capture->sendCaptureCommand(CaptureCommand::Pause));
    EXPECT_EQ(capture->getCaptureState(), CaptureState::Running);
    // Stop acts inside the call: state and transfer are checked before the next update.
    EXPECT_TRUE(capture->sendCaptureCommand(CaptureCommand::Stop));
    EXPECT_EQ(capture->getCaptureState(), CaptureState::Stopped);
    EXPECT_EQ(capture->getImageTransfer(&s), nullptr);
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(s.typeData.video.width, 320) << "the last decoded size stays";
    EXPECT_EQ(capture->getCaptureState(), CaptureState::Stopped) << "no start without a request";
    EXPECT_TRUE(capture->sendCaptureCommand(CaptureCommand::Start));
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(capture->getCaptureState(), CaptureState::Running);
    // A start while running stops reception before the decoder is replaced, and plays on.
    ASSERT_TRUE(capture->init(&s));
    EXPECT_TRUE(test::run_until_pictures(*capture, s, 1)) << "pictures again after a restart";
}

// Each case tries three ways to start a new capture: the first update, a direct init, and a Start
// command followed by an update. All of them must leave it stopped.
TEST_F(NetworkCaptureTest, UnusableSettingsAreRefused) {
    struct Case {
        const char* name;
        Kind kind;
        Config::NvdecCodec codec;
        // Wider than a 16-bit port, so that 70000 and -5 reach the capture unchanged.
        i32 port;
        std::string url;
    };
    // The two hevc cases carry a well-formed port or url, which leaves the codec as the reason for
    // the refusal.
    const Case cases[] = {
        {"rtp port 0", Kind::rtp, Config::NvdecCodec::h264, 0, ""},
        {"rtp port above 65535", Kind::rtp, Config::NvdecCodec::h264, 70000, ""},
        {"rtp negative port", Kind::rtp, Config::NvdecCodec::h264, -5, ""},
        {"rtp hevc", Kind::rtp, Config::NvdecCodec::h265, 5004, ""},
        {"rtsp empty url", Kind::rtsp, Config::NvdecCodec::h264, 0, ""},
        {"rtsp hevc", Kind::rtsp, Config::NvdecCodec::h265, 0, "127.0.0.1:1/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::PanoramaVideoStream s = network_stream(c.kind, c.codec);
        s.typeData.video.capture.implData.rtp.port = c.port;
        s.typeData.video.capture.implData.rtsp.url = c.url;
        std::unique_ptr<CodedNetworkCapture> capture;
        if (c.kind == Kind::rtp) {
            capture = std::make_unique<VideoCaptureRtp>(&engine, &s);
        } else {
            capture = std::make_unique<VideoCaptureRtsp>(&engine, &s);
        }
        capture->update(CaptureUpdateParams{}, &s);
        EXPECT_EQ(capture->getCaptureState(), CaptureState::Stopped);
        EXPECT_FALSE(capture->init(&s)) << "the panel's Start is refused too";
        EXPECT_EQ(capture->getImageTransfer(&s), nullptr);
        // A Start command is taken even when the start then fails.
        EXPECT_TRUE(capture->sendCaptureCommand(CaptureCommand::Start));
        capture->update(CaptureUpdateParams{}, &s);
        EXPECT_EQ(capture->getCaptureState(), CaptureState::Stopped);
    }
}

TEST_F(NetworkCaptureTest, RtspMjpegFromTheServerShowsThePicture) {
    const std::string dir = video::test::temp_dir("rtsp_capture");
    Child server({KAVO_TEST_RTSP_SERVER, "0",
                  "( videotestsrc is-live=true ! video/x-raw,width=320,height=240,format=I420,framerate=30/1 ! "
                  "jpegenc ! rtpjpegpay name=pay0 pt=26 )",
                  "digest", "viewer", "pa55word"},
                 dir + "/server.txt");
    ASSERT_TRUE(eventually([&] { return server.out().find('\n') != std::string::npos; })) << "server did not start";
    // The port follows five leading characters on the first line: a newline at index 10 gives
    // substr(5, 5), a five-digit port. Waiting for the newline above ensures that the number is
    // complete.
    const std::string port = server.out().substr(5, server.out().find('\n') - 5);

    Config::PanoramaVideoStream s = network_stream(Kind::rtsp, Config::NvdecCodec::m_j_p_e_g);
    s.typeData.video.capture.implData.rtsp.url = "127.0.0.1:" + port + "/test";
    s.typeData.video.capture.implData.rtsp.username = "viewer";
    s.typeData.video.capture.implData.rtsp.password = "pa55word";
    VideoCaptureRtsp capture(&engine, &s);
    EXPECT_STREQ(capture.getName(), "RTSP");
    ASSERT_TRUE(test::run_until_pictures(capture, s, 2)) << "no picture within 60 s";
    capture.update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);
    EXPECT_EQ(s.typeData.video.width, 320);
    EXPECT_EQ(s.typeData.video.height, 240);
    ImageTransferApi* transfer = capture.getImageTransfer(&s);
    ASSERT_NE(transfer, nullptr);
    const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(s.typeData.video.image_transfer, false));
    ASSERT_EQ(rgba.size(), 320u * 240u * 4u);
    // videotestsrc's first bar is white (grey 180 or more), its seventh blue.
    EXPECT_GT(rgba[(120 * 320 + 10) * 4 + 1], 150);
    // Seven bars across 320 pixels are about 45 wide, so x = 310 lies in the last one. Its blue
    // byte is at (38400 + 310) * 4 + 2 = 154842. The bounds are loose because JPEG and the colour
    // conversion shift the values.
    EXPECT_GT(rgba[(120 * 320 + 310) * 4 + 2], 150);
    // White would pass the blue bound too; the low red value tells the two apart.
    EXPECT_LT(rgba[(120 * 320 + 310) * 4 + 0], 100);
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Stop));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
}

} // namespace
} // namespace Kavo
