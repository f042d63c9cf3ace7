// The RTP receiver on loopback: real senders (GStreamer's payloaders) and
// hand-made packets; frames compared with what the sender encoded.
#include <gtest/gtest.h>

#include "net/video/depacketizer.h"
#include "net/video/rtp_receiver.h"
#include "video_test_support.h"

namespace video::test {
namespace {

[[maybe_unused]] const bool kLogRecorded = (LogRecorder::instance(), true);

struct Receiver {
    RtpReceiver* handle = rtp::receiver_new();
    Frames frames;
    ~Receiver() { rtp::receiver_free(handle); }
    std::uint16_t start(bool h264, std::uint16_t port = 0) {
        if (!rtp::receiver_start(handle, &Frames::callback, &frames, port, h264)) {
            return 0;
        }
        return rtp::receiver_local_port(handle);
    }
};

Bytes file_bytes(const std::string& path) {
    const std::string text = read_file(path);
    return Bytes(text.begin(), text.end());
}

// Every access unit of x264 reaches the callback whole: the NAL units of all
// frames equal those of the encoder's own output, in order. The payloader
// is set so that large slices travel as FU-A and parameter sets as STAP-A.
TEST(RtpReceiver, H264FromGstreamerArrivesWhole) {
    const std::string dir = temp_dir("rtp_h264");
    Receiver receiver;
    const std::uint16_t port = receiver.start(true);
    ASSERT_NE(port, 0);
    Child sender({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=40", "pattern=ball", "!",
                  "video/x-raw,width=320,height=240,framerate=30/1", "!", "x264enc", "tune=zerolatency",
                  "key-int-max=15", "bitrate=2000", "!", "video/x-h264,stream-format=byte-stream", "!", "tee",
                  "name=t", "t.", "!", "queue", "!", "filesink", "location=" + dir + "/sent.h264", "t.", "!", "queue",
                  "!", "rtph264pay", "mtu=400", "aggregate-mode=zero-latency", "!", "udpsink", "host=127.0.0.1",
                  "port=" + std::to_string(port), "sync=false"},
                 dir + "/sender.txt");
    ASSERT_TRUE(sender.started());
    ASSERT_EQ(sender.wait(60s), 0) << read_file(dir + "/sender.txt.err");
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 40; }))
        << "waited for 40 access units, got " << receiver.frames.count();
    rtp::receiver_stop(receiver.handle);

    std::vector<Bytes> received;
    for (const Bytes& frame : receiver.frames.copy()) {
        ASSERT_GE(frame.size(), 5u);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0, 0, 0, 1})) << "4-byte start code first";
        for (Bytes& nal : nal_units(frame)) {
            received.push_back(std::move(nal));
        }
    }
    const std::vector<Bytes> sent = nal_units(file_bytes(dir + "/sent.h264"));
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(received[i], sent[i]) << "NAL unit " << i;
    }
}

// Each received image decodes to exactly the pixels of the sender's own
// image dir/sent<i>.jpg.
void expect_sent_pictures(const std::vector<Bytes>& frames, const std::string& dir, int count) {
    ASSERT_GE(frames.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string ours = dir + "/ours" + std::to_string(i) + ".jpg";
        std::ofstream(ours, std::ios::binary)
            .write(reinterpret_cast<const char*>(frames[static_cast<std::size_t>(i)].data()),
                   static_cast<std::streamsize>(frames[static_cast<std::size_t>(i)].size()));
        for (const std::string& name : {ours, dir + "/sent" + std::to_string(i) + ".jpg"}) {
            Child decode({"ffmpeg", "-loglevel", "error", "-y", "-i", name, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                          name + ".yuv"},
                         name + ".log");
            ASSERT_EQ(decode.wait(60s), 0) << read_file(name + ".log.err");
        }
        const std::string a = read_file(ours + ".yuv");
        EXPECT_EQ(a.size(), 320u * 240u * 3u / 2u);
        EXPECT_TRUE(a == read_file(dir + "/sent" + std::to_string(i) + ".jpg.yuv")) << "picture " << i;
    }
}

