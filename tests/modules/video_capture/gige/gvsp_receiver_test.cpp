// GVSP frame assembly: datagrams of a fake camera's stream, fed to the receive
// callback directly (table cases) and over a real loopback socket into an
// image transfer.
#include "modules/video_capture/gige/gvsp_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "network/threaded_udp_interface.h"
#include "sync/image_transfer_api.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using Bytes = std::vector<u8>;

void put_u16(Bytes& d, std::size_t at, u16 v) {
    d[at] = static_cast<u8>(v >> 8);
    d[at + 1] = static_cast<u8>(v);
}
void put_u32(Bytes& d, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) {
        d[at + i] = static_cast<u8>(v >> (24 - 8 * i));
    }
}

// GVSP datagrams as a camera sends them, standard or extended headers.
struct GvspSender {
    bool extended = false;

    Bytes header(u8 format, u32 block, u32 packet, std::size_t body) const {
        const std::size_t h = extended ? kGvspExtendedHeaderBytes : kGvspHeaderBytes;
        Bytes d(h + body, 0);
        d[4] = static_cast<u8>(format | (extended ? 0x80 : 0));
        if (extended) {
            put_u32(d, 12, block);
            put_u32(d, 16, packet);
        } else {
            put_u16(d, 2, static_cast<u16>(block));
            d[5] = static_cast<u8>(packet >> 16);
            d[6] = static_cast<u8>(packet >> 8);
            d[7] = static_cast<u8>(packet);
        }
        return d;
    }
    Bytes leader(u32 block, u32 width, u32 height, u16 payloadType = kGvspPayloadTypeImage) const {
        Bytes d = header(kGvspFormatLeader, block, 0, kGvspLeaderBytes);
        const std::size_t h = d.size() - kGvspLeaderBytes;
        put_u16(d, h + 2, payloadType);
        put_u32(d, h + 16, width);
        put_u32(d, h + 20, height);
        return d;
    }
    Bytes payload(u32 block, u32 packet, const u8* bytes, std::size_t n) const {
        Bytes d = header(kGvspFormatPayload, block, packet, n);
        std::memcpy(d.data() + d.size() - n, bytes, n);
        return d;
    }
    // Every packet of one frame, packetBytes of image each (the last shorter).
    std::vector<Bytes> frame(u32 block, const Bytes& image, std::size_t packetBytes) const {
        std::vector<Bytes> out;
        u32 packet = 1;
        for (std::size_t at = 0; at < image.size(); at += packetBytes, ++packet) {
            out.push_back(payload(block, packet, image.data() + at, std::min(packetBytes, image.size() - at)));
        }
        return out;
    }
};

Bytes pattern(std::size_t n, u8 seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<u8>(i * 7 + seed);
    }
    return b;
}

struct Receiver {
    GvspSharedData shared;
    GvspReceiveState state{&shared};

    Receiver() { shared.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8); }
    void feed(const Bytes& d, const char* from = "192.0.2.5") {
        gvsp_receive(&state, d.data(), static_cast<u32>(d.size()), from, 20202);
    }
    void feed(const std::vector<Bytes>& ds) {
        for (const Bytes& d : ds) {
            feed(d);
        }
    }
    GvspFrameStats stats() { return GvspFrameStats(*shared.stats.lock()); }
    r32 lastFill() {
        auto s = shared.stats.lock();
        return s->fillRatios.data[(s->fillRatios.head + s->fillRatios.len - 1) % s->fillRatios.capacity];
    }
    const Bytes& ready() { return shared.readyBuffer->data; }
};

TEST(GvspReceiver, StandardAndExtendedHeadersGiveTheSameFrame) {
    const Bytes image = pattern(64 * 16, 3);
    for (bool extended : {false, true}) {
        GvspSender camera{extended};
        Receiver r;
        r.feed(camera.leader(extended ? 0x00010003 : 3, 64, 16));
        r.feed(camera.frame(extended ? 0x00010003 : 3, image, 100));
        EXPECT_TRUE(r.shared.frameReady) << extended;
        EXPECT_EQ(r.ready(), image) << extended;
        EXPECT_EQ(r.state.currentBlockId, 4) << "the extended block id is taken modulo 65536";
        EXPECT_EQ(r.stats().issuedFrames, 1);
        EXPECT_EQ(r.stats().incompleteFrames, 0);
    }
}

