#include "lltp_test_packets.h"
#include "net/lltp/frame_reassembly.h"

#include "net/fec/fec.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace net::lltp {
namespace {

using namespace test;

struct Delivered {
    u16 frame_no;
    std::vector<u8> bytes;
};

struct Harness {
    explicit Harness(DepaySettings s = {false, 0, 0.0f, 5})
        : sources(std::make_shared<SourceList>()),
          r(
              s,
              [this](const u8* d, u64 n, u16 no) {
                  frames.push_back({no, std::vector<u8>(d, d + n)});
              },
              [this](DepayStatsMessage&& m) -> std::optional<std::string> {
                  stats.push_back(std::move(m));
                  return std::nullopt;
              },
              sources) {}

    void push(std::vector<u8> bytes, u16 port = 5000) {
        r.push(received(std::move(bytes), port), now += 1000000);
    }

    // The frame total statistics of a frame, if sent.
    std::optional<LltpFrameStats> total_of(u32 frame_no) const {
        for (const auto& m : stats) {
            if (m.kind == DepayStatsMessage::Kind::Stats && !m.source && m.stats.frame_no == frame_no) {
                return m.stats;
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<SourceList> sources;
    std::vector<Delivered> frames;
    std::vector<DepayStatsMessage> stats;
    u64 now = 1000000000;
    FrameReassembler r;
};

std::vector<u8> chunk(u8 fill, std::size_t n = 4) {
    return std::vector<u8>(n, fill);
}

TEST(FrameReassembly, FrameNumbersCompareInWrapAroundOrder) {
    EXPECT_TRUE(FrameReassembler::is_newer(0, 65535));
    EXPECT_FALSE(FrameReassembler::is_newer(40000, 5000));
    EXPECT_TRUE(FrameReassembler::is_newer(37768, 5000)); // exactly 32768 ahead
    EXPECT_TRUE(FrameReassembler::comes_before(65535, 0));
    EXPECT_FALSE(FrameReassembler::comes_before(0, 32768));
    EXPECT_FALSE(FrameReassembler::comes_before(32768, 0));
}

TEST(FrameReassembly, CompletePlainFrameIsDeliveredAtOnceAndDuplicatesChangeNothing) {
    Harness h;
    h.push(plain_packet(7, 3, 0, chunk(1)));
    h.push(plain_packet(7, 3, 0, chunk(9))); // duplicate index
    h.push(plain_packet(7, 3, 2, chunk(3)));
    EXPECT_TRUE(h.frames.empty());
    h.push(plain_packet(7, 3, 1, chunk(2)));
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].frame_no, 7);
    EXPECT_EQ(h.frames[0].bytes, (std::vector<u8>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    auto total = h.total_of(7);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->packets_missing, 0);
    EXPECT_EQ(total->expected_bytes, 12u);
    EXPECT_EQ(h.r.counters().frames_delivered, 1u);
}

TEST(FrameReassembly, FramesOfWhichNothingArrivedAreCountedNotSilent) {
    Harness h;
    h.push(plain_packet(65534, 2, 0, chunk(1)));
    h.push(plain_packet(2, 2, 0, chunk(2))); // 65535, 0 and 1 never arrive
    EXPECT_EQ(h.r.counters().frames_unseen, 3u);
    h.push(plain_packet(1, 2, 0, chunk(3))); // one of them, late but still taken
    EXPECT_EQ(h.r.counters().frames_unseen, 2u);
    h.push(plain_packet(3, 2, 0, chunk(4))); // the next one: no gap
    EXPECT_EQ(h.r.counters().frames_unseen, 2u);
    h.push(plain_packet(32003, 2, 0, chunk(5))); // a jump across half the range is no loss
    EXPECT_EQ(h.r.counters().frames_unseen, 2u);
}

TEST(FrameReassembly, IncompletePlainFrameIsReportedLostNeverDelivered) {
    Harness h;
    h.push(plain_packet(1, 4, 0, chunk(1)));
    h.push(plain_packet(1, 4, 1, chunk(1)));
    h.push(plain_packet(2, 1, 0, chunk(5))); // overtakes frame 1 (same source)
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].frame_no, 2); // frame 2 is complete
    auto total = h.total_of(1);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->packets_missing, 2);
    EXPECT_EQ(h.r.counters().frames_lost, 1u);
    // Late packets of the given-up frame are absorbed.
    h.push(plain_packet(1, 4, 2, chunk(1)));
    h.push(plain_packet(1, 4, 3, chunk(1)));
    EXPECT_EQ(h.frames.size(), 1u);
}