// JPEG images rebuilt from RTP/JPEG decode to exactly the pixels of the
// encoder's own images.
TEST(RtpReceiver, JpegFromGstreamerDecodesToTheSentPictures) {
    const std::string dir = temp_dir("rtp_jpeg");
    Receiver receiver;
    const std::uint16_t port = receiver.start(false);
    ASSERT_NE(port, 0);
    Child sender({"gst-launch-1.0", "-q", "videotestsrc", "num-buffers=5", "!",
                  "video/x-raw,width=320,height=240,format=I420,framerate=30/1", "!", "jpegenc", "quality=80", "!",
                  "tee", "name=t", "t.", "!", "queue", "!", "multifilesink", "location=" + dir + "/sent%d.jpg", "t.",
                  "!", "queue", "!", "rtpjpegpay", "mtu=1000", "!", "udpsink", "host=127.0.0.1",
                  "port=" + std::to_string(port), "sync=false"},
                 dir + "/sender.txt");
    ASSERT_EQ(sender.wait(60s), 0) << read_file(dir + "/sender.txt.err");
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 5; })) << receiver.frames.count();
    expect_sent_pictures(receiver.frames.copy(), dir, 5);
}

// FFmpeg's RTP sender sends the one quantization table its encoder used for
// every component (64 bytes in-band, Q 255): the images decode as sent.
TEST(RtpReceiver, JpegFromFfmpegWithOneTableDecodesToTheSentPictures) {
    const std::string dir = temp_dir("rtp_jpeg_ffmpeg");
    Receiver receiver;
    const std::uint16_t port = receiver.start(false);
    ASSERT_NE(port, 0);
    const int before = LogRecorder::instance().count("Failed to push to depacketizer: ");
    Child sender({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-frames:v",
                  "5", "-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-huffman", "default", "-map", "0:v", "-f", "tee",
                  "[f=rtp]rtp://127.0.0.1:" + std::to_string(port) + "|[f=image2:start_number=0]" + dir +
                      "/sent%d.jpg"},
                 dir + "/sender.txt");
    ASSERT_EQ(sender.wait(60s), 0) << read_file(dir + "/sender.txt.err");
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 5; })) << receiver.frames.count();
    EXPECT_EQ(LogRecorder::instance().count("Failed to push to depacketizer: "), before);
    expect_sent_pictures(receiver.frames.copy(), dir, 5);
}

// Hand-made packets: a sender restarting with a new SSRC flows again after
// one dropped packet; garbage in between is dropped without harm.
TEST(RtpReceiver, NewSsrcAndGarbageDoNotStopTheStream) {
    Receiver receiver;
    const std::uint16_t port = receiver.start(true);
    ASSERT_NE(port, 0);
    const Bytes idr = {0x65, 1, 2, 3};
    send_udp(port, rtp_packet(1, 3000, 0x1111, true, idr));
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() == 1; }));
    for (const Bytes& garbage : {Bytes{}, Bytes{0x80}, Bytes(11, 0x80), Bytes{0x40, 96, 0, 2, 0, 0, 0, 0, 0, 0, 0x11, 0x11},
                                 Bytes{0x8f, 96, 0, 2, 0, 0, 0, 0, 0, 0, 0x11, 0x11}, Bytes(2000, 0xff)}) {
        send_udp(port, garbage);
    }
    send_udp(port, rtp_packet(100, 9000, 0x2222, true, idr)); // new source: dropped, parser reset
    send_udp(port, rtp_packet(101, 12000, 0x2222, true, idr));
    ASSERT_TRUE(eventually([&] { return receiver.frames.count() >= 2; }));
    EXPECT_EQ(receiver.frames.copy().back(), (Bytes{0, 0, 0, 1, 0x65, 1, 2, 3}));
    EXPECT_GE(LogRecorder::instance().count("Failed to parse packet as RTP: "), 1);
}