TEST(GvspReceiver, LeadersResizeOnlyOnANewSizeAndRefuseHugeFrames) {
    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 32, 8, /*payloadType=*/2));
    EXPECT_EQ(r.shared.width, 0) << "a leader of another payload type changes nothing";
    r.feed(camera.leader(1, 32, 8));
    EXPECT_EQ(r.state.bufferA.frameBytes, 256);
    const Bytes part = pattern(100, 1);
    r.feed(camera.payload(1, 1, part.data(), part.size()));
    r.feed(camera.leader(2, 32, 8));
    EXPECT_EQ(r.state.fillingBuffer->receivedPackets, 1) << "the same size keeps the counters";
    r.feed(camera.leader(2, 40000, 40000)); // 1.6 GB of mono8
    EXPECT_EQ(r.shared.width, 32) << "a frame over 1 GiB is refused";
    EXPECT_EQ(r.state.bufferA.frameBytes, 256);
    r.feed(camera.leader(2, 0x80000000u, 1));
    EXPECT_EQ(r.shared.width, 32) << "a width of 2^31 does not fit";
    r.feed(camera.leader(2, 16, 4));
    EXPECT_EQ(r.state.bufferB.frameBytes, 64);
    EXPECT_EQ(r.state.fillingBuffer->receivedPackets, 0) << "a new size resets the counters";
}

// A leader is a claim: frames beyond a margin over the stream's configured
// picture are refused, and an accepted one grows no buffer until its packets
// come (one forged leader of 32768 x 32768 once zero-filled 2 GiB).
TEST(GvspReceiver, ALeaderClaimsNoMemoryAndNothingBeyondTheConfiguredPicture) {
    EXPECT_EQ(gvsp_frame_bytes_limit(VideoCaptureFormat::mono8, 0, 0), kGvspUnconfiguredFrameBytes);
    EXPECT_EQ(gvsp_frame_bytes_limit(VideoCaptureFormat::mono8, 8192, 8192), i64{256} << 20);
    EXPECT_EQ(gvsp_frame_bytes_limit(VideoCaptureFormat::mono8, 30000, 30000), kGvspMaxFrameBytes);
    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 32768, 32768)); // exactly 1 GiB of mono8, nothing configured
    EXPECT_EQ(r.shared.width, 0) << "over the unconfigured bound";
    EXPECT_EQ(r.state.bufferA.frameBytes, 0);

    r.shared.frameBytesLimit = gvsp_frame_bytes_limit(VideoCaptureFormat::mono8, 8192, 8192);
    r.feed(camera.leader(1, 16384, 16384)); // 256 MiB: within 4 x 64 MiB
    EXPECT_EQ(r.shared.width, 16384);
    EXPECT_EQ(r.state.bufferA.frameBytes, i64{256} << 20);
    EXPECT_TRUE(r.state.bufferA.data.empty()) << "no memory for a claim";
    EXPECT_TRUE(r.state.bufferB.data.empty());
    const Bytes part = pattern(1000, 2);
    r.feed(camera.payload(1, 3, part.data(), part.size()));
    EXPECT_EQ(r.state.fillingBuffer->data.size(), 3000u) << "grown to the packet placed";
    EXPECT_TRUE(std::equal(part.begin(), part.end(), r.state.fillingBuffer->data.begin() + 2000));
    r.feed(camera.leader(2, 20000, 20000)); // 400 MB: more than 4 x the configured 64 MiB
    EXPECT_EQ(r.shared.width, 16384);
}