TEST(FrameReassembly, PacketOfDifferentSizeThanTheFramesFirstIsDropped) {
    Harness h;
    h.push(plain_packet(1, 2, 0, chunk(1, 4)));
    h.push(plain_packet(1, 2, 1, chunk(1, 5)));
    h.push(plain_packet(1, 3, 1, chunk(1, 4)));
    EXPECT_TRUE(h.frames.empty());
    EXPECT_EQ(h.r.counters().mismatched, 2u);
}

struct FecFrame {
    std::vector<u8> data;
    u32 symbol = 0;
    std::vector<std::vector<u8>> packets; // serialized encoding packets
};

// Random bytes, or with `coded` those of coded video (a start code first).
FecFrame fec_frame(std::size_t len, u32 symbol, u32 repair, u32 seed, bool coded = false) {
    FecFrame f;
    std::mt19937 rng(seed);
    f.data.resize(len);
    for (auto& b : f.data) {
        b = static_cast<u8>(rng());
    }
    if (coded) {
        std::copy_n(coded_bytes(0).begin(), 5, f.data.begin());
    }
    f.symbol = symbol;
    fec::TransmissionParams p;
    p.transfer_length = len;
    p.symbol_size = static_cast<u16>(symbol);
    fec::EncodedPackets out = fec::encode(f.data.data(), len, repair, p);
    for (u32 i = 0; i < out.packet_count; ++i) {
        const u8* at = out.data.data() + static_cast<std::size_t>(i) * (symbol + 4);
        f.packets.emplace_back(at, at + symbol + 4);
    }
    return f;
}

void push_fec(Harness& h, const FecFrame& f, u32 frame_no, u32 index) {
    const auto& pkt = f.packets[index];
    h.push(fec_packet(frame_no, static_cast<u32>(f.packets.size()), index, static_cast<u32>(f.data.size()),
                      f.symbol, pkt.data(), pkt.size()));
}

TEST(FrameReassembly, FecFrameWithLostPacketsIsRepairedAndReportsNoLoss) {
    Harness h;
    const FecFrame f = fec_frame(1000, 200, 3, 1); // K = 5, 8 packets
    for (u32 i : {7u, 0u, 2u, 4u, 6u}) {           // source 1 and 3 lost
        push_fec(h, f, 11, i);
    }
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].bytes, f.data);
    auto total = h.total_of(11);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->packets_missing, 0);
    EXPECT_EQ(h.r.counters().frames_repaired, 1u);
}

TEST(FrameReassembly, FecFrameWithOnlyRepairPacketsLostIsNotCountedRepaired) {
    Harness h;
    const FecFrame f = fec_frame(1000, 200, 3, 4); // K = 5, 8 packets
    for (u32 i : {0u, 1u, 2u, 3u, 4u}) {           // every source packet, the repairs lost
        push_fec(h, f, 11, i);
    }
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].bytes, f.data);
    EXPECT_EQ(h.r.counters().frames_repaired, 0u);
}

// The records count every packet of the stream that arrived up to them,
// the repair packets that came after their frame was rebuilt too (its own
// record, gone out at the rebuild, says nothing of the packets it lost or
// of those still on their way), so a sender can set what reached the player
// against what it sent.
TEST(FrameReassembly, RecordsCountEveryArrivedPacketOfTheStreamAfterARepairToo) {
    Harness h;
    const FecFrame first = fec_frame(1000, 200, 3, 5); // K = 5, 8 packets
    const FecFrame second = fec_frame(1000, 200, 3, 6);
    for (u32 i : {0u, 1u, 3u, 5u, 4u}) { // source 2 lost: rebuilt at the fifth
        push_fec(h, first, 11, i);
    }
    for (u32 i : {6u, 7u}) { // its last repair packets, after the rebuild
        push_fec(h, first, 11, i);
    }
    for (u32 i = 0; i < 8; ++i) {
        push_fec(h, second, 12, i);
    }
    const auto one = h.total_of(11);
    const auto two = h.total_of(12);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->packets_missing, 0);
    EXPECT_EQ(one->packets_arrived, 5u);
    EXPECT_EQ(two->packets_arrived - one->packets_arrived, 2u + 5u) << "frame 12 was whole at its fifth packet";
}

TEST(FrameReassembly, FecFrameThatCannotBeRepairedIsNeverHandedOn) {
    Harness h;
    const FecFrame f = fec_frame(1000, 200, 3, 2);
    for (u32 i : {0u, 1u, 5u}) {
        push_fec(h, f, 11, i);
    }
    const FecFrame g = fec_frame(400, 200, 2, 3);
    for (u32 i = 0; i < g.packets.size(); ++i) {
        push_fec(h, g, 12, i);
    }
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].frame_no, 12);
    EXPECT_EQ(h.frames[0].bytes, g.data);
    auto total = h.total_of(11);
    ASSERT_TRUE(total);
    EXPECT_EQ(total->packets_missing, 5);
    EXPECT_EQ(h.r.counters().frames_lost, 1u);
}