TEST(RtpReceiver, StartStopAndPortRules) {
    LogRecorder::instance();
    Receiver idle;
    rtp::receiver_stop(idle.handle); // harmless on an empty slot
    EXPECT_FALSE(rtp::receiver_is_running(idle.handle));

    Receiver receiver;
    const std::uint16_t port = receiver.start(true);
    ASSERT_NE(port, 0);
    EXPECT_TRUE(rtp::receiver_is_running(receiver.handle));
    // The same port again: the new socket cannot bind; the old receiver runs on.
    EXPECT_FALSE(rtp::receiver_start(receiver.handle, &Frames::callback, &receiver.frames, port, true));
    EXPECT_GE(LogRecorder::instance().count("Failed to init RTP receiver: "), 1);
    EXPECT_TRUE(rtp::receiver_is_running(receiver.handle));
    send_udp(port, rtp_packet(1, 1, 7, true, {0x41, 9}));
    EXPECT_TRUE(eventually([&] { return receiver.frames.count() == 1; })) << "the old receiver still delivers";

    // A free port: the old receiver is replaced.
    const std::uint16_t second = receiver.start(true);
    ASSERT_NE(second, 0);
    EXPECT_NE(second, port);
    // Stop on a silent port returns once the waker ends the wait.
    rtp::receiver_stop(receiver.handle);
    EXPECT_FALSE(rtp::receiver_is_running(receiver.handle));
}

// Depacketiser cases that need exact packets: STAP-A splitting, FU-A with a
// lost middle, malformed aggregates.
TEST(H264Depacketizer, AggregatesFragmentsAndLoss) {
    struct Case {
        const char* name;
        std::vector<std::pair<Bytes, bool>> payloads; // payload, marker; sequence numbers from 1
        std::vector<std::uint16_t> skip;              // sequence numbers left out
        std::vector<Bytes> frames;
        int errors;
    };
    const Bytes sc = {0, 0, 0, 1};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"stap-a", {{{0x18, 0, 2, 0x67, 1, 0, 1, 0x68}, false}, {{0x65, 7}, true}}, {}, {cat({sc, {0x67, 1}, sc, {0x68}, sc, {0x65, 7}})}, 0},
        {"fu-a", {{{0x7c, 0x85, 1}, false}, {{0x7c, 0x05, 2}, false}, {{0x7c, 0x45, 3}, true}}, {}, {cat({sc, {0x65, 1, 2, 3}})}, 0},
        {"fu-a lost middle", {{{0x41, 5}, false}, {{0x7c, 0x85, 1}, false}, {{0x7c, 0x05, 2}, false}, {{0x7c, 0x45, 3}, true}}, {3}, {cat({sc, {0x41, 5}})}, 1},
        {"truncated stap-a", {{{0x18, 0, 9, 0x67}, true}}, {}, {}, 1},
        {"empty and unsupported", {{{}, false}, {{0x19, 1}, false}, {{0x41}, true}}, {}, {cat({sc, {0x41}})}, 2},
    };
    for (const Case& c : cases) {
        std::unique_ptr<rtp::Depacketizer> depay = rtp::make_depacketizer("h264");
        std::vector<Bytes> frames;
        int errors = 0;
        std::uint16_t seq = 1;
        for (const auto& [payload, marker] : c.payloads) {
            const std::uint16_t s = seq++;
            if (std::find(c.skip.begin(), c.skip.end(), s) != c.skip.end()) {
                continue;
            }
            rtp::Packet packet;
            packet.sequence = s;
            packet.timestamp = 100;
            packet.marker = marker;
            packet.payload = payload;
            errors += depay->push(packet) != nullptr ? 1 : 0;
            while (auto frame = depay->pull()) {
                frames.emplace_back(frame->begin(), frame->end());
            }
        }
        EXPECT_EQ(frames, c.frames) << c.name;
        EXPECT_EQ(errors, c.errors) << c.name;
    }
}

} // namespace
} // namespace video::test
