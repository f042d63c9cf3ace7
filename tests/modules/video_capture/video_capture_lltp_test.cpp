// The LLTP capture on loopback: a second network manager with the
// transport's sender sends H.264 access units (made by ffmpeg at test time)
// to the capture's receiver link; the decoded picture shows in the decoder
// transfer's texture on real GL and matches the source picture. Junk
// datagrams on the port are counted and dropped, and frames flow on after
// them; a stop closes the link (the port can be bound again); a viewport
// block reaches the metadata and the frame cache whole.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "capture_test_support.h"
#include "gl_test_env.h"
#include "lltp_loopback.h"
#include "modules/video_capture/video_capture_lltp.h"
#include "net/relay/loopback_port.h"
#include "net/relay/lossy_relay.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;
using Kind = Config::PanoramaVideoStreamCaptureVideoType;

constexpr i32 kWidth = 320;
constexpr i32 kHeight = 240;

// True while something holds the UDP port of 127.0.0.1 (binding it fails).
bool port_is_taken(u16 port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0;
    close(fd);
    return taken;
}

using test::await;

class LltpCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::render_thread_with_gl());
        host = new test::TestHost();
        test::BarsClip clip;
        ASSERT_TRUE(test::make_bars_clip("lltp_capture", &clip));
        units = std::move(clip.units);
        source = std::move(clip.rgba);
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }

    void SetUp() override {
        // A free port chosen by the system, released for the capture to bind.
        port = static_cast<u16>(net::relay::free_loopback_port(SOCK_DGRAM));
        ASSERT_NE(port, 0);
        stream = test::make_gstreamer_stream("", VideoCaptureFormat::yuv, 0, 0, true);
        stream.typeData.video.capture.impl = Kind::lltp;
        stream.typeData.video.capture.implData.lltp.lltp_receive_port = port;
        stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
        stream.typeData.video.image_transfer.color_format = ColorFormat::y_cb_cr_sd_reduced;
    }

    void connectSender() { ASSERT_TRUE(sender.connect(port)); }

    void sendUnit(size_t index) {
        std::vector<u8> frame = units[index % units.size()];
        frame.insert(frame.end(), trailer.begin(), trailer.end());
        sender.send(std::move(frame), true);
    }

    // Sends units [first, first + count), each once the previous one was delivered.
    bool sendPaced(VideoCaptureLltp& capture, size_t first, size_t count) {
        for (size_t i = first; i < first + count; ++i) {
            const u64 before = capture.getCounters().framesDelivered;
            sendUnit(i);
            if (!await([&] { return capture.getCounters().framesDelivered > before; }, 10.0)) {
                ADD_FAILURE() << "frame " << i << " was not delivered within 10 s";
                return false;
            }
        }
        return true;
    }

    // Sends units from first on (cycling through the clip, so that a keyframe
    // the decoder dropped while busy comes round again) and renders after each
    // until a decoded picture was uploaded. False after 60 s.
    bool sendUntilPicture(VideoCaptureLltp& capture, size_t first) {
        const r64 deadline = time_now_seconds() + 60.0;
        for (size_t i = first; time_now_seconds() < deadline; ++i) {
            if (!sendPaced(capture, i, 1)) {
                return false;
            }
            capture.update(CaptureUpdateParams{}, &stream);
            ImageTransferApi* transfer = capture.getImageTransfer(&stream);
            if (transfer == nullptr) {
                continue;
            }
            // Give the decode thread the time of a few frames for this unit.
            NewFrameSignal* signal = transfer->getNewFrameSignal();
            if (signal != nullptr) {
                std::unique_lock<std::mutex> lock(signal->mutex);
                signal->condition.wait_for(lock, std::chrono::milliseconds(100),
                                           [&] { return signal->count.load() > 0; });
            }
            if (transfer->swapTextures(stream.typeData.video.image_transfer, time_now_seconds())) {
                return true;
            }
        }
        return false;
    }

    // Mean absolute difference of the RGB channels, texture against source.
    static r64 mean_difference(const std::vector<u8>& rgba) {
        r64 sum = 0.0;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            for (size_t c = 0; c < 3; ++c) {
                sum += std::abs(static_cast<i32>(rgba[i + c]) - static_cast<i32>(source[i + c]));
            }
        }
        return sum / static_cast<r64>(rgba.size() / 4 * 3);
    }

    static test::TestHost* host;
    static std::vector<std::vector<u8>> units;
    static std::vector<u8> source;
    test::FakeCaptureEngine engine{host};
    Config::PanoramaVideoStream stream;
    u16 port = 0;
    std::vector<u8> trailer; // appended to every sent unit
    test::LoopbackLltpSender sender;
};