// The frame judge hears of every frame handed on whole with its senders
// (each once, bonded links' packets from several) and of every frame given
// up (a frame with holes, one never repaired), junk bytes or not: what a
// frame gave is the decoder's to say. A frame with the bytes of one handed on
// before is the same picture again: judged blank at once.
TEST(FrameReassembly, FrameJudgeHearsOfEveryFrameHandedOnOrGivenUp) {
    Harness h;
    std::vector<std::pair<u16, FrameJudge::Event>> heard;
    h.r.set_frame_judge(std::make_shared<FrameJudge>(
        [&](const SocketAddress& sender, FrameJudge::Event e) { heard.emplace_back(sender.port(), e); }));
    using E = FrameJudge::Event;
    const std::vector<u8> coded_start = {0, 0, 1, 0x65};
    h.push(plain_packet(1, 4, 0, coded_start), 6000);
    h.push(plain_packet(1, 4, 1, chunk(1)), 6000);
    h.push(plain_packet(2, 3, 0, coded_start), 5001); // overtakes frame 1, which never completes
    EXPECT_EQ(heard, (std::vector<std::pair<u16, E>>{{6000, E::Blank}}));
    heard.clear();
    h.push(plain_packet(2, 3, 1, chunk(5)), 5000);
    EXPECT_TRUE(heard.empty());
    h.push(plain_packet(2, 3, 2, chunk(5)), 5001);
    EXPECT_EQ(heard, (std::vector<std::pair<u16, E>>{{5001, E::Delivered}, {5000, E::Delivered}}));
    heard.clear();
    const FecFrame unrepairable = fec_frame(1000, 200, 3, 2, true);
    for (u32 i : {0u, 1u, 5u}) {
        h.push(fec_packet(11, static_cast<u32>(unrepairable.packets.size()), i,
                          static_cast<u32>(unrepairable.data.size()), unrepairable.symbol,
                          unrepairable.packets[i].data(), unrepairable.packets[i].size()),
               6000);
    }
    const FecFrame repaired = fec_frame(1000, 200, 3, 1, true); // K = 5, 8 packets
    for (u32 i : {7u, 0u, 2u, 4u, 6u}) {
        h.push(fec_packet(12, static_cast<u32>(repaired.packets.size()), i, static_cast<u32>(repaired.data.size()),
                          repaired.symbol, repaired.packets[i].data(), repaired.packets[i].size()),
               5002);
    }
    ASSERT_EQ(h.frames.size(), 2u);
    EXPECT_EQ(heard, (std::vector<std::pair<u16, E>>{{6000, E::Blank}, {5002, E::Delivered}}));
    heard.clear();
    // Whole frames of junk bytes are handed on and heard of like any other;
    // the same bytes again (a replayed frame) are judged at once.
    h.push(plain_packet(13, 1, 0, chunk(9)), 5003);
    h.push(plain_packet(14, 1, 0, chunk(9)), 5004);
    h.push(plain_packet(15, 1, 0, chunk(8)), 5004);
    ASSERT_EQ(h.frames.size(), 5u);
    EXPECT_EQ(heard, (std::vector<std::pair<u16, E>>{
                         {5003, E::Delivered}, {5004, E::Delivered}, {5004, E::Blank}, {5004, E::Delivered}}));
}

// The decoder's word judges the newest frame handed on with its number, once,
// for every sender of it; a frame already judged (the same picture again) or
// never handed on is not judged again.
TEST(FrameJudge, TheDecodersWordJudgesTheNewestFrameOfItsNumberOnce) {
    std::vector<std::pair<u16, FrameJudge::Event>> heard;
    FrameJudge judge([&](const SocketAddress& sender, FrameJudge::Event e) { heard.emplace_back(sender.port(), e); });
    using E = FrameJudge::Event;
    const SocketAddress a{*IpAddress::parse_v4("127.0.0.1"), 7001};
    const SocketAddress b{*IpAddress::parse_v4("127.0.0.1"), 7002};
    const std::vector<u8> one = {0, 0, 1, 0x65, 1};
    const std::vector<u8> two = {0, 0, 1, 0x65, 2};
    const SocketAddress both[] = {a, b};
    judge.delivered(1, both, one);
    judge.delivered(2, std::span(&a, 1), two);
    judge.delivered(1, std::span(&b, 1), two); // the same bytes as frame 2: judged at once
    heard.clear();
    judge.decoded(1, true);  // the newest frame 1 was judged already
    judge.decoded(2, true);
    judge.decoded(2, false); // once
    judge.decoded(3, true);  // never handed on
    EXPECT_EQ(heard, (std::vector<std::pair<u16, E>>{{7001, E::Picture}}));
    for (u16 n = 100; n < 100 + FrameJudge::kRecentFrames; ++n) {
        const std::vector<u8> bytes = {0, 0, 1, static_cast<u8>(n), static_cast<u8>(n >> 8)};
        judge.delivered(n, std::span(&a, 1), bytes);
    }
    heard.clear();
    judge.delivered(7, std::span(&b, 1), one); // frame 1's bytes, long out of the recent frames
    judge.decoded(7, false);
    EXPECT_EQ(heard, (std::vector<std::pair<u16, E>>{{7002, E::Delivered}, {7002, E::Blank}}));
}