TEST(GvspReceiver, AnIncompleteBlockIsIssuedOrDroppedByItsFillRatio) {
    struct Case {
        r32 acceptable;
        bool issued;
    };
    for (const Case c : {Case{0.7f, true}, Case{0.71f, false}}) {
        GvspSender camera;
        Receiver r;
        r.shared.completionSettings.lock()->acceptable_issue_ratio = c.acceptable;
        r.feed(camera.leader(1, 100, 10));
        std::vector<Bytes> packets = camera.frame(5, pattern(1000, 0), 100); // 10 packets
        packets.resize(7);
        r.feed(packets);
        const Bytes next = pattern(100, 9);
        r.feed(camera.payload(6, 1, next.data(), next.size()));
        const GvspFrameStats s = r.stats();
        EXPECT_EQ(s.issuedFrames, c.issued ? 1 : 0) << c.acceptable;
        EXPECT_EQ(s.incompleteFrames, c.issued ? 1 : 0) << c.acceptable;
        EXPECT_EQ(s.droppedFrames, c.issued ? 0 : 1) << c.acceptable;
        EXPECT_FLOAT_EQ(r.lastFill(), c.issued ? 0.7f : 0.0f) << c.acceptable;
        EXPECT_EQ(r.state.currentBlockId, 6);
    }
}

TEST(GvspReceiver, ADuplicateNeverStandsInForALostPacket) {
    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 100, 10));
    std::vector<Bytes> packets = camera.frame(1, pattern(1000, 0), 100); // 10 packets
    const Bytes lost = packets[4];
    packets[4] = packets[3]; // packet 5 lost, packet 4 twice
    r.feed(packets);
    EXPECT_FALSE(r.shared.frameReady) << "nine packets and a duplicate are not ten";
    EXPECT_EQ(r.state.fillingBuffer->receivedPackets, 9);
    r.feed(lost);
    EXPECT_TRUE(r.shared.frameReady) << "the late packet completes the block";
    EXPECT_EQ(r.ready(), pattern(1000, 0));
    EXPECT_EQ(r.stats().incompleteFrames, 0);
}

TEST(GvspReceiver, LatePacketsAreIgnoredAndBlockIdsWrap) {
    EXPECT_TRUE(is_newer_u16(0, 65535));
    EXPECT_TRUE(is_newer_u16(5, 4));
    EXPECT_FALSE(is_newer_u16(4, 5));
    EXPECT_FALSE(is_newer_u16(7, 7));

    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 100, 2));
    const Bytes bytes = pattern(100, 4);
    r.feed(camera.payload(65535, 1, bytes.data(), 100));
    r.feed(camera.payload(65534, 2, bytes.data(), 100)); // an older block
    EXPECT_EQ(r.state.fillingBuffer->receivedPackets, 1);
    r.feed(camera.payload(0, 1, bytes.data(), 100)); // 0 follows 65535
    EXPECT_EQ(r.state.currentBlockId, 0);
    EXPECT_EQ(r.stats().droppedFrames, 1) << "half a frame is below 0.7";
}