test::TestHost* LltpCaptureTest::host = nullptr;
std::vector<std::vector<u8>> LltpCaptureTest::units;
std::vector<u8> LltpCaptureTest::source;

VideoCaptureLltpOptions loopback_options() {
    VideoCaptureLltpOptions options;
    options.bindIp = "127.0.0.1";
    return options;
}

TEST_F(LltpCaptureTest, FramesFromTheSenderShowTheSourcePicture) {
    VideoCaptureLltp capture(&engine, &stream, loopback_options());
    EXPECT_STREQ(capture.getName(), "LLTP");
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
    capture.update(CaptureUpdateParams{}, &stream);
    ASSERT_EQ(capture.getCaptureState(), CaptureState::Running) << capture.getLastError();
    ASSERT_TRUE(await([&] { return port_is_taken(port); })) << "the receiver link did not bind within 30 s";
    connectSender();

    ASSERT_TRUE(sendPaced(capture, 0, 10));
    // The depayloader reports per sender and for the stream; the sender is the loopback address.
    ASSERT_TRUE(await([&] { return !capture.getReceiveStatistics(false).senders.empty(); }));
    const ReceiveStatistics stats = capture.getReceiveStatistics(false);
    EXPECT_EQ(stats.senders[0].key.address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(stats.senders[0].key.valid, 1);
    EXPECT_GT(stats.frames.back().received_bytes, 0) << "the stream's newest report";
    const PodVec<u64> addresses = capture.getSenderAddresses();
    ASSERT_EQ(addresses.len, 1);
    EXPECT_EQ(addresses[0], static_cast<u64>(htonl(INADDR_LOOPBACK)) | (u64{1} << 48));

    ASSERT_TRUE(sendUntilPicture(capture, 10)) << "no picture within 60 s";
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(stream.typeData.video.width, kWidth);
    EXPECT_EQ(stream.typeData.video.height, kHeight);
    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
    ASSERT_EQ(rgba.size(), source.size());
    // Chroma subsampling blurs the bar edges; the picture as a whole stays close.
    EXPECT_LT(mean_difference(rgba), 10.0);

    const LltpCaptureCounters counters = capture.getCounters();
    EXPECT_GE(counters.framesDelivered, 11u);
    EXPECT_EQ(counters.framesLost, 0u);
    EXPECT_EQ(counters.rejectedDatagrams, 0u);


    // A sender silent for longer than the links timeout (1 s) + 0.5 s leaves the next copy.
    ASSERT_TRUE(await([&] { return capture.getReceiveStatistics(false).senders.empty(); }))
        << "the silent sender stayed 30 s";
}

TEST_F(LltpCaptureTest, JunkDatagramsFromAStrangerNeverReachTheStreamAndFramesFlowOn) {
    VideoCaptureLltp capture(&engine, &stream, loopback_options());
    capture.update(CaptureUpdateParams{}, &stream);
    ASSERT_EQ(capture.getCaptureState(), CaptureState::Running) << capture.getLastError();
    ASSERT_TRUE(await([&] { return port_is_taken(port); })) << "the receiver link did not bind within 30 s";
    connectSender();
    ASSERT_TRUE(sendPaced(capture, 0, 5));

    // Random bytes marked as LLTP (the link layer's type byte is the last one),
    // including too short, header-sized and oversized datagrams, from another
    // address than the link's peer: the link drops them before reassembly.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    std::mt19937 rng(5);
    constexpr int kJunk = 60;
    for (int i = 0; i < kJunk; ++i) {
        std::vector<u8> junk(static_cast<size_t>(i % 3 == 0 ? 3 : i % 3 == 1 ? 40 : 1300));
        for (u8& b : junk) {
            b = static_cast<u8>(rng());
        }
        junk.back() = 0;
        ASSERT_EQ(sendto(fd, junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(junk.size()));
    }
    close(fd);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);

    // The stream carries on: the next GOP decodes and shows, and nothing of
    // the stranger's reached the depayloader.
    ASSERT_TRUE(sendUntilPicture(capture, 5)) << "no picture after the junk within 60 s";
    EXPECT_EQ(capture.getCounters().rejectedDatagrams, 0u);
    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    EXPECT_LT(mean_difference(test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false))),
              10.0);
    EXPECT_GE(capture.getCounters().framesDelivered, 6u);
    EXPECT_EQ(capture.getCounters().framesLost, 0u);
}