// Whole frames off the stream's run on the peer's address (forged headers
// ahead of the stream, further than it could have gone): handed on, but they
// make none of the stream's later frames late, give up none of its frames in
// progress and push none of them out of the list; the stream goes on whole.
TEST(FrameReassembly, FramesOffTheRunCostTheStreamNothing) {
    Harness h;
    for (u16 n = 100; n < 103; ++n) {
        h.push(plain_packet(n, 1, 0, chunk(static_cast<u8>(n))));
    }
    h.push(plain_packet(250, 1, 0, chunk(9))); // 147 frames ahead within a millisecond
    h.push(plain_packet(103, 2, 0, chunk(103)));
    h.push(plain_packet(251, 1, 0, chunk(8))); // while frame 103 is half received
    h.push(plain_packet(103, 2, 1, chunk(103)));
    // More of them than the list holds, each ahead of the stream.
    for (u16 n = 104; n < 120; ++n) {
        h.push(plain_packet(static_cast<u16>(n + 300 + n % 7), 1, 0, chunk(7)));
        h.push(plain_packet(n, 2, 0, chunk(static_cast<u8>(n))));
        h.push(plain_packet(static_cast<u16>(n + 400), 1, 0, chunk(6)));
        h.push(plain_packet(n, 2, 1, chunk(static_cast<u8>(n))));
    }
    std::vector<u16> stream;
    for (const Delivered& d : h.frames) {
        if (d.frame_no < 250) {
            stream.push_back(d.frame_no);
        }
    }
    std::vector<u16> expected;
    for (u16 n = 100; n < 120; ++n) {
        expected.push_back(n);
    }
    EXPECT_EQ(stream, expected);
    EXPECT_EQ(h.r.counters().stale, 0u);
    EXPECT_EQ(h.r.counters().frames_lost, 0u);
    EXPECT_EQ(h.r.counters().frames_trimmed, 0u);
    EXPECT_EQ(h.r.counters().frames_unseen, 0u);
}

TEST(FrameReassembly, FecHeadersThatWouldAllocateWithoutBoundAreDropped) {
    Harness h;
    std::vector<u8> body(2024 + 4, 0);
    // 56403 symbols of 2024 bytes (114 MB) announced by a frame of one packet:
    // above the largest frame taken.
    h.push(fec_packet(1, 1, 0, 56403u * 2024u, 2024, body.data(), body.size()));
    EXPECT_EQ(h.r.counters().oversized, 1u);
    // 8000 symbols (16 MB, within the largest frame) from a frame of one packet.
    h.push(fec_packet(3, 1, 0, 8000u * 2024u, 2024, body.data(), body.size()));
    // Payload not one encoding packet of the announced symbol size.
    h.push(fec_packet(2, 10, 0, 800, 200, body.data(), 100));
    EXPECT_EQ(h.r.counters().unusable_fec, 2u);
    EXPECT_EQ(h.r.frames_in_list(), 0u);
}