// A block far from the current one is no block the camera could send next:
// one such datagram (forged, or a stray) does not move the frontier, and the
// stream's next blocks are whole pictures; packets of consecutive far blocks
// in a row (a camera whose block ids started again) are a resync.
TEST(GvspReceiver, ABlockFarAheadIsAResyncNotTheNewFrontier) {
    GvspSender camera;
    Receiver r;
    const Bytes image = pattern(100 * 2, 5);
    r.feed(camera.leader(10, 100, 2));
    r.feed(camera.frame(10, image, 100));
    ASSERT_EQ(r.stats().issuedFrames, 1);
    for (const i32 offset : {30000, kGvspBlockWindow + 1, -kGvspBlockWindow - 1}) {
        const i32 issued = r.stats().issuedFrames;
        const u16 far = static_cast<u16>(r.state.currentBlockId + offset);
        r.feed(camera.payload(far, 1, image.data(), 100));
        const u16 next = r.state.currentBlockId;
        r.feed(camera.frame(next, image, 100));
        EXPECT_EQ(r.stats().issuedFrames, issued + 1) << far;
        EXPECT_EQ(r.stats().incompleteFrames, 0) << far;
        EXPECT_EQ(r.stats().droppedFrames, 0) << far;
    }
    // Blocks lost within the window: the next block is the stream's.
    r.feed(camera.frame(static_cast<u16>(r.state.currentBlockId + kGvspBlockWindow), image, 100));
    EXPECT_EQ(r.stats().incompleteFrames, 0);
    EXPECT_EQ(r.state.resyncs, 0u);
    // The camera starts its block ids again at 1: after kGvspResyncPackets
    // packets the stream follows it.
    const i32 issued = r.stats().issuedFrames;
    r.feed(camera.frame(1, image, 100));
    r.feed(camera.frame(2, image, 100));
    EXPECT_EQ(r.state.resyncs, 1u);
    EXPECT_EQ(r.stats().issuedFrames, issued + 1) << "the first frame lost packets to the resync; the second is whole";
    EXPECT_EQ(r.state.currentBlockId, 3);
}

// Forged datagrams in a row that do not continue one another (one far block
// three times, far blocks apart, a far block's packets out of turn)
// never move the stream: its next block is a whole picture each time.
TEST(GvspReceiver, FarDatagramsThatDoNotContinueOneAnotherAreNoResync) {
    GvspSender camera;
    Receiver r;
    const Bytes image = pattern(100 * 2, 5);
    r.feed(camera.leader(10, 100, 2));
    r.feed(camera.frame(10, image, 100));
    ASSERT_EQ(r.stats().issuedFrames, 1);
    struct Forged {
        const char* name;
        std::vector<std::pair<i32, u32>> packets; // (block offset from the current one, packet id)
    };
    const Forged cases[] = {
        {"one block three times", {{30000, 1}, {30000, 1}, {30000, 1}}},
        {"blocks within reach of one another", {{30000, 1}, {30010, 1}, {30020, 1}}},
        {"packets out of turn", {{30000, 2}, {30000, 1}, {30000, 3}}},
    };
    for (const Forged& c : cases) {
        const i32 issued = r.stats().issuedFrames;
        const u16 current = r.state.currentBlockId;
        for (const auto& [offset, packet] : c.packets) {
            r.feed(camera.payload(static_cast<u16>(current + offset), packet, image.data(), 100));
        }
        EXPECT_EQ(r.state.currentBlockId, current) << c.name;
        EXPECT_EQ(r.state.resyncs, 0u) << c.name;
        r.feed(camera.frame(static_cast<u16>(current + 1), image, 100));
        EXPECT_EQ(r.stats().issuedFrames, issued + 1) << c.name;
        EXPECT_EQ(r.stats().incompleteFrames, 0) << c.name;
    }
}

TEST(GvspReceiver, PlacementPastTheBufferIsCountedNotCopiedAndAShortFirstPacketIsPlacedRight) {
    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 250, 1));
    const Bytes image = pattern(250, 5);
    // A first frame teaches the payload size (100).
    r.feed(camera.frame(1, image, 100));
    ASSERT_EQ(r.stats().issuedFrames, 1);
    // Next frame: its short last packet arrives first.
    std::vector<Bytes> packets = camera.frame(2, image, 100);
    r.feed(packets[2]);
    r.feed(packets[0]);
    r.feed(packets[1]);
    ASSERT_EQ(r.stats().issuedFrames, 2);
    EXPECT_EQ(r.ready(), image) << "the last packet was placed at 200, not at 2 x 50";
    // A packet whose place ends past the buffer is neither copied nor counted.
    Receiver s;
    s.feed(camera.leader(1, 250, 1));
    const Bytes big = pattern(100, 6);
    s.feed(camera.payload(3, 4, big.data(), big.size()));
    EXPECT_EQ(s.state.fillingBuffer->receivedPackets, 0);
    EXPECT_TRUE(s.state.bufferA.data.empty()) << "nothing copied";
}