// A frame lost on the way leaves the frames after it without their
// reference: they are decoded but not shown until the next key frame (the
// clip has one every 5 frames), and the loss shows in the counters.
TEST_F(LltpCaptureTest, PicturesAfterALostFrameWaitForTheNextKeyFrame) {
    VideoCaptureLltp capture(&engine, &stream, loopback_options());
    capture.update(CaptureUpdateParams{}, &stream);
    ASSERT_EQ(capture.getCaptureState(), CaptureState::Running) << capture.getLastError();
    ASSERT_TRUE(await([&] { return port_is_taken(port); })) << "the receiver link did not bind within 30 s";
    net::relay::LossyRelay relay(port, net::relay::RelayOptions{});
    ASSERT_TRUE(relay.ok());
    ASSERT_TRUE(sender.connect(relay.port()));
    ASSERT_TRUE(sendUntilPicture(capture, 0)) << "no picture within 60 s";
    ASSERT_TRUE(sendPaced(capture, 5, 2)); // a key frame and the frame after it

    // Frame 7 (plain, no repair packets) is lost whole: never handed on. The
    // relay loses everything until it has lost as many bytes as the sender
    // sent of the frame, for the link's keep-alives may reach it before the
    // frame does on a busy machine.
    relay.set_loss(1.0, 0.0);
    const u64 sentBefore = sender.sent_bytes();
    const u64 droppedBefore = relay.dropped_bytes();
    sender.send(units[7], false);
    ASSERT_TRUE(await([&] { return sender.sent_bytes() >= sentBefore + units[7].size(); })) << "frame 7 was not sent";
    const u64 frameBytes = sender.sent_bytes() - sentBefore;
    ASSERT_TRUE(await([&] { return relay.dropped_bytes() >= droppedBefore + frameBytes; }))
        << "the relay did not lose frame 7";
    relay.set_loss(0.0, 0.0);
    const LltpCaptureCounters before = capture.getCounters();
    ASSERT_TRUE(sendPaced(capture, 8, 2));
    ASSERT_TRUE(await([&] { return capture.getCounters().picturesHeldBack >= before.picturesHeldBack + 2; }))
        << "the pictures of frames 8 and 9 were not held back: held back "
        << capture.getCounters().picturesHeldBack - before.picturesHeldBack;
    // The key frame shows again.
    ASSERT_TRUE(sendUntilPicture(capture, 10)) << "no picture after the key frame within 60 s";
    const LltpCaptureCounters after = capture.getCounters();
    EXPECT_EQ(after.picturesHeldBack - before.picturesHeldBack, 2u) << "frames 8 and 9 only";
    EXPECT_EQ(after.frameGaps, 1u);
    EXPECT_EQ(after.framesLost + after.framesUnseen, 1u) << "frame 7, lost or never seen";
    EXPECT_EQ(after.decoderDropped, 0u);
    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    EXPECT_LT(mean_difference(test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false))),
              10.0);
}

TEST_F(LltpCaptureTest, StopClosesTheLinkAndStartOpensItAgain) {
    VideoCaptureLltp capture(&engine, &stream, loopback_options());
    capture.update(CaptureUpdateParams{}, &stream);
    ASSERT_EQ(capture.getCaptureState(), CaptureState::Running);
    ASSERT_TRUE(await([&] { return port_is_taken(port); })) << "the receiver link did not bind within 30 s";

    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Stop));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
    EXPECT_EQ(capture.getImageTransfer(&stream), nullptr);
    EXPECT_EQ(capture.getSenderAddresses().len, 0);
    EXPECT_TRUE(await([&] { return !port_is_taken(port); })) << "the port stayed bound 30 s after the stop";
    EXPECT_FALSE(capture.sendCaptureCommand(CaptureCommand::Pause));
    EXPECT_FALSE(capture.sendCaptureCommand(CaptureCommand::None));

    // Start only requests; the next update starts and binds again.
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);
    connectSender();
    EXPECT_TRUE(await([&] { return port_is_taken(port); }));
    ASSERT_TRUE(sendPaced(capture, 0, 3));
}