// Memory follows what arrived, never what a header claims.
TEST(FrameReassembly, MemoryGrowsWithArrivingPacketsAndHasACap) {
    struct Case {
        const char* what;
        u32 count;           // claimed packets
        std::size_t payload; // bytes each
        u64 oversized;       // refused by the largest frame
    };
    const Case cases[] = {
        {"a 65 KB packet claiming 10000 (655 MB)", 10000, 65000, 1},
        {"a 3 KB packet claiming 10000 (30 MB, within the largest frame)", 10000, 3000, 0},
        {"a 1400-byte packet claiming 2", 2, 1400, 0},
    };
    {
        // What the link marks as not from its peer never reaches a frame.
        Harness h;
        link::ReceivedPacket p = received(plain_packet(1, 1, 0, chunk(1)));
        p.from_peer = false;
        h.r.push(std::move(p), 1);
        EXPECT_EQ(h.r.counters().not_from_peer, 1u);
        EXPECT_TRUE(h.frames.empty());
        EXPECT_EQ(h.sources->snapshot().size(), 0u);
    }
    for (const Case& c : cases) {
        Harness h;
        h.push(plain_packet(1, c.count, c.count - 1, std::vector<u8>(c.payload, 7)));
        EXPECT_EQ(h.r.counters().oversized, c.oversized) << c.what;
        EXPECT_LT(h.r.counters().memory_bytes, 200u * 1024u) << c.what;
    }

    // Twenty frames of 1 MB each (50 packets of 20 KB), every packet but one of
    // each: the cap (here 4 MB) drops the oldest unfinished ones and counts them.
    FrameReassembler capped(
        {true, 40, 0.0f, 5}, [&](const u8*, u64, u16) {}, {}, nullptr, ReassemblyLimits{32u << 20, 4u << 20});
    u64 now = 1;
    for (u16 frame = 1; frame <= 20; ++frame) {
        for (u32 i = 0; i + 1 < 50; ++i) {
            capped.push(received(plain_packet(frame, 50, i, std::vector<u8>(20000, 1))), now += 1000);
        }
        EXPECT_LE(capped.counters().memory_bytes, 4u << 20) << "frame " << frame;
    }
    EXPECT_GT(capped.counters().frames_dropped_memory, 10u);
    EXPECT_EQ(capped.counters().frames_delivered, 0u);
    // Whole frames after that still arrive, in or out of order.
    std::vector<std::vector<u8>> delivered;
    FrameReassembler fresh(
        {false, 0, 0.0f, 5}, [&](const u8* d, u64 n, u16) { delivered.emplace_back(d, d + n); }, {}, nullptr);
    for (u32 i : {2u, 0u, 1u}) {
        fresh.push(received(plain_packet(9, 3, i, chunk(static_cast<u8>(i)))), now += 1000);
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], (std::vector<u8>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(FrameReassembly, WaitForReorderDeliversInFrameOrder) {
    Harness h({true, 2, 0.0f, 5});
    h.push(plain_packet(1, 2, 0, chunk(1)));
    h.push(plain_packet(2, 1, 0, chunk(2))); // complete, but frame 1 is older and waits
    // Completion of frame 2 finishes every older frame: frame 1 is incomplete, so it is lost.
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].frame_no, 2);
    EXPECT_EQ(h.r.counters().frames_lost, 1u);

    // Frames that take time to arrive whole widen the window: frame 2's
    // second packet comes 2 ms after its first, within 1.5 times the 1 ms
    // frame 1 took, and frame 3, whole meanwhile, waits for it.
    Harness k({true, 2, 0.0f, 5});
    k.push(plain_packet(1, 2, 0, chunk(1)));
    k.push(plain_packet(1, 2, 1, chunk(1)));
    k.push(plain_packet(2, 2, 0, chunk(2)));
    k.push(plain_packet(3, 1, 0, chunk(3)));
    EXPECT_EQ(k.frames.size(), 1u); // 3 waits for 2
    k.push(plain_packet(2, 2, 1, chunk(2)));
    ASSERT_EQ(k.frames.size(), 3u);
    EXPECT_EQ(k.frames[1].frame_no, 2);
    EXPECT_EQ(k.frames[2].frame_no, 3);
    EXPECT_EQ(k.r.counters().frames_reordered, 1u);
    EXPECT_EQ(k.r.counters().frames_lost, 0u);
}