// The packet size changes between acquisitions (the operator lowers or
// raises it while stopped): the next blocks come with another payload size
// than the one learned. Every issued picture is either byte-exact and
// counted complete, or counted incomplete; none is complete and wrong.
TEST(GvspReceiver, AnotherPacketSizeAfterARestartOfTheStreamIsLearnedPerBlock) {
    struct Case {
        const char* name;
        std::size_t before;
        std::size_t after;
        std::vector<std::size_t> order; // packet indices of the first block after the change, as they come
        bool whole;                     // that block must be issued complete
    };
    const std::vector<Case> cases = {
        {"smaller", 100, 60, {}, true},
        {"larger", 60, 100, {}, true},
        {"smaller, first packet lost",
         100,
         60,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         false},
        // The short last packet fits no size known yet: it is given up, never misplaced.
        {"smaller, short last packet first",
         100,
         60,
         {16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         false},
        {"larger, short last packet first", 60, 90, {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GvspSender camera;
        Receiver r;
        r.shared.completionSettings.lock()->acceptable_issue_ratio = 0.0f; // issue whatever came
        r.shared.completionSettings.lock()->clear_buffers_to_black = true;
        r.feed(camera.leader(1, 1000, 1));
        for (u32 block = 1; block <= 3; ++block) {
            r.feed(camera.frame(block, pattern(1000, static_cast<u8>(block)), c.before));
        }
        ASSERT_EQ(r.stats().issuedFrames, 3);
        ASSERT_EQ(r.stats().incompleteFrames, 0);

        const std::vector<Bytes> packets = camera.frame(4, pattern(1000, 4), c.after);
        if (c.order.empty()) {
            r.feed(packets);
        } else {
            for (std::size_t i : c.order) {
                r.feed(packets[i]);
            }
        }
        r.feed(camera.frame(5, pattern(1000, 5), c.after)); // ends block 4 if it is still open
        const GvspFrameStats s = r.stats();
        EXPECT_EQ(s.issuedFrames, 5);
        EXPECT_EQ(s.incompleteFrames, c.whole ? 0 : 1);
        EXPECT_EQ(r.ready(), pattern(1000, 5)) << "the block after the change is whole and in place";
    }
}

TEST(GvspReceiver, MalformedAndForeignDatagramsChangeNothing) {
    GvspSender camera;
    Receiver r;
    r.state.cameraAddress = "192.0.2.5";
    r.feed(camera.leader(1, 10, 10));
    const Bytes image = pattern(100, 2);
    const Bytes good = camera.payload(1, 1, image.data(), image.size());
    gvsp_receive(&r.state, good.data(), static_cast<u32>(good.size()), "192.0.2.66", 20202);
    EXPECT_EQ(r.state.fillingBuffer->receivedPackets, 0) << "a datagram from another host";
    GvspSender extended{true};
    Bytes hugeId = extended.payload(1, 0x80000000u, image.data(), image.size());
    Bytes shortExtended = extended.payload(1, 1, image.data(), 0);
    shortExtended.resize(19);
    Bytes unknownFormat = camera.header(9, 1, 1, 4);
    Bytes shortLeader = camera.leader(1, 99, 99);
    shortLeader.resize(kGvspHeaderBytes + 35);
    Bytes shortTrailer = camera.header(kGvspFormatTrailer, 1, 1, 7);
    for (const Bytes& d : {hugeId, shortExtended, unknownFormat, shortLeader, shortTrailer, Bytes(7, 0xFF)}) {
        r.feed(d);
    }
    EXPECT_EQ(r.shared.width, 10);
    EXPECT_EQ(r.state.fillingBuffer->receivedPackets, 0);
    r.feed(good);
    EXPECT_TRUE(r.shared.frameReady);
}

// A sender that repeats malformed datagrams at line rate gets about one log
// line a second per kind, not one per datagram.
TEST(GvspReceiver, MalformedDatagramFloodsAreLoggedAtALimitedRate) {
    test::LogLines log;
    GvspSender camera;
    GvspSender extended{true};
    Receiver r;
    const Bytes image = pattern(16, 2);
    Bytes shortExtended = extended.payload(1, 1, image.data(), 0);
    shortExtended.resize(19);
    Bytes shortLeader = camera.leader(1, 99, 99);
    shortLeader.resize(kGvspHeaderBytes + 35);
    const std::vector<Bytes> kinds = {shortExtended,
                                      extended.payload(1, 0x80000000u, image.data(), image.size()),
                                      shortLeader,
                                      camera.leader(1, 4, 4, 2),
                                      camera.leader(1, 40000, 40000),
                                      camera.header(kGvspFormatTrailer, 1, 1, 7),
                                      camera.header(9, 1, 1, 4)};
    const int rounds = 2000;
    for (int i = 0; i < rounds; ++i) {
        for (const Bytes& d : kinds) {
            r.feed(d);
        }
    }
    // Within a second of the first line each kind logs once; a machine slow
    // enough to need many seconds for this loop would add one line a second.
    EXPECT_GE(log.count("Packet too small for extended header"), 1);
    for (const char* line :
         {"Packet too small for extended header", "Refused GVSP packet id",
          "Unexpectedly small leader packet size", "Unexpected leader payload type", "Refused leader of a",
          "Unexpectedly small trailer packet size", "Unexpected GVSP packet format"}) {
        EXPECT_GE(log.count(line), 1) << line;
        EXPECT_LT(log.count(line), 60) << line << " logged per datagram";
    }
}

TEST(GvspReceiver, PacketHistoryKeepsFiftyBlocks) {
    GvspSender camera;
    Receiver r;
    r.shared.framePacketCounts.lock()->active = true;
    r.feed(camera.leader(1, 100000, 1));
    const Bytes b = pattern(10, 1);
    for (u32 p = 1; p <= 50; ++p) {
        r.feed(camera.payload(1, p, b.data(), b.size()));
    }
    EXPECT_EQ(r.shared.framePacketCounts.lock()->blocks.size(), 50u) << "each first packet has an entry";
    r.feed(camera.payload(1, 51, b.data(), b.size()));
    {
        auto h = r.shared.framePacketCounts.lock();
        ASSERT_EQ(h->blocks.size(), 50u);
        EXPECT_EQ(h->blocks[0].counts.size(), 51u) << "counted in the first entry of its block";
        EXPECT_EQ(h->blocks[0].counts[50], 1);
    }
    r.feed(camera.payload(2, 1, b.data(), b.size()));
    EXPECT_EQ(r.shared.framePacketCounts.lock()->blocks.size(), 51u);
    r.feed(camera.payload(2, 2, b.data(), b.size()));
    auto h = r.shared.framePacketCounts.lock();
    EXPECT_EQ(h->blocks.size(), 50u) << "the oldest entry left";
    EXPECT_EQ(h->blocks.back().blockId, 2);
    EXPECT_EQ(h->blocks.back().counts.size(), 2u) << "block 2's entry was found and counted";
}

// One slot of the stream's size; keeps the last picture.
class FakeTransfer : public ImageTransferThreadedApi {
public:
    FakeTransfer(i32 w, i32 h) : bytes(static_cast<std::size_t>(w) * h) {
        const i32 sizes[3] = {w * h, 0, 0};
        const i32 strides[3] = {w, 0, 0};
        u8* const planes[3] = {bytes.data(), nullptr, nullptr};
        slot = frame_new_from_external_data(VideoCaptureFormat::mono8, w, h, sizes, strides, planes);
    }
    VideoCaptureFormat getFormat() override { return VideoCaptureFormat::mono8; }
    void requestFrameSize(Vec2i) override {}
    Frame* acquireFrame() override { return &slot; }
    bool analyseFrame(const Frame&) override { return true; }
    void commitFrame(OptionalFrameMetadata) override { ++commits; }

    Bytes bytes;
    Frame slot;
    std::atomic<i32> commits{0};
};

// What an issued block holds: every byte of a picture counted complete is the
// camera's, whatever order its packets and sizes came in.
TEST(GvspCapture, APictureCountedCompleteHoldsEveryByteOfTheBlock) {
    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 1000, 1));
    GvspCaptureThreadData thread;
    thread.shared = &r.shared;
    thread.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
    *thread.formatChangeRequest.lock() = {false, 1000, 1, -1};
    FakeTransfer transfer(1000, 1);
    const std::size_t sizes[] = {1364 / 4, 964 / 4, 1364 / 4, 964 / 4};
    for (u32 block = 1; block <= 4; ++block) {
        r.feed(camera.frame(block, pattern(1000, static_cast<u8>(block)), sizes[block - 1]));
        ASSERT_TRUE(gvsp_take_frame(
            thread, [&] { return &transfer; }, 0))
            << block;
        EXPECT_EQ(transfer.bytes, pattern(1000, static_cast<u8>(block))) << block;
    }
    EXPECT_EQ(r.stats().incompleteFrames, 0);
}

// The capture thread is away (copying the previous picture) when the next
// block completes, or falls a whole block behind: the issued picture is still
// delivered, and a buffer coming back unread starts empty.
TEST(GvspCapture, APictureIssuedWhileTheCaptureThreadIsAwayIsDelivered) {
    GvspSender camera;
    Receiver r;
    r.feed(camera.leader(1, 100, 10));
    GvspCaptureThreadData thread;
    thread.shared = &r.shared;
    thread.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
    *thread.formatChangeRequest.lock() = {false, 100, 10, -1};
    FakeTransfer transfer(100, 10);

    r.feed(camera.frame(1, pattern(1000, 1), 100)); // issued before anyone waits
    ASSERT_TRUE(gvsp_take_frame(thread, [&] { return &transfer; }, 0));
    EXPECT_EQ(transfer.bytes, pattern(1000, 1));

    r.feed(camera.frame(2, pattern(1000, 2), 100));
    r.feed(camera.frame(3, pattern(1000, 3), 100)); // block 2 never taken
    const Bytes first = pattern(100, 4);
    r.feed(camera.payload(4, 1, first.data(), first.size()));
    EXPECT_EQ(r.stats().issuedFrames, 3) << "block 4 is not issued on its first packet";
    ASSERT_TRUE(gvsp_take_frame(thread, [&] { return &transfer; }, 0));
    EXPECT_EQ(transfer.bytes, pattern(1000, 3)) << "the newest picture";
    EXPECT_FALSE(gvsp_take_frame(thread, [&] { return &transfer; }, 0)) << "nothing more was issued";
}

// A picture issued with packets missing: with "clear buffers" its missing
// places are black, never what an earlier frame left in the same buffer;
// without, they keep the older bytes. The next whole picture is the camera's
// throughout either way.
TEST(GvspCapture, AnIncompletePictureIsBlackWhereItsPacketsAreMissing) {
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clear buffers" : "keep buffers");
        GvspSender camera;
        Receiver r;
        r.shared.completionSettings.lock()->acceptable_issue_ratio = 0.0f;
        r.shared.completionSettings.lock()->clear_buffers_to_black = clear;
        r.feed(camera.leader(1, 100, 10));
        GvspCaptureThreadData thread;
        thread.shared = &r.shared;
        thread.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
        *thread.formatChangeRequest.lock() = {false, 100, 10, -1};
        FakeTransfer transfer(100, 10);
        for (u32 block = 1; block <= 2; ++block) { // both buffers hold a whole picture
            r.feed(camera.frame(block, pattern(1000, static_cast<u8>(block)), 100));
            ASSERT_TRUE(gvsp_take_frame(thread, [&] { return &transfer; }, 0));
        }
        // Block 3 in block 1's buffer, without its third and its last packet;
        // block 4's first packet ends it.
        const std::vector<Bytes> packets = camera.frame(3, pattern(1000, 3), 100);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (i != 2 && i != 9) {
                r.feed(packets[i]);
            }
        }
        const std::vector<Bytes> next = camera.frame(4, pattern(1000, 4), 100);
        r.feed(next[0]);
        ASSERT_EQ(r.stats().incompleteFrames, 1);
        ASSERT_TRUE(gvsp_take_frame(thread, [&] { return &transfer; }, 0));
        Bytes expected = pattern(1000, 3);
        const Bytes older = pattern(1000, 1);
        for (const std::size_t missing : {200u, 900u}) {
            for (std::size_t i = missing; i < missing + 100; ++i) {
                expected[i] = clear ? 0 : older[i];
            }
        }
        EXPECT_EQ(transfer.bytes, expected);

        for (std::size_t i = 1; i < next.size(); ++i) {
            r.feed(next[i]);
        }
        ASSERT_TRUE(gvsp_take_frame(thread, [&] { return &transfer; }, 0));
        EXPECT_EQ(transfer.bytes, pattern(1000, 4));
    }
}

