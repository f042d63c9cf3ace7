#include "net/lltp/lltp_packet.h"
#include "net/lltp/lltp_sender.h"
#include "net/lltp/send_workers.h"

#include "lltp_loopback_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <numeric>

namespace net::lltp {
namespace {

TEST(LltpPayloadConf, ChoosesTheLeastWastefulPayloadSize) {
    struct Case {
        const char* name;
        u64 n;
        u32 h;
        bool fec;
        i32 min_extra;
        i64 m;
        u64 want_dpp;
        i64 want_extra;
    };
    const Case cases[] = {
        {"plain 10000 bytes", 10000, 1, false, 0, 1400, 1250, 0},
        {"plain 3 bytes: one packet of the largest size", 3, 1, false, 0, 1400, 1392, 0},
        {"fec with a packet limit below the minimum", 5000, 1, true, 2, 81, 64, 2},
        {"fec 100000 bytes", 100000, 1, true, 2, 1400, 1352, 2},
    };
    for (const Case& c : cases) {
        const PayloadConf conf = compute_payload_conf(c.n, c.h, c.fec, c.min_extra, c.m);
        EXPECT_EQ(conf.data_per_packet, c.want_dpp) << c.name;
        EXPECT_EQ(conf.extra, c.want_extra) << c.name;
    }
    // Four packets per link of the largest group: a small FEC frame gets extra repair packets.
    EXPECT_EQ(compute_payload_conf(100, 2, true, 0, 1400).extra, 8 - 2);
}

TEST(LltpSendWorkers, WorkerCountFollowsTheProcessorCount) {
    EXPECT_EQ(send_worker_count(1), 1u);
    EXPECT_EQ(send_worker_count(2), 1u);
    EXPECT_EQ(send_worker_count(4), 2u);
    EXPECT_EQ(send_worker_count(9), 7u);
    EXPECT_EQ(send_worker_count(16), 8u);
}

TEST(LltpSendWorkers, DestructionWaitsForEveryQueuedJob) {
    std::atomic<int> ran{0};
    {
        SendWorkers pool(2);
        for (int i = 0; i < 50; ++i) {
            pool.queue([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(LltpSender, ManagerWithoutLinksSendsNothingAndKeepsTheFrameNumber) {
    network_manager::Options options;
    options.without_frame_sender = false;
    options.frame_sender_factory = &LltpSender::create;
    network_manager::NetworkManager manager(options);
    auto* sender = dynamic_cast<LltpSender*>(manager.frame_sender());
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->next_frame_no(), 64535u);
    BandwidthControlSettingsPrefix settings{};
    FrameHandOver frame;
    frame.frame = std::make_shared<const std::vector<u8>>(1000, 1);
    frame.max_packet_size = 1400;
    frame.bandwidth_control_settings = &settings;
    sender->send_frame(manager, frame);
    EXPECT_EQ(sender->next_frame_no(), 64535u);
    EXPECT_TRUE(sender->statistics().empty());
}

// The packets the link layer sends of a range [start, end) of n packets:
// packet j where start <= j / n < end, in 32-bit floats as it computes them.
u64 packets_in_range(float start, float end, u64 n) {
    u64 count = 0;
    for (u64 j = 0; j < n; ++j) {
        const float x = static_cast<float>(j) / static_cast<float>(n);
        count += start <= x && x < end;
    }
    return count;
}

// A group with repair redundancy keeps a full set of packets with its r
// largest links lost, and no link carries more than a full set: shares as
// uneven as the capacities a player reports for two equal links (0.95 to
// 0.05) once multiplied the stream twentyfold. Checked for each case by
// losing every combination of r links, through the link layer's own
// placement of packets in the ranges.
TEST(LltpRedundancyPlan, AGroupKeepsAFullSetWithItsLargestLinksLostAndNoLinkCarriesMore) {
    struct Case {
        const char* name;
        std::vector<float> widths;
        i32 redundancy;
        u64 want_packets; // 0: unchanged (the base)
    };
    constexpr u64 kBase = 20;
    const Case cases[] = {
        {"two equal links", {0.5f, 0.5f}, 1, 40},
        {"two links 0.7 / 0.3 (proportional: 67 packets)", {0.7f, 0.3f}, 1, 40},
        {"two links 0.95 / 0.05 (proportional: 400 packets)", {0.95f, 0.05f}, 1, 40},
        {"three equal links", {1.0f / 3, 1.0f / 3, 1.0f / 3}, 1, 30},
        {"three links 0.6 / 0.3 / 0.1", {0.6f, 0.3f, 0.1f}, 1, 40},
        {"three links, two may be lost", {0.5f, 0.3f, 0.2f}, 2, 60},
        {"more redundancy than links: all but one may be lost", {0.5f, 0.5f}, 5, 40},
        {"a link without dynamic bonding sends everything", {1.0f, 0.5f}, 1, 0},
        {"the other links have no share", {1.0f, 0.0f}, 1, 0},
        {"no redundancy", {0.5f, 0.5f}, 0, 0},
        {"one link", {1.0f}, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<float> widths = c.widths;
        const u64 n = plan_redundancy(widths, kBase, c.redundancy);
        if (c.want_packets == 0) {
            EXPECT_EQ(n, kBase) << c.name;
            EXPECT_EQ(widths, c.widths) << c.name;
            continue;
        }
        EXPECT_EQ(n, c.want_packets) << c.name;
        // The link layer's packets of each link's range, the ranges laid one after another.
        std::vector<u64> carried;
        float p = 0.0f;
        for (float w : widths) {
            carried.push_back(packets_in_range(p, p + w, n));
            p += w;
        }
        EXPECT_EQ(std::accumulate(carried.begin(), carried.end(), u64{0}), n) << c.name;
        for (u64 k : carried) {
            EXPECT_LE(k, kBase) << c.name;
        }
        const std::size_t m = carried.size();
        const std::size_t r = std::min<std::size_t>(static_cast<std::size_t>(c.redundancy), m - 1);
        for (u32 lost = 0; lost < (1u << m); ++lost) {
            if (static_cast<std::size_t>(__builtin_popcount(lost)) != r) {
                continue;
            }
            u64 left = 0;
            for (std::size_t i = 0; i < m; ++i) {
                left += (lost & (1u << i)) ? 0 : carried[i];
            }
            EXPECT_GE(left, kBase) << c.name << ", links lost (mask) " << lost;
        }
    }
}

// A link of a group with repair redundancy judged by the packets the player
// counted of it against the datagrams it sent, frame by frame (30 a second,
// 20 datagrams a frame while it shares, the probe's 2 while held back, each
// lost at random with the phase's share; the player's count three frames
// behind), through phases of a run: a loss above the limit holds it back
// within a window of frames, one below it never does, a held-back link
// shares again once its probe delivers, a link whose reports stopped
// shares at once when they come again and is judged afresh (the datagrams
// sent while it was cut are no loss of the link come back), a player
// whose count began afresh is read from its new count, and a clean link
// whose count fell short once (for one report, or a frame's packets never
// counted) keeps its share.
TEST(LinkDelivery, ALinkIsHeldBackForItsOwnLossesAndSharesAgainWhenItDelivers) {
    constexpr float kLimit = 0.085f;
    constexpr int kLag = 3; // frames between a frame's sends and the report counting it
    struct Phase {
        const char* what;
        int frames;
        double lost;    // share of its datagrams the player never counts
        bool answering; // its reports are fresh
        bool restart;   // the player's count begins afresh at the phase
        bool lossy_at_end;
        int changed_by; // the latest frame of the phase `lossy` may change at; < 0: never
        int ahead_at = -1;  // the frame of the phase whose report counts 100 packets short for once
        int missed_at = -1; // the frame of the phase whose 60 packets more the player never counts
    };
    // A window of frames (of a set, or of the probe's datagrams) and the
    // frames a reading beyond its bound must hold, behind the report's lag.
    constexpr int kJudged = LinkDelivery::kWindowFrames + LinkDelivery::kConfirmFrames + kLag + 2;
    constexpr int kProbeJudged =
        static_cast<int>(LinkDelivery::kLeastProbeDatagrams / 2 + LinkDelivery::kConfirmFrames) + kLag + 2;
    const Phase phases[] = {
        {"30 % lost from the start: held back within a window", 60, 0.3, true, false, true, kJudged},
        {"still 30 %", 120, 0.3, true, false, true, -1},
        {"20 %: held back still", 240, 0.2, true, false, true, -1},
        {"clean: shares again within a window of the probe", 60, 0.0, true, false, false, kProbeJudged},
        {"4 %: below the limit, it keeps its share", 180, 0.04, true, false, false, -1},
        {"clean, one report counting short: it keeps its share", 60, 0.0, true, false, false, -1, 30},
        {"clean, a frame's 60 packets the player never counted: it keeps its share", 60, 0.0, true, false, false,
         -1, -1, 30},
        {"30 % again", 60, 0.3, true, false, true, kJudged},
        {"its reports stopped, everything lost", 30, 1.0, false, false, true, -1},
        {"reports again: it shares at once", 10, 0.0, true, false, false, 1},
        {"the player counts afresh, clean", 60, 0.0, true, true, false, -1},
        {"and 30 % again after it", 60, 0.3, true, false, true, kJudged},
    };
    LinkDelivery d;
    std::mt19937 random(7);
    u64 sent = 0;
    u64 received = 0;
    std::deque<std::pair<u16, u64>> counted; // per frame: its number and the player's count through it
    u16 frame = 0;
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.what);
        if (p.restart) {
            received = 0;
        }
        int changedAt = -1;
        std::bernoulli_distribution lose(p.lost);
        for (int i = 0; i < p.frames; ++i, ++frame) {
            const u32 datagrams = d.lossy ? 2 : 20;
            for (u32 k = 0; k < datagrams; ++k) {
                received += lose(random) ? 0 : 1;
            }
            sent += datagrams;
            if (i == p.missed_at) {
                sent += 60;
            }
            d.sent_through(frame, sent);
            counted.emplace_back(frame, received);
            ZirodavaLinkFeedback report{};
            if (counted.size() > kLag) {
                counted.pop_front();
                report.counted_through = static_cast<u32>(counted.front().first) + 1;
                report.received_packets = counted.front().second - (i == p.ahead_at ? 100 : 0);
            }
            const bool was = d.lossy;
            d.judge(p.answering ? &report : nullptr, 0, kLimit);
            if (d.lossy != was && changedAt < 0) {
                changedAt = i;
            }
        }
        EXPECT_EQ(d.lossy, p.lossy_at_end);
        if (p.changed_by < 0) {
            EXPECT_LT(changedAt, 0) << "changed at frame " << changedAt;
        } else {
            EXPECT_GE(changedAt, 0) << "never changed";
            EXPECT_LE(changedAt, p.changed_by) << "changed at frame " << changedAt;
        }
    }
}

// The player's reports reach the streamer with gaps: of every 21 frames the
// last 7 bring no report (a third missing; the latest one then 67 to 233 ms
// old, past the 200 ms a report is fresh for, as when the player is held up
// or its reports are lost on the way). A link losing 30 % (held back to its
// probe's 2 datagrams a frame) stays held back, and a clean link (20 a
// frame) delivers at every frame: a report that never came is no news of a
// link, neither a clean reading nor a cut. A link whose own entry goes
// stale while reports come is silent (cut) as before: it shares again when
// its entry is fresh again.
TEST(LinkDelivery, ReportsThatNeverReachedTheStreamerAreNoNewsOfALink) {
    constexpr float kLimit = 0.16f;
    constexpr u64 kFrameNs = 33333333;
    struct Case {
        const char* what;
        double lost;          // share of its datagrams the player never counts
        bool entry_stale;     // in the gaps reports come, the link's own entry stale
        bool lossy_throughout; // else: delivering throughout the gaps' phase
        bool shares_after_gap; // a held-back link shares when reports come again
    };
    const Case cases[] = {
        {"30 % lost, a third of the reports missing: held back throughout", 0.3, false, true, false},
        {"clean, a third of the reports missing: delivering throughout", 0.0, false, false, false},
        {"30 % lost, its own entry stale in the gaps: a cut, it shares when back", 0.3, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkDelivery d;
        std::mt19937 random(11);
        std::bernoulli_distribution lose(c.lost);
        u64 sent = 0;
        u64 received = 0;
        ZirodavaLinkFeedback report{};
        u64 arrived_at = 0; // when the latest report reached the streamer
        int changes = 0;
        int not_delivering = 0;
        for (u16 frame = 0; frame < 400; ++frame) {
            const u64 now = frame * kFrameNs;
            const u32 datagrams = d.lossy ? 2 : 20;
            for (u32 k = 0; k < datagrams; ++k) {
                received += lose(random) ? 0 : 1;
            }
            sent += datagrams;
            d.sent_through(frame, sent);
            // Before frame 60 every report comes; then a third are missing.
            const bool gap = frame >= 60 && frame % 21 >= 14;
            if (!gap || c.entry_stale) {
                report.counted_through = static_cast<u32>(frame) + 1;
                report.received_packets = received;
                report.age_ns = gap ? 300000000 : 0;
                arrived_at = now;
            }
            const bool was = d.lossy;
            d.judge(&report, now - arrived_at, kLimit);
            if (frame < 60) {
                continue;
            }
            if (frame == 60) {
                ASSERT_EQ(d.lossy, c.lost > kLimit) << "not judged from the full reports";
            }
            changes += d.lossy != was ? 1 : 0;
            not_delivering += d.delivers(kLimit) ? 0 : 1;
        }
        if (c.shares_after_gap) {
            EXPECT_GT(changes, 0) << "a link back from a cut was never let share again";
        } else {
            EXPECT_EQ(changes, 0) << "the judgement changed in the gaps";
            EXPECT_EQ(d.lossy, c.lossy_throughout);
            if (!c.lossy_throughout) {
                EXPECT_EQ(not_delivering, 0) << "frames the clean link was not judged delivering";
            }
        }
    }
}

// What each of two bonded links carries of a frame, counted at the relays in
// front of the player, for given link feedback.
struct LinkCarriage {
    u64 link0 = 0;
    u64 link1 = 0;
    u64 frame_packets = 0; // the base: source and repair packets of one frame
};

// `expected` gives the datagrams both links carry of a frame of `base` packets.
// `report_age_ns`: how long ago the player's report reached the streamer.
LinkCarriage carry_frames(i32 redundancy, const std::vector<ZirodavaLinkFeedback>& feedback, int frames,
                          const std::function<u64(u64 base)>& expected, u64 report_age_ns = 10000000) {
    using namespace test;
    BondedLoopback net(2, [](u16 port, int link) {
        return std::make_unique<LossyRelay>(port, 0.0, 0.0, static_cast<u32>(5 + link));
    }, redundancy);
    EXPECT_TRUE(net.ready());
    NetworkManager& sender = net.sender();
    BandwidthControlSettingsPrefix bc{};
    bc.enable = true;
    bc.use_fec = true;
    bc.fec_amount = 0.5f;
    bc.fec_min_extra_packets = 1;
    bc.max_ms_behind_for_max_channel_usage = 35.0f;
    const std::size_t size = 20 * 1382;
    // The frame's packets as the sender cuts it for a group of two links: source and repair.
    const PayloadConf conf = compute_payload_conf(size, 2, true, bc.fec_min_extra_packets, 1400);
    const u64 k = (size + conf.data_per_packet - 1) / conf.data_per_packet;
    const u64 base = k + std::max<u64>(static_cast<u64>(0.5f * static_cast<float>(k)), static_cast<u64>(conf.extra));
    for (int i = 0; i < frames; ++i) {
        FrameHandOver h;
        h.frame = std::make_shared<const std::vector<u8>>(size, static_cast<u8>(i));
        h.max_packet_size = 1400;
        h.bandwidth_control_settings = &bc;
        h.link_feedbacks = feedback;
        h.feedback_age_ns = report_age_ns;
        sender.frame_sender()->send_frame(sender, std::move(h));
    }
    // The frames' datagrams through the relays, at least as many as
    // `expected` wants of a frame (bounded far above need; the links send
    // asynchronously). Keep-alives are not counted: a slow run (a sanitized
    // build) lets a link send one between frames.
    const u64 want = static_cast<u64>(frames) * expected(base);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (net.relays()[0]->forwarded_lltp() + net.relays()[1]->forwarded_lltp() < want &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    return {net.relays()[0]->forwarded_lltp(), net.relays()[1]->forwarded_lltp(), base};
}

ZirodavaLinkFeedback link_feedback(i32 index, float capacity_mbit, float latency_diff_ms = 0.0f) {
    // Capacity is bitrate / usage: a usage of 0.1.
    return ZirodavaLinkFeedback{0.1f, capacity_mbit * 0.1f, latency_diff_ms, 1000000, index};
}

// Two equal links whose reported capacities come out uneven (a player
// measures a nearly idle link's capacity with much noise), with one link of
// repair redundancy: each carries one full set of a frame's packets, the
// least that survives either link's loss, where each once carried up to
// twenty.
TEST(LltpSender, RedundantLinksCarryOneFullSetEachHoweverUnevenTheirShares) {
    constexpr int kFrames = 40;
    for (float share : {0.5f, 0.95f}) {
        const LinkCarriage c =
            carry_frames(1, {link_feedback(0, 100.0f * share), link_feedback(1, 100.0f * (1.0f - share))}, kFrames,
                         [](u64 base) { return 2 * base; });
        EXPECT_EQ(c.link0, kFrames * c.frame_packets) << "share " << share;
        EXPECT_EQ(c.link1, kFrames * c.frame_packets) << "share " << share;
    }
}

// Each frame's send record names the datagrams it went out in, as each of
// its datagrams names them to the player: with FEC a frame goes out in
// symbols smaller than the packet size and in repair packets besides (an
// 8 kB frame in 30 datagrams where its recorded bytes fill 8 of 1400), and
// the regulator weighs the player's count of arrived packets against them.
TEST(LltpSender, EachSendRecordNamesTheDatagramsItsFrameWentOutIn) {
    using namespace test;
    struct Case {
        const char* name;
        bool fec;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"FEC, a frame of 8 kB", true, 8000},
        {"FEC, a frame of 27 kB", true, 27000},
        {"FEC, a frame of 300 bytes", true, 300},
        {"plain, a frame of 27 kB", false, 27000},
    };
    constexpr int kFrames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BondedLoopback net(1);
        ASSERT_TRUE(net.ready());
        NetworkManager& sender = net.sender();
        BandwidthControlSettingsPrefix bc{};
        bc.enable = true;
        bc.use_fec = c.fec;
        bc.fec_amount = 0.2f;
        bc.fec_min_extra_packets = 4;
        for (int i = 0; i < kFrames; ++i) {
            FrameHandOver h;
            h.frame = std::make_shared<const std::vector<u8>>(c.bytes, static_cast<u8>(i));
            h.max_packet_size = 1400;
            h.bandwidth_control_settings = &bc;
            sender.frame_sender()->send_frame(sender, std::move(h));
        }
        const std::vector<network_manager::FrameSendRecord> records = sender.send_statistics();
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kFrames));
        // Every datagram names the packets of its frame: the first of each
        // frame that reaches the player (bounded far above need; the link
        // sends asynchronously).
        std::map<u32, u32> frame_packets;
        PacketSource source = net.source();
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (frame_packets.size() < records.size() && std::chrono::steady_clock::now() < until) {
            std::optional<link::ReceivedPacket> packet = source(std::chrono::milliseconds(100));
            if (!packet) {
                continue;
            }
            const ParseResult parsed = parse_packet(std::move(*packet));
            if (const LltpPacket* p = std::get_if<LltpPacket>(&parsed)) {
                frame_packets.emplace(p->frame_no & 0xFFFFu, p->buffer_count);
            }
        }
        for (const network_manager::FrameSendRecord& r : records) {
            const auto sent = frame_packets.find(static_cast<u32>(r.frame_no) & 0xFFFFu);
            ASSERT_NE(sent, frame_packets.end()) << "no datagram of frame " << r.frame_no << " arrived";
            EXPECT_EQ(r.packets, sent->second) << "frame " << r.frame_no << ", " << r.bytes << " bytes recorded";
        }
        std::printf("%s: %u datagrams a frame, %d bytes recorded\n", c.name, records.front().packets,
                    records.front().bytes);
    }
}

// A link whose feedback is too late to count (80 ms behind the other, say)
// gets no share without repair redundancy: it carries the link layer's
// least two packets of a frame, a probe that keeps the player measuring it,
// wherever it stands in the group's order (first, its empty range at the
// start of the frame once sent all of it). In a group that may lose a link,
// a link behind the other that still answers carries a full set as the
// other does (the faster link's loss then costs no frame). A link that
// stopped answering (its feedback 300 ms old) carries the probe alone
// either way, and the other a full set.
TEST(LltpSender, ALinkWithoutAShareCarriesOnlyAProbe) {
    constexpr int kFrames = 40;
    struct Case {
        const char* what;
        bool silent;       // the odd link's feedback is 300 ms old, else 160 ms behind
        i32 redundancy;
        bool full_set;     // the odd link carries a full set, else the probe
    };
    for (const Case& k : {Case{"behind, no redundancy", false, 0, false}, Case{"behind, redundancy", false, 1, true},
                          Case{"silent, no redundancy", true, 0, false}, Case{"silent, redundancy", true, 1, false}}) {
        for (int odd : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << k.what << ", odd link " << odd);
            std::vector<ZirodavaLinkFeedback> feedback = {link_feedback(0, 50.0f), link_feedback(1, 50.0f)};
            if (k.silent) {
                feedback[static_cast<std::size_t>(odd)].age_ns = 300'000'000;
            } else {
                feedback[static_cast<std::size_t>(odd)].link_latency_diff = 160.0f;
            }
            const LinkCarriage c = carry_frames(k.redundancy, feedback, kFrames, [&](u64 base) {
                return k.full_set ? 2 * base : base + 2;
            });
            const u64 oddLink = odd == 0 ? c.link0 : c.link1;
            const u64 other = odd == 0 ? c.link1 : c.link0;
            EXPECT_EQ(oddLink, kFrames * (k.full_set ? c.frame_packets : 2u));
            EXPECT_EQ(other, kFrames * c.frame_packets);
        }
    }
}

// While no report reaches the streamer (its last one 300 ms old: the
// player held up, or its reports lost on the way) each link keeps the share
// and set that report gave it: with repair redundancy a full set on each
// link that answered in it and the probe on one whose own entry was stale;
// without, the probe on a link too far behind. Read as every link gone
// quiet, the group fell back to an even split without redundancy: half a
// set a link, so a lossy link's half cost frames the other's full set would
// have brought.
TEST(LltpSender, AGapInTheReportsKeepsTheSharesAndSetsOfTheLastReport) {
    constexpr int kFrames = 40;
    constexpr u64 kGapNs = 300'000'000;
    struct Case {
        const char* what;
        i32 redundancy;
        bool silent;   // link 1's own entry is 300 ms old
        bool behind;   // link 1 is 160 ms behind link 0
        bool full_set; // link 1 carries a full set, else the probe
    };
    for (const Case& k : {Case{"redundancy, both answered", 1, false, false, true},
                          Case{"redundancy, link 1 behind", 1, false, true, true},
                          Case{"redundancy, link 1 silent", 1, true, false, false},
                          Case{"no redundancy, link 1 behind", 0, false, true, false}}) {
        SCOPED_TRACE(k.what);
        std::vector<ZirodavaLinkFeedback> feedback = {link_feedback(0, 50.0f), link_feedback(1, 50.0f)};
        if (k.silent) {
            feedback[1].age_ns = 300'000'000;
        }
        if (k.behind) {
            feedback[1].link_latency_diff = 160.0f;
        }
        const LinkCarriage c = carry_frames(
            k.redundancy, feedback, kFrames, [&](u64 base) { return k.full_set ? 2 * base : base + 2; }, kGapNs);
        EXPECT_EQ(c.link0, kFrames * c.frame_packets);
        EXPECT_EQ(c.link1, kFrames * (k.full_set ? c.frame_packets : 2u));
    }
}

} // namespace
} // namespace net::lltp