// The reorder window in time: with wait_for_reorder, a frame that a newer
// one overtook still takes late packets until `reorder_window_ms` after its
// own first packet; the whole frames after it wait with it, in order. When
// the window ends without them, the frame is given up and the waiting
// frames go at once (the owner's tick at next_deadline, no packet needed).
// A clean stream never waits, and a frame number skipped holds the frame
// after it the same way (the skipped frame's packets may still come).
TEST(FrameReassembly, OvertakenFrameWaitsForLatePacketsWithinItsReorderWindow) {
    constexpr u64 kMs = 1000000;
    struct Case {
        const char* name;
        bool lateCome;   // frame 11's missing packet arrives at 20 ms
        bool gap;        // frame 11 sends nothing before frame 12 is whole
    };
    for (const Case c : {Case{"late packet within the window", true, false},
                         Case{"packet lost: given up when the window ends", false, false},
                         Case{"whole frame late within the window", true, true},
                         Case{"whole frame lost: the next goes when its window ends", false, true}}) {
        SCOPED_TRACE(c.name);
        Harness h({true, 1, 0.0f, 5, 30.0f});
        const u64 t0 = h.now;
        auto at = [&](u64 ms, std::vector<u8> packet) { h.r.push(received(std::move(packet), 5000), t0 + ms * kMs); };
        at(0, plain_packet(10, 1, 0, chunk(10)));
        ASSERT_EQ(h.frames.size(), 1u); // in order and whole: at once
        EXPECT_FALSE(h.r.next_deadline());
        if (!c.gap) {
            at(1, plain_packet(11, 2, 0, chunk(11)));
        }
        at(8, plain_packet(12, 1, 0, chunk(12))); // whole, after 11
        EXPECT_EQ(h.frames.size(), 1u) << "frame 12 waits for frame 11";
        const std::optional<u64> deadline = h.r.next_deadline();
        ASSERT_TRUE(deadline);
        EXPECT_EQ(*deadline, t0 + (c.gap ? 8 : 1) * kMs + 30 * kMs);
        if (c.lateCome) {
            if (c.gap) {
                at(20, plain_packet(11, 2, 0, chunk(11)));
            }
            at(20, plain_packet(11, 2, 1, chunk(11)));
            ASSERT_EQ(h.frames.size(), 3u);
            EXPECT_EQ(h.frames[1].frame_no, 11);
            EXPECT_EQ(h.frames[2].frame_no, 12);
            EXPECT_EQ(h.r.counters().frames_lost, 0u);
            EXPECT_FALSE(h.r.next_deadline());
            continue;
        }
        h.r.tick(*deadline - 1);
        EXPECT_EQ(h.frames.size(), 1u) << "nothing goes before the window ends";
        h.r.tick(*deadline);
        ASSERT_EQ(h.frames.size(), 2u);
        EXPECT_EQ(h.frames[1].frame_no, 12);
        EXPECT_EQ(h.r.counters().frames_lost, c.gap ? 0u : 1u);
        EXPECT_FALSE(h.r.next_deadline());
        // Its packet after the window is stale: frame 12 was handed on.
        at(60, plain_packet(11, 2, 1, chunk(11)));
        EXPECT_EQ(h.frames.size(), 2u);
    }
}

// Overtaken long after its first packet (a frame really lost), a frame is
// given up at once: the window costs a lost frame no time when frames come
// further apart than it.
TEST(FrameReassembly, FrameOvertakenAfterItsWindowIsGivenUpAtOnce) {
    constexpr u64 kMs = 1000000;
    Harness h({true, 1, 0.0f, 5, 30.0f});
    const u64 t0 = h.now;
    h.r.push(received(plain_packet(1, 2, 0, chunk(1)), 5000), t0);
    h.r.push(received(plain_packet(2, 1, 0, chunk(2)), 5000), t0 + 33 * kMs);
    ASSERT_EQ(h.frames.size(), 1u);
    EXPECT_EQ(h.frames[0].frame_no, 2);
    EXPECT_EQ(h.r.counters().frames_lost, 1u);
}