TEST(GvspCapture, FramesFromALoopbackStreamReachTheTransferByteExact) {
    GvspSharedData shared;
    shared.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);
    GvspReceiveState state(&shared);
    state.cameraAddress = "127.0.0.1";
    GvspCaptureThreadData thread;
    thread.shared = &shared;
    thread.pixelFormat = static_cast<i32>(VideoCaptureFormat::mono8);

    const u32 loopback = 0x0100007F;
    UdpPortOptions options;
    options.receive_buffer_size = 8 << 20;
    options.receive_timeout_ms = 100;
    UdpHandle* stream = nullptr;
    ASSERT_TRUE(udp_open_port(&stream, 0, gvsp_receive, &state, &loopback, options));
    i32 port = 0;
    ASSERT_TRUE(udp_get_socket_info(stream, &port, nullptr));
    UdpHandle* camera = nullptr;
    ASSERT_TRUE(udp_open_port(&camera, 0, nullptr, nullptr, &loopback, {}));

    const i32 w = 320, h = 240;
    FakeTransfer transfer(w, h);
    // Only whole frames are issued: each delivered picture must be exact.
    shared.completionSettings.lock()->acceptable_issue_ratio = 1.01f;
    std::atomic<bool> run{true};
    std::atomic<i32> delivered{0};
    std::thread capture([&] {
        while (run) {
            if (gvsp_take_frame(thread, [&] { return &transfer; }, 50)) {
                ++delivered;
            }
        }
    });
    GvspSender sender;
    const Bytes image = pattern(w * h, 42);
    auto send_frame = [&](u32 block) {
        const Bytes leader = sender.leader(block, w, h);
        udp_send_to(camera, "127.0.0.1", port, leader.data(), static_cast<i32>(leader.size()));
        for (const Bytes& d : sender.frame(block, image, 1400)) {
            udp_send_to(camera, "127.0.0.1", port, d.data(), static_cast<i32>(d.size()));
        }
    };
    // Frames paced 20 ms apart, as a camera sends them, until the capture
    // asks for the stream's size (the first complete frame does) and then,
    // once the capture's update has taken the size, until one is delivered.
    u32 block = 1;
    for (; block < 500 && !thread.formatChangeRequest.lock()->pending; ++block) {
        send_frame(block);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(thread.formatChangeRequest.lock()->width, w);
    EXPECT_EQ(delivered, 0) << "nothing is delivered while the size is pending";
    thread.formatChangeRequest.lock()->pending = false;
    for (; block < 1000 && delivered == 0; ++block) {
        send_frame(block);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run = false;
    capture.join();
    ASSERT_GT(delivered, 0);
    EXPECT_EQ(transfer.bytes, image);
    EXPECT_GT(thread.lastFrameTime.load(), 0.0);
    udp_close_port(camera);
    udp_close_port(stream);
}

} // namespace
} // namespace Kavo