TEST_F(LltpCaptureTest, BadSettingsLeaveTheCaptureStoppedWithTheReason) {
    struct Case {
        i32 port;
        const char* error;
    } cases[] = {{0, "LLTP receive port is not set"}, {70000, "LLTP receive port 70000 is out of range"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        stream.typeData.video.capture.implData.lltp.lltp_receive_port = c.port;
        VideoCaptureLltp capture(&engine, &stream, loopback_options());
        capture.update(CaptureUpdateParams{}, &stream);
        EXPECT_EQ(capture.getCaptureState(), CaptureState::Stopped);
        EXPECT_EQ(capture.getLastError(), c.error);
    }
    // A reorder depth beyond 16 bits (hand-edited file) is clamped, not fatal.
    stream.typeData.video.capture.implData.lltp.lltp_receive_port = port;
    stream.typeData.video.capture.implData.lltp.max_reorder_frames = 100000;
    VideoCaptureLltp capture(&engine, &stream, loopback_options());
    capture.update(CaptureUpdateParams{}, &stream);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running) << capture.getLastError();
}

struct CodedRecorder : RawRecorderThreadedApi {
    void pushFrame(const Frame&, i32, Option<std::vector<u8>>*) override {}
    void pushCodedData(Slice<const u8> bytes, i32 kind, i32 streamIndex) override {
        auto last = coded.lock();
        last->assign(bytes.begin(), bytes.end());
        kinds.store(kind * 1000 + streamIndex);
    }
    Mutex<std::vector<u8>> coded{"CodedRecorder::coded"};
    std::atomic<i32> kinds{-1};
};

TEST_F(LltpCaptureTest, ViewportBlockGoesToTheMetadataAndTheFrameCacheButNotTheDecoder) {
    // Two packed viewport entries, then the block's length and mark, then padding.
    for (u8 i = 0; i < 2; ++i) {
        PackedViewport v;
        v.streamIndex = static_cast<u8>(i + 1);
        v.region[2] = static_cast<i16>(100 * (i + 1));
        const u8* b = reinterpret_cast<const u8*>(&v);
        trailer.insert(trailer.end(), b, b + 18);
    }
    trailer.insert(trailer.end(), {36, 0, 0, 0, 0, 'V', 'J', 0, 0});
    stream.typeData.video.capture.implData.lltp.extract_sei_data = false;

    CodedRecorder recorder;
    VideoCaptureLltp capture(&engine, &stream, loopback_options());
    capture.setFrameCacheManager(std::make_shared<FrameCacheManager>(
        FrameCacheManager::createImpl(&recorder, std::make_unique<test::NoPluginCallbacks>())));
    capture.update(CaptureUpdateParams{}, &stream);
    ASSERT_EQ(capture.getCaptureState(), CaptureState::Running) << capture.getLastError();
    ASSERT_TRUE(await([&] { return port_is_taken(port); })) << "the receiver link did not bind within 30 s";
    connectSender();
    ASSERT_TRUE(sendUntilPicture(capture, 0)) << "no picture within 60 s";

    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    ASSERT_NE(transfer, nullptr);
    EXPECT_LT(mean_difference(test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false))),
              10.0);
    const OptionalFrameMetadata metadata = transfer->getLastUploadedMetadata();
    ASSERT_TRUE(metadata.has_value());
    ASSERT_EQ(metadata->packedViewports.size(), 2u);
    EXPECT_EQ(metadata->packedViewports[1].streamIndex, 2);
    EXPECT_EQ(metadata->packedViewports[1].region[2], 200);

    // The frame cache gets the frame as sent, block included. The receive
    // callback hands it to the cache after the decoder, so the picture may be
    // up before it is there.
    ASSERT_TRUE(await([&] { return !recorder.coded.copy().empty(); })) << "nothing reached the frame cache";
    const std::vector<u8> cached = recorder.coded.copy();
    ASSERT_GT(cached.size(), trailer.size());
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), cached.end() - static_cast<std::ptrdiff_t>(trailer.size())));
    EXPECT_EQ(recorder.kinds.load(), 0 * 1000 + stream.id) << "H.264 of the capture's stream";
}

} // namespace
} // namespace Kavo