// Two links of unequal delay (a fast one at 0 ms, a slow one 75 ms behind
// it), frames 33 ms apart, each link sending the whole frame (a set of its
// packets) as bonded links with group redundancy do. A frame the fast link
// lost a packet of waits, once overtaken, for the slow link's set: until
// the reorder window after the slow link's first packet of it (or, while
// none came, after the 75 ms its packets come behind a frame's first); the
// whole frames after it wait with it, and none is given up. A slow link
// that carries no set (a probe of one packet a frame) or fell silent for
// more than a second is not waited for: the frame goes when its own window
// ends, as on one link.
TEST(FrameReassembly, AFrameWaitsForTheSlowestLinkThatCarriesASet) {
    constexpr u64 kMs = 1000000;
    constexpr u16 kFast = 5000;
    constexpr u16 kSlow = 5001;
    struct Case {
        const char* name;
        bool slowCarriesSets; // else one packet a frame
        bool slowSilent;      // nothing from it for 1.1 s before the frame
        bool waited;          // the frame waits for the slow link's packets
    };
    const Case cases[] = {
        {"the slow link carries sets", true, false, true},
        {"the slow link carries a probe", false, false, false},
        {"the slow link fell silent", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h({true, 1, 0.0f, 5, 30.0f});
        const u64 t0 = h.now;
        auto at = [&](u64 ms, u16 port, std::vector<u8> packet) {
            h.r.push(received(std::move(packet), port), t0 + ms * kMs);
        };
        auto frame = [&](u16 n, u64 ms, u16 port, bool lose_one, bool whole_set) {
            for (u32 i = whole_set ? 0 : 3; i < 4; ++i) {
                if (!(lose_one && i == 1)) {
                    at(ms, port, plain_packet(n, 4, i, chunk(static_cast<u8>(n))));
                }
            }
        };
        // Frames 0-19 (660 ms): both links, the slow one 75 ms behind.
        u16 n = 0;
        u64 ms = 0;
        for (; n < 20; ++n, ms += 33) {
            frame(n, ms, kFast, false, true);
            if (!c.slowSilent || ms < 200) {
                frame(n, ms + 75, kSlow, false, c.slowCarriesSets);
            }
        }
        if (c.slowSilent) {
            for (; ms < 1400; ++n, ms += 33) {
                frame(n, ms, kFast, false, true);
            }
        }
        const std::size_t before = h.frames.size();
        const u16 lossy = n;
        const u64 lossyAt = ms;
        frame(lossy, lossyAt, kFast, true, true);
        frame(lossy + 1, lossyAt + 33, kFast, false, true);
        frame(lossy + 2, lossyAt + 66, kFast, false, true); // overtakes it
        if (!c.waited) {
            EXPECT_EQ(h.r.counters().frames_lost, 1u) << "given up when its own window ended";
            EXPECT_EQ(h.frames.size(), before + 2);
            continue;
        }
        EXPECT_EQ(h.frames.size(), before) << "the frame and the whole ones after it wait";
        const std::optional<u64> deadline = h.r.next_deadline();
        ASSERT_TRUE(deadline);
        EXPECT_EQ(*deadline, t0 + (lossyAt + 75 + 30) * kMs) << "the slow link's lag and the window";
        frame(lossy, lossyAt + 75, kSlow, false, true);
        ASSERT_EQ(h.frames.size(), before + 3);
        EXPECT_EQ(h.frames[before].frame_no, lossy);
        EXPECT_EQ(h.r.counters().frames_lost, 0u);
        EXPECT_EQ(h.r.counters().frames_unseen, 0u);
        // Lost on both links: given up when the slow link's window ends (or
        // later: frames whole only 75 ms after their first packet widen the
        // window on their own), not before.
        frame(lossy + 3, lossyAt + 99, kFast, true, true);
        frame(lossy + 4, lossyAt + 132, kFast, false, true);
        frame(lossy + 5, lossyAt + 165, kFast, false, true);
        const std::optional<u64> lostBy = h.r.next_deadline();
        ASSERT_TRUE(lostBy);
        EXPECT_GE(*lostBy, t0 + (lossyAt + 99 + 75 + 30) * kMs);
        h.r.tick(*lostBy - 1);
        EXPECT_EQ(h.r.counters().frames_lost, 0u);
        h.r.tick(*lostBy);
        EXPECT_EQ(h.r.counters().frames_lost, 1u);
        EXPECT_EQ(h.frames.size(), before + 5);
    }
}

TEST(FrameReassembly, StalePacketsAreCountedAndTooManyInARowReset) {
    Harness h({false, 0, 0.0f, 5});
    h.push(plain_packet(3, 1, 0, chunk(3)));
    h.push(plain_packet(5, 1, 0, chunk(5)));
    // Frame 3 was trimmed (limit 10 with max_reorder 0 keeps it); use an old number.
    for (int i = 0; i < 6; ++i) {
        h.push(plain_packet(1, 1, 0, chunk(1)));
    }
    EXPECT_EQ(h.r.counters().stale, 6u);
    EXPECT_EQ(h.r.counters().resets, 0u);
    h.push(plain_packet(1, 1, 0, chunk(1), 0), 6000); // next parsed packet resets first
    EXPECT_EQ(h.r.counters().resets, 1u);
    ASSERT_FALSE(h.stats.empty());
    bool saw_reset = false;
    for (const auto& m : h.stats) {
        saw_reset |= m.kind == DepayStatsMessage::Kind::Reset;
    }
    EXPECT_TRUE(saw_reset);
    EXPECT_EQ(h.frames.back().frame_no, 1);     // the packet then starts a new frame
    EXPECT_TRUE(h.sources->snapshot().empty()); // not registered in the resetting round
}

// A restarted sender counts from frame 0 again: a packet far behind the
// newest finished frame starts over at once (no late packet is that late),
// while a packet a few frames late stays stale.
TEST(FrameReassembly, SenderThatStartedOverIsTakenAtOnce) {
    struct Case {
        const char* name;
        u16 newest;   // frames newest - 3 .. newest delivered before
        u16 next;     // the next packet's frame
        bool taken;   // delivered at once
        bool reset;   // the reassembly started over for it
    };
    const Case cases[] = {
        {"a few frames late", 1000, 995, false, false},
        {"just within the late window", 1000, 700, false, false},
        {"just beyond it", 1000, 699, true, true},
        {"frame 0 after a long run", 1000, 0, true, true},
        {"frame 0 after frame 310", 310, 0, true, true},
        {"frame 0 soon after the start: stale", 250, 0, false, false},
        {"after wrapping (frame 0 is simply newer)", 60000, 0, true, false},
    };
    for (const Case& c : cases) {
        Harness h({true, 1, 0.0f, 500});
        for (u32 f = c.newest - 3u; f <= c.newest; ++f) {
            h.push(plain_packet(static_cast<u16>(f), 1, 0, chunk(1)));
        }
        ASSERT_FALSE(h.frames.empty()) << c.name;
        ASSERT_EQ(h.frames.back().frame_no, c.newest) << c.name;
        h.push(plain_packet(c.next, 1, 0, chunk(7)));
        EXPECT_EQ(h.frames.back().frame_no == c.next, c.taken) << c.name;
        EXPECT_EQ(h.r.counters().stale, c.taken ? 0u : 1u) << c.name;
        EXPECT_EQ(h.r.counters().resets, c.reset ? 1u : 0u) << c.name;
        EXPECT_EQ(h.sources->snapshot().size(), 1u) << c.name << ": the sender stays listed";
    }
}

TEST(FrameReassembly, ListNeverHoldsMoreThanTheReorderLimitPlusTen) {
    Harness h({true, 3, 0.0f, 5});
    for (u32 n = 0; n < 40; ++n) {
        h.push(plain_packet(n, 2, 0, chunk(1))); // never complete
        EXPECT_LE(h.r.frames_in_list(), 13u);
    }
    EXPECT_TRUE(h.frames.empty());
}

TEST(FrameReassembly, SourcesAreListedOncePerAddressInOrderOfAppearance) {
    Harness h;
    h.push(plain_packet(1, 2, 0, chunk(1)), 7000);
    h.push(plain_packet(1, 2, 1, chunk(1)), 7001);
    h.push(plain_packet(2, 1, 0, chunk(1)), 7000);
    auto s = h.sources->snapshot();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].port(), 7000);
    EXPECT_EQ(s[1].port(), 7001);
}

// A forger on the stream's own address floods the reassembly with packets
// of random frame numbers that never complete (20,000 a second beside a
// 30 fps stream). Each jump of the numbers beyond what the stream could have
// sent since its newest frame is a resync: none of the forged frames counts
// as lost, trimmed or never arrived; the stream's own gap after the flood
// does.
TEST(FrameReassembly, AForgedFloodOfRandomFrameNumbersCountsNoLossesOfTheStream) {
    Harness h;
    std::mt19937 rng(72);
    const std::vector<u8> forged_payload(100, 0x5A);
    const u64 frame_ns = 33'000'000;
    const u64 forged_ns = 50'000;
    u64 now = 1'000'000'000;
    u32 streamed = 1;
    for (; streamed <= 300; ++streamed) {
        h.r.push(received(plain_packet(streamed, 1, 0, chunk(1))), now);
        for (u64 t = forged_ns; t < frame_ns; t += forged_ns) {
            const u32 count = 2 + rng() % 20;
            h.r.push(received(plain_packet(rng() & 0xFFFF, count, rng() % count, forged_payload)), now + t);
        }
        now += frame_ns;
    }
    const DepayCounters& c = h.r.counters();
    const u64 lost = c.frames_lost + c.frames_trimmed + c.frames_dropped_memory + c.frames_unseen;
    EXPECT_LE(lost, 300u) << "more frames lost than the stream sent (" << c.frames_lost << " lost, "
                          << c.frames_trimmed << " trimmed, " << c.frames_unseen << " never arrived)";
    // After the flood the stream's own frames count as before: frame 350
    // never arrives.
    const u64 unseen = c.frames_unseen;
    const u64 lost_before = c.frames_lost + c.frames_trimmed;
    for (; streamed <= 400; ++streamed) {
        if (streamed != 350) {
            h.r.push(received(plain_packet(streamed, 1, 0, chunk(1))), now);
        }
        now += frame_ns;
    }
    EXPECT_EQ(c.frames_unseen - unseen, 1u);
    EXPECT_EQ(c.frames_lost + c.frames_trimmed, lost_before);
    ASSERT_FALSE(h.frames.empty());
    EXPECT_EQ(h.frames.back().frame_no, 400);
}

} // namespace
} // namespace net::lltp
