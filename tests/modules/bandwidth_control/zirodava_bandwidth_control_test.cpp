// The regulator step by step on a simulated clock, fed with encoded feedback.
#include "modules/bandwidth_control/zirodava_bandwidth_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "net/link/network_manager.h"
#include "net/lltp/feedback_and_stats.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"
#include "net/lltp/feedback_bytes.h"
#include "network/capture_statistics.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_helpers.h"
#include "network/network_manager_service.h"
#include "network/zirodava_feedback.h"
#include "utils/chrono.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

using test::feedback_bytes;

PodVec<FrameSendRecord> sent(std::initializer_list<FrameSendRecord> records) {
    PodVec<FrameSendRecord> out;
    for (const FrameSendRecord& r : records) {
        out.push(r);
    }
    return out;
}

class RegulatorTest : public ::testing::Test {
protected:
    RegulatorTest() {
        network = NetworkManagerThreadedApi::create(true);
        regulator = ZirodavaBandwidthControl::New::create(&network, &mode, [this] { return clock.load(); });
    }
    bool feed(const std::vector<u8>& bytes) {
        return regulator->acceptFeedback(bytes.data(), static_cast<i32>(bytes.size()));
    }
    void step(r64 seconds, PodVec<FrameSendRecord> stats = {}) {
        clock.store(clock.load() + seconds);
        regulator->update(settings, bitrate, links, std::move(stats));
    }
    u64 nextSendTime() { return sendTime += 1000000; }

    std::atomic<r64> clock{100.0};
    NetworkManagerThreadedApi network;
    i32 mode = QualityModeHigh;
    std::unique_ptr<ZirodavaBandwidthControl> regulator;
    Config::ZirodavaBandwidthControlSettings settings;
    i64 bitrate = 10000000;
    std::vector<Config::LinkSettings> links;
    u64 sendTime = time_now_nanos();
};

TEST_F(RegulatorTest, DisabledRegulatorIsNeutralAndFrozenOutputKeepsComputing) {
    settings.enable = false;
    step(0.01, sent({{nextSendTime(), 5000, 1}}));
    EXPECT_EQ(regulator->counters().statisticsSent, 0u);
    EXPECT_FLOAT_EQ(regulator->getBitrateFactor(settings), 1.0f);
    EXPECT_FLOAT_EQ(regulator->getResolutionScale(settings), 1.0f);
    EXPECT_EQ(regulator->getFramesToSkip(settings, false), 0);

    settings.enable = true;
    settings.disable_output = true;
    ASSERT_TRUE(feed(feedback_bytes(100, 1, 1.0f))); // a full channel
    step(0.01, sent({{nextSendTime(), 5000, 2}}));
    EXPECT_EQ(regulator->counters().statisticsSent, 1u);
    EXPECT_LT(regulator->rawBitrateFactor(), 1.0f);
    EXPECT_FLOAT_EQ(regulator->getBitrateFactor(settings), 1.0f);

    // Without room for data in flight the factor falls to its floor, never 0
    // (half a megabyte in flight each step brings it there within ten seconds,
    // each cut to what the full link carried starting the controllers afresh;
    // the player reports a full channel on each frame before: a link that
    // reports nothing at all holds the factor, ASilentLinkHoldsTheFactor).
    for (i32 frame = 3; frame < 1000; ++frame) {
        step(0.01, sent({{nextSendTime(), 500000, frame}}));
        ASSERT_TRUE(feed(feedback_bytes(100 + static_cast<u64>(frame), frame - 1, 1.0f)));
    }
    settings.disable_output = false;
    EXPECT_LE(regulator->rawBitrateFactor(), 0.0f);
    EXPECT_FLOAT_EQ(regulator->getBitrateFactor(settings), 0.00001f);
}

// Feedback that does not decode is counted and dropped; a report with a
// value the player cannot send (a share outside 0..1, a negative count, a
// link's bit rate or latency difference negative or not finite) is refused
// whole and counted apart, and changes nothing: not the smoothed usage, not
// the link feedback, not the target written into the live settings.
TEST_F(RegulatorTest, MalformedAndOutOfRangeFeedbackIsCountedAndChangesNothing) {
    ASSERT_TRUE(feed(feedback_bytes(10, 5, 0.5f, 0.3f, 0, {{0.5f, 10.0f, 1.0f, 0, 0}})));
    step(0.01, sent({{nextSendTime(), 1000, 6}}));
    ASSERT_FLOAT_EQ(settings.high.bytes_in_flight_pid.target, 0.3f);
    const r32 usage = regulator->smoothedUsage();
    const r32 nan = std::numeric_limits<r32>::quiet_NaN();
    const r32 inf = std::numeric_limits<r32>::infinity();
    const std::vector<u8> valid = feedback_bytes(20, 6, 0.5f);
    const std::vector<std::vector<u8>> malformed = {
        {0xFF, 0xFF, 0xFF},
        std::vector<u8>(valid.begin(), valid.end() - 1),
    };
    const std::vector<std::vector<u8>> outOfRange = {
        feedback_bytes(21, -1, 0.5f),
        feedback_bytes(22, 7, nan),
        feedback_bytes(23, 7, inf),
        feedback_bytes(24, 7, 1e30f),
        feedback_bytes(25, 7, -0.01f),
        feedback_bytes(26, 7, 1.0001f),
        feedback_bytes(27, 7, 0.5f, nan),
        feedback_bytes(28, 7, 0.5f, 1e30f),
        feedback_bytes(29, 7, 0.5f, -1.0f),
        feedback_bytes(30, 7, 0.5f, 0.0f, -3),
        feedback_bytes(31, 7, 0.5f, 0.0f, 0, {{nan, 1.0f, 1.0f, 0, 0}}),
        feedback_bytes(32, 7, 0.5f, 0.0f, 0, {{2.0f, 1.0f, 1.0f, 0, 0}}),
        feedback_bytes(33, 7, 0.5f, 0.0f, 0, {{0.5f, -1.0f, 1.0f, 0, 0}}),
        feedback_bytes(34, 7, 0.5f, 0.0f, 0, {{0.5f, inf, 1.0f, 0, 0}}),
        feedback_bytes(35, 7, 0.5f, 0.0f, 0, {{0.5f, 1.0f, -2.0f, 0, 0}}),
    };
    for (const std::vector<u8>& b : malformed) {
        EXPECT_FALSE(feed(b));
    }
    for (const std::vector<u8>& b : outOfRange) {
        EXPECT_FALSE(regulator->acceptFeedback(b.data(), static_cast<i32>(b.size()), "127.0.0.1:47000"));
    }
    EXPECT_EQ(regulator->counters().feedbackMalformed, malformed.size());
    EXPECT_EQ(regulator->counters().feedbackOutOfRange, outOfRange.size());
    EXPECT_EQ(regulator->counters().feedbackAccepted, 1u);
    EXPECT_EQ(regulator->smoothedUsage(), usage);
    u64 age = 0;
    const std::vector<ZirodavaLinkFeedbackRecord> kept = regulator->getLinkFeedback(&age);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FLOAT_EQ(kept[0].link_bitrate, 10.0f);
    settings.high.bytes_in_flight_pid.target = 0.1f;
    step(0.01, sent({{nextSendTime(), 1000, 7}}));
    EXPECT_FLOAT_EQ(settings.high.bytes_in_flight_pid.target, 0.1f)
        << "a refused report's target was written";
    EXPECT_TRUE(std::isfinite(regulator->rawBitrateFactor()));
    // The edges of the ranges are the player's own values.
    EXPECT_TRUE(feed(feedback_bytes(40, 6, 1.0f, 1.0f, 0, {{1.0f, 0.0f, 0.0f, 0, 0}})));
    EXPECT_TRUE(feed(feedback_bytes(41, 7, 0.0f, 0.0f, 0, {{0.0f, 0.0f, 0.0f, 0, 0}})));
}

TEST_F(RegulatorTest, FeedbackNotNewerIsIgnoredUnlessTheLastIsOlderThanTenSeconds) {
    EXPECT_TRUE(feed(feedback_bytes(100, 1, 0.5f)));
    EXPECT_FALSE(feed(feedback_bytes(100, 2, 0.5f)));
    EXPECT_FALSE(feed(feedback_bytes(50, 3, 0.5f)));
    EXPECT_EQ(regulator->counters().feedbackStale, 2u);
    clock.store(clock.load() + 10.5);
    EXPECT_TRUE(feed(feedback_bytes(50, 4, 0.5f)));
}

TEST_F(RegulatorTest, ARestartedPlayersFeedbackIsTakenAtOnce) {
    // The player's clock runs since its process started: a restarted player
    // reports times seconds below the last ones. A late datagram does not.
    const u64 running = 600'000'000'000ull;
    EXPECT_TRUE(feed(feedback_bytes(running, 1, 0.5f)));
    EXPECT_FALSE(feed(feedback_bytes(running - 1'000'000'000ull, 2, 0.5f))); // 1 s late: stale
    EXPECT_TRUE(feed(feedback_bytes(3'000'000'000ull, 3, 0.5f)));             // restarted 3 s ago
    EXPECT_FALSE(feed(feedback_bytes(2'999'000'000ull, 4, 0.5f)));            // and ordered again
    EXPECT_TRUE(feed(feedback_bytes(3'100'000'000ull, 5, 0.5f)));
    EXPECT_EQ(regulator->counters().feedbackStale, 2u);
}

TEST_F(RegulatorTest, BytesInFlightCountFramesAfterTheReportedOneAndNothingSentMeansFullUsage) {
    ASSERT_TRUE(feed(feedback_bytes(100, 12, 0.2f)));
    const r32 usageAfterFeedback = regulator->smoothedUsage();
    EXPECT_FLOAT_EQ(usageAfterFeedback, 0.2f); // the first report is taken as it is
    ASSERT_TRUE(feed(feedback_bytes(101, 12, 0.6f)));
    EXPECT_NEAR(regulator->smoothedUsage(), 0.2f + (0.6f - 0.2f) * 0.05f, 1e-6); // later ones are averaged
    ASSERT_TRUE(feed(feedback_bytes(102, 12, 0.2f)));
    const r32 usageBeforeStep = regulator->smoothedUsage();
    step(0.01, sent({{nextSendTime(), 1000, 10},
                     {nextSendTime(), 1000, 11},
                     {nextSendTime(), 1000, 12},
                     {nextSendTime(), 1000, 13},
                     {nextSendTime(), 1000, 14}}));
    EXPECT_NEAR(regulator->smoothedKiloBytesInFlight(), 2.0f * 0.05f, 1e-6); // frames 13 and 14
    EXPECT_NEAR(regulator->smoothedUsage(), usageBeforeStep, 1e-6);
    EXPECT_GT(regulator->smoothedBandwidthMbit(), 0.0f);

    // Nothing sent since the last step: the estimate stays, the usage reads as full.
    step(0.01);
    EXPECT_FLOAT_EQ(regulator->smoothedUsage(), 1.0f);
    EXPECT_NEAR(regulator->smoothedKiloBytesInFlight(), 0.1f + (2.0f - 0.1f) * 0.05f, 1e-5);
}

// A stream that starts before its player: 5 s of frames at 60 fps without
// feedback, then a player on a clean link (frames acknowledged one frame
// later, a tenth of the target usage) or on a full one.
struct StartUpCase {
    const char* name;
    r32 usage;
    r32 factorAfterTwoSeconds; // bound on the factor 2 s after the first feedback
    bool atLeast;              // the bound is a floor (else a ceiling)
};

class RegulatorStartUpTest : public RegulatorTest, public ::testing::WithParamInterface<StartUpCase> {};

TEST_P(RegulatorStartUpTest, TheFactorStartsAtOneAndRegulatesFromTheFirstFeedback) {
    const StartUpCase& c = GetParam();
    const i64 frameBytes = bitrate / 8 / 60;
    i32 frame = 0;
    for (; frame < 300; ++frame) {
        step(1.0 / 60.0, sent({{nextSendTime(), static_cast<u32>(frameBytes), frame}}));
        ASSERT_FLOAT_EQ(regulator->getBitrateFactor(settings), 1.0f) << "frame " << frame;
    }
    EXPECT_FALSE(regulator->regulating());
    u64 emit = 1000000000ull;
    for (i32 i = 0; i < 120; ++i, ++frame) {
        ASSERT_TRUE(feed(feedback_bytes(emit += 16666667ull, frame - 1, c.usage)));
        step(1.0 / 60.0, sent({{nextSendTime(), static_cast<u32>(frameBytes), frame}}));
    }
    EXPECT_TRUE(regulator->regulating());
    if (c.atLeast) {
        EXPECT_GE(regulator->getBitrateFactor(settings), c.factorAfterTwoSeconds);
    } else {
        EXPECT_LE(regulator->getBitrateFactor(settings), c.factorAfterTwoSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Links, RegulatorStartUpTest,
                         ::testing::Values(StartUpCase{"clean", 0.01f, 0.99f, true},
                                           StartUpCase{"full", 1.0f, 0.99f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegulatorTest, FrameNumbersWrapAroundSixteenBits) {
    ASSERT_TRUE(feed(feedback_bytes(100, 65534, 0.2f)));
    step(0.01,
         sent({{nextSendTime(), 1000, 65534}, {nextSendTime(), 1000, 65535}, {nextSendTime(), 1000, 0}}));
    EXPECT_NEAR(regulator->smoothedKiloBytesInFlight(), 2.0f * 0.05f, 1e-6);
}

TEST_F(RegulatorTest, TargetUsageFromThePlayerAndFromAPlugInBecomeTheModesTarget) {
    ASSERT_TRUE(feed(feedback_bytes(100, 1, 0.2f, 0.35f)));
    step(0.01, sent({{nextSendTime(), 1000, 2}}));
    EXPECT_FLOAT_EQ(settings.high.bytes_in_flight_pid.target, 0.35f);
    regulator->setPluginTargetUsage(0.7f);
    step(0.01, sent({{nextSendTime(), 1000, 3}}));
    EXPECT_FLOAT_EQ(settings.high.bytes_in_flight_pid.target, 0.7f);
    EXPECT_FLOAT_EQ(settings.medium.bytes_in_flight_pid.target, 0.1f);
}

TEST_F(RegulatorTest, AutoModeSwitchNeedsTheConditionWithoutInterruption) {
    settings.enable_auto_mode_switch = true;
    bitrate = 1000000; // wanted bitrate stays below the 4 Mbit/s of High
    for (int i = 0; i < 4; ++i) {
        step(0.5, sent({{nextSendTime(), 1000, i}}));
    }
    EXPECT_EQ(mode, QualityModeHigh); // 2.0 s is not longer than 2 s
    // One step where neither condition holds restarts the timer.
    settings.high.switch_down_region = -1.0f;
    step(0.5, sent({{nextSendTime(), 1000, 4}}));
    settings.high.switch_down_region = 4.0f;
    for (int i = 0; i < 4; ++i) {
        step(0.5, sent({{nextSendTime(), 1000, 5 + i}}));
    }
    EXPECT_EQ(mode, QualityModeHigh);
    step(0.5, sent({{nextSendTime(), 1000, 9}}));
    EXPECT_EQ(mode, QualityModeMedium);
    EXPECT_FLOAT_EQ(regulator->getResolutionScale(settings), 0.5f);
    EXPECT_EQ(regulator->getFramesToSkip(settings, false), 1);
}

TEST_F(RegulatorTest, FastStartSkipsFramesUntilLinkFeedbackArrives) {
    EXPECT_EQ(regulator->getFramesToSkip(settings, true), 2);
    EXPECT_EQ(regulator->getFramesToSkip(settings, false), 0);
    ASSERT_TRUE(feed(feedback_bytes(100, 1, 0.2f, 0.0f, 0, {{0.2f, 10.0f, 0.0f, 0, 0}})));
    EXPECT_EQ(regulator->getFramesToSkip(settings, true), 0);
    clock.store(clock.load() + 10.0);
    EXPECT_EQ(regulator->getFramesToSkip(settings, true), 2);
    regulator->resetFeedback();
    u64 age = 0;
    EXPECT_TRUE(regulator->getLinkFeedback(&age).empty());
}

TEST_F(RegulatorTest, RedundantFullRangeLinksRegulateOnTheBusiestOne) {
    links.resize(2);
    links[1].bonding_group = 1;
    ASSERT_TRUE(
        feed(feedback_bytes(100, 1, 0.2f, 0.0f, 0, {{0.3f, 20.0f, 0.0f, 0, 0}, {0.7f, 20.0f, 0.0f, 0, 1}})));
    step(0.0, sent({{nextSendTime(), 1000, 2}}));
    EXPECT_EQ(regulator->redundancyCount(), 2);
    EXPECT_FLOAT_EQ(regulator->smoothedUsage(), 0.7f);
    EXPECT_TRUE(regulator->getRegulatorInputs().at(1).active);
    EXPECT_FALSE(regulator->getRegulatorInputs().at(0).active);

    // One link alone leaves the received usage as it is.
    links.resize(1);
    ASSERT_TRUE(feed(feedback_bytes(101, 2, 0.2f, 0.0f, 0, {{0.3f, 20.0f, 0.0f, 0, 0}})));
    const r32 received = regulator->smoothedUsage();
    step(0.0, sent({{nextSendTime(), 1000, 3}}));
    EXPECT_EQ(regulator->redundancyCount(), 1);
    EXPECT_FLOAT_EQ(regulator->smoothedUsage(), received);
}

// The links of one bonding group with dynamic bonding, reporting frame by
// frame for 2 s (30 a second): the frames' own usage and each link's. Over
// links of unequal delay each carrying a full set (the group may lose a
// link), a frame the faster link lost packets of is whole only with the
// slower link's set: its own usage is the slower link's lag, no congestion.
// Such a group carries the stream while the links left after losing its
// `redundancy` busiest do, each judged by its own usage: that is the
// controllers' input and what a saturation cut is judged on. Without
// redundancy every link's share is needed: their mean, and the frames' own
// usage judges saturation as on one link.
TEST_F(RegulatorTest, ARedundantGroupIsJudgedByTheLinksItMayNotLose) {
    struct Case {
        const char* name;
        r32 frames;             // the frames' own usage
        std::vector<r32> links; // each link's usage
        i32 redundancy;
        r32 usage; // the controllers' input
        bool cut;
    };
    const Case cases[] = {
        {"the faster link lost packets: frames whole with the slower link's set", 1.0f, {0.2f, 0.3f}, 1, 0.2f, false},
        {"one link saturated, the other carries its sets", 1.0f, {0.98f, 0.2f}, 1, 0.2f, false},
        {"both links saturated", 1.0f, {0.98f, 0.97f}, 1, 0.97f, true},
        {"three links that may lose one", 1.0f, {0.9f, 0.5f, 0.2f}, 1, 0.5f, false},
        {"three links that may lose two", 1.0f, {0.9f, 0.5f, 0.2f}, 2, 0.2f, false},
        {"no redundancy: every share needed", 1.0f, {0.2f, 0.3f}, 0, 0.25f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        regulator = ZirodavaBandwidthControl::New::create(&network, &mode, [this] { return clock.load(); });
        links.assign(c.links.size(), Config::LinkSettings{});
        for (Config::LinkSettings& link : links) {
            link.use_dynamic_bonding = true;
            link.group_fec_redundancy = c.redundancy;
        }
        for (i32 frame = 1; frame <= 60; ++frame) {
            std::vector<ZirodavaLinkFeedback> perLink;
            for (std::size_t k = 0; k < c.links.size(); ++k) {
                // 20 Mbit/s each: capacity well above the cut-off.
                perLink.push_back({c.links[k], 20.0f, 0.0f, 0, static_cast<i32>(k)});
            }
            step(1.0 / 30.0, sent({{nextSendTime(), 20000, frame}}));
            ASSERT_TRUE(feed(feedback_bytes(1000 + static_cast<u64>(frame), frame, c.frames, 0.0f, 0, perLink)));
        }
        step(1.0 / 30.0, sent({{nextSendTime(), 20000, 61}}));
        EXPECT_FLOAT_EQ(regulator->smoothedUsage(), c.usage);
        EXPECT_EQ(regulator->counters().saturationCuts > 0, c.cut)
            << regulator->counters().saturationCuts << " cuts, factor " << regulator->rawBitrateFactor();
    }
}

// A link that carries 40 % of the stream's packets, saturated: the cut
// goes to what came through (80 % of it), judged by the player's count of
// arrived packets where it sends one: every frame is repaired and reports
// none lost, so by the frames' own reports the link carried all of them
// and the cut went to 80 % of the full rate, the cap still overrun. A
// player that does not count (an older one) leaves the frames' own reports.
// The frames before the cap came whole and are no measure of the link.
// The arrivals are counted against the packets the sender says a frame
// went out in: with FEC a frame goes out in more packets than its bytes
// fill at the mode's packet size (smaller symbols, repair packets), and
// taken as its bytes over that size a link that dropped 60 % of them read
// as one that carried 80 % (the share above 1 taken as 1 on a real link).
TEST_F(RegulatorTest, ACutGoesToWhatTheLinkCarriedByThePlayersCountOfArrivedPackets) {
    struct Case {
        const char* name;
        bool counted;
        u32 packets; // the frame's packets as its send record names them; 0: not named
        r32 low;
        r32 high; // the factor after the first cut
    };
    const Case cases[] = {
        {"the player counts arrived packets", true, 0, 0.8f * 0.4f * 0.9f, 0.8f * 0.4f * 1.1f},
        {"a player that does not count", false, 0, 0.75f, 0.81f},
        {"twice as many packets as the bytes fill at the mode's size", true, 20, 0.8f * 0.4f * 0.9f,
         0.8f * 0.4f * 1.1f},
    };
    constexpr u32 kFilled = 10; // packets of 1400 bytes, the high mode's packet size
    constexpr u64 kFrameNs = 33333333ull;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The send records' clock, the regulator's own: each report comes
        // a frame's interval after the one before, as its frame went out
        // (the machine's clock would time the reports by how fast the test
        // runs, and the measure with them).
        u64 stampNs = 1000000000ull;
        regulator = ZirodavaBandwidthControl::New::create(
            &network, &mode, [this] { return clock.load(); }, [&stampNs] { return stampNs; });
        const u32 packets = c.packets != 0 ? c.packets : kFilled;
        u64 arrived = 1000;
        u64 emit = 1000000000ull;
        for (i32 frame = 1; frame <= 90 && regulator->counters().saturationCuts == 0; ++frame) {
            stampNs += kFrameNs;
            step(1.0 / 30.0, sent({{stampNs, static_cast<i32>(kFilled * 1400), frame, c.packets}}));
            const bool capped = frame > 30;
            arrived += capped ? packets * 4 / 10 : packets;
            FfiZirodavaFeedbackMessage m{};
            m.channel_usage = capped ? 1.0f : 0.1f;
            m.frame_no = frame;
            m.remote_frame_emit_time = emit += kFrameNs;
            m.packets_arrived = c.counted ? arrived : 0;
            std::vector<u8> bytes(256);
            bytes.resize(static_cast<std::size_t>(
                encode_zirodava_feedback(&m, nullptr, 0, bytes.data(), static_cast<i32>(bytes.size()))));
            ASSERT_TRUE(feed(bytes));
        }
        ASSERT_EQ(regulator->counters().saturationCuts, 1u);
        EXPECT_GE(regulator->rawBitrateFactor(), c.low);
        EXPECT_LE(regulator->rawBitrateFactor(), c.high);
    }
}

// A cap that carries 40 % of the stream (8 of a frame's 20 packets at a
// factor of 1) behind a queue of 200 ms, as a busy player reports it: a
// full link's frames that come through with fewer losses report it short of
// full (three full reports, then one at 0.9 with more packets arrived, for
// a second), then four full in a row and the cut. Then the queue built
// before the cut drains: every packet of the frames sent at the cut's
// factor arrives, each frame a little sooner after it went out than the one
// before, and the link reads full for another second, then shows room. The
// cut goes to 80 % of what the link carried, once: measured on the full
// reports only it read 0.35 and cut to 0.28; taken again while the queue
// drained, it measured what was sent (the frames reached the player in
// less time than they took to go out) and cut that by a fifth again.
TEST_F(RegulatorTest, ACapIsCutToWhatItCarriedOnceWhileTheQueueOfBeforeDrains) {
    constexpr u32 kPackets = 20;
    constexpr r64 kCarried = 0.4;
    constexpr r64 kFrameSeconds = 1.0 / 30.0;
    constexpr r64 kQueueSeconds = 0.2;
    u64 stampNs = 1000000000ull; // the send records' clock
    regulator = ZirodavaBandwidthControl::New::create(
        &network, &mode, [this] { return clock.load(); }, [&stampNs] { return stampNs; });
    u64 arrived = 1000;
    r64 queued = 0.0; // the queue's delay
    r32 cutTo = -1.0f;
    i32 frame = 0;
    const auto sendAndReport = [&](r32 usage, u32 arrivedOfFrame) {
        ++frame;
        const r32 factor = regulator->rawBitrateFactor();
        const i32 bytes = static_cast<i32>(std::lround(static_cast<r64>(kPackets) * 1400.0 * factor));
        stampNs += static_cast<u64>(kFrameSeconds * 1e9);
        const u64 sentNs = stampNs;
        step(kFrameSeconds, sent({{sentNs, bytes, frame}}));
        const u32 packets = static_cast<u32>((bytes + 1399) / 1400);
        arrived += std::min(packets, arrivedOfFrame);
        // The queue grows by what the frame brings over what the link
        // carries in its interval, and shrinks by what it brings less.
        if (usage >= 0.95f) {
            queued = std::clamp(queued + kFrameSeconds * (static_cast<r64>(factor) / kCarried - 1.0), 0.0,
                                kQueueSeconds);
        }
        FfiZirodavaFeedbackMessage m{};
        m.channel_usage = usage;
        m.frame_no = frame;
        // The player counts as the frame's last packet comes, on its own clock.
        m.remote_frame_emit_time = sentNs + static_cast<u64>(queued * 1e9);
        m.packets_arrived = arrived;
        std::vector<u8> encoded(256);
        encoded.resize(static_cast<std::size_t>(
            encode_zirodava_feedback(&m, nullptr, 0, encoded.data(), static_cast<i32>(encoded.size()))));
        const u64 stepNs = stampNs;
        stampNs = sentNs + static_cast<u64>(queued * 1e9);
        ASSERT_TRUE(feed(encoded));
        stampNs = stepNs;
        if (cutTo < 0.0f && regulator->counters().saturationCuts == 1) {
            cutTo = regulator->rawBitrateFactor();
        }
    };
    for (i32 i = 0; i < 30; ++i) {
        sendAndReport(0.1f, kPackets);
    }
    queued = kQueueSeconds;
    for (i32 i = 0; i < 32; ++i) {
        const bool shortOfFull = i % 4 == 3;
        sendAndReport(shortOfFull ? 0.9f : 1.0f, shortOfFull ? 11 : 7);
    }
    for (i32 i = 0; i < 8 && regulator->counters().saturationCuts == 0; ++i) {
        sendAndReport(1.0f, 7);
    }
    ASSERT_EQ(regulator->counters().saturationCuts, 1u) << "the cap was not cut";
    for (i32 i = 0; i < 30 && queued > 0.0; ++i) {
        sendAndReport(1.0f, kPackets);
    }
    EXPECT_EQ(queued, 0.0) << "the queue did not drain within a second";
    for (i32 i = 0; i < 30; ++i) {
        sendAndReport(0.4f, kPackets);
    }
    EXPECT_EQ(regulator->counters().saturationCuts, 1u) << "cut again while the queue of before drained";
    EXPECT_GE(cutTo, 0.8f * 0.4f * 0.93f);
    EXPECT_LE(cutTo, 0.8f * 0.4f * 1.03f);
}

// A cut that stays above what the link carries is cut again though the
// link no longer reads full: the cap carries 40 % of the stream (8 of a
// frame's 20 packets at a factor of 1); its onset is measured high (12 of
// 20 arrive while the queue it built before is let through), and the cut
// goes to 0.48. There every frame is repaired and reports none lost, 8 of
// its 10 packets arrive and it takes 80 % of its interval: no report is
// full, and the controllers alone took the factor down over 5 s at a rate
// above the cap. Within a second it is cut again, to 80 % of what the link
// carries, and stays there.
TEST_F(RegulatorTest, ACutAboveWhatTheLinkCarriesIsCutAgainThoughNoReportIsFull) {
    constexpr u32 kPackets = 20;
    constexpr r64 kFrameSeconds = 1.0 / 30.0;
    u64 stampNs = 1000000000ull; // the send records' clock
    regulator = ZirodavaBandwidthControl::New::create(
        &network, &mode, [this] { return clock.load(); }, [&stampNs] { return stampNs; });
    u64 arrived = 1000;
    u64 emit = 1000000000ull;
    i32 frame = 0;
    // One frame sent and its report: `usage`, and `share` of its packets arriving.
    const auto sendAndReport = [&](r32 usage, r64 share) {
        ++frame;
        const r32 factor = regulator->rawBitrateFactor();
        const u32 packets = std::max<u32>(1, static_cast<u32>(std::lround(kPackets * static_cast<r64>(factor))));
        stampNs += static_cast<u64>(kFrameSeconds * 1e9);
        const u64 sentNs = stampNs;
        step(kFrameSeconds, sent({{sentNs, static_cast<i32>(packets * 1400), frame, packets}}));
        arrived += static_cast<u64>(std::lround(static_cast<r64>(packets) * share));
        FfiZirodavaFeedbackMessage m{};
        m.channel_usage = usage;
        m.frame_no = frame;
        m.remote_frame_emit_time = emit += 33333333ull;
        m.packets_arrived = arrived;
        std::vector<u8> encoded(256);
        encoded.resize(static_cast<std::size_t>(
            encode_zirodava_feedback(&m, nullptr, 0, encoded.data(), static_cast<i32>(encoded.size()))));
        // It reaches the player 20 ms after it went out.
        const u64 stepNs = stampNs;
        stampNs = sentNs + 20000000ull;
        ASSERT_TRUE(feed(encoded));
        stampNs = stepNs;
    };
    for (i32 i = 0; i < 30; ++i) {
        sendAndReport(0.1f, 1.0);
    }
    for (i32 i = 0; i < 30 && regulator->counters().saturationCuts == 0; ++i) {
        sendAndReport(1.0f, 0.6);
    }
    ASSERT_EQ(regulator->counters().saturationCuts, 1u) << "the cap was not cut";
    const r32 first = regulator->rawBitrateFactor();
    EXPECT_GE(first, 0.8f * 0.6f * 0.9f) << "the onset as measured";
    EXPECT_LE(first, 0.8f * 0.6f * 1.1f) << "the onset as measured";
    for (i32 i = 0; i < 30 && regulator->counters().saturationCuts == 1; ++i) {
        const r64 carried = std::min(1.0, 0.4 / static_cast<r64>(regulator->rawBitrateFactor()));
        sendAndReport(0.8f, carried);
    }
    ASSERT_EQ(regulator->counters().saturationCuts, 2u)
        << "not cut again within a second at " << regulator->rawBitrateFactor() << " where the link carries 0.4";
    for (i32 i = 0; i < 60; ++i) {
        const r64 carried = std::min(1.0, 0.4 / static_cast<r64>(regulator->rawBitrateFactor()));
        sendAndReport(carried < 1.0 ? 0.8f : 0.7f, carried);
    }
    EXPECT_EQ(regulator->counters().saturationCuts, 2u) << "cut again at what the link carries";
    EXPECT_GE(regulator->rawBitrateFactor(), 0.8f * 0.4f * 0.9f);
    EXPECT_LE(regulator->rawBitrateFactor(), 0.8f * 0.4f * 1.03f);
}

// A cap's onset is measured over the span of the player's counts: the
// player counts arrived packets when it is done with a frame, as its last
// packet comes where it decodes it, 60 ms later where it gives it up (the
// arrivals of the frames after it counted with it). The cap carries 30 % of
// the stream (6 of a frame's 20 packets a frame's interval) behind a full
// queue of 100 ms; the first full report is of a frame that came whole, the
// ones after it of frames given up. Over the span between the frames' last
// packets the count of the last report took 60 ms of arrivals more than the
// span measured, and the cut went to 0.29 (0.36 measured) where the link
// carries 0.3.
TEST_F(RegulatorTest, ACapsOnsetIsMeasuredOverTheSpanOfThePlayersCounts) {
    constexpr u32 kPackets = 20;
    constexpr u64 kFrameNs = 33333333ull;
    constexpr u64 kOneWayNs = 20000000ull;
    constexpr u64 kQueueNs = 100000000ull;
    constexpr u64 kGivenUpNs = 60000000ull; // after the frame's last packet
    constexpr r64 kCarriedPerNs = 0.3 * kPackets / static_cast<r64>(kFrameNs);
    u64 stampNs = 1000000000ull; // the send records' clock, the player's too
    regulator = ZirodavaBandwidthControl::New::create(
        &network, &mode, [this] { return clock.load(); }, [&stampNs] { return stampNs; });
    struct Pending {
        i32 frame;
        u64 lastPacketNs;
        u64 countedNs;
        bool capped;
    };
    std::deque<Pending> pending;
    u64 cleanArrived = 1000; // what arrived until the cap
    std::optional<u64> capNs; // when the cap's first packet left its queue
    const auto arrivedBy = [&](u64 ns) {
        return cleanArrived + (capNs && ns > *capNs ? static_cast<u64>(static_cast<r64>(ns - *capNs) * kCarriedPerNs)
                                                    : 0u);
    };
    const auto report = [&](const Pending& p) {
        if (!p.capped) {
            cleanArrived += kPackets;
        }
        FfiZirodavaFeedbackMessage m{};
        m.channel_usage = p.capped ? 1.0f : 0.1f;
        m.frame_no = p.frame;
        m.remote_frame_emit_time = p.countedNs;
        m.remote_time_since_packet_was_received = p.countedNs - p.lastPacketNs;
        m.packets_arrived = arrivedBy(p.countedNs);
        std::vector<u8> encoded(256);
        encoded.resize(static_cast<std::size_t>(
            encode_zirodava_feedback(&m, nullptr, 0, encoded.data(), static_cast<i32>(encoded.size()))));
        const u64 stepNs = stampNs;
        stampNs = p.countedNs;
        ASSERT_TRUE(feed(encoded));
        stampNs = stepNs;
    };
    for (i32 frame = 1; frame <= 90 && regulator->counters().saturationCuts == 0; ++frame) {
        stampNs += kFrameNs;
        step(1.0 / 30.0, sent({{stampNs, static_cast<i32>(kPackets * 1400), frame, kPackets}}));
        const bool capped = frame > 30;
        Pending p{frame, stampNs + kOneWayNs, stampNs + kOneWayNs, capped};
        if (capped) {
            p.lastPacketNs += kQueueNs;
            p.countedNs = p.lastPacketNs + (frame == 31 ? 0 : kGivenUpNs);
            if (!capNs) {
                capNs = p.lastPacketNs;
            }
        }
        pending.push_back(p);
        while (!pending.empty() && pending.front().countedNs <= stampNs) {
            report(pending.front());
            pending.pop_front();
        }
    }
    ASSERT_EQ(regulator->counters().saturationCuts, 1u) << "the cap was not cut";
    EXPECT_GE(regulator->rawBitrateFactor(), 0.8f * 0.3f * 0.9f);
    EXPECT_LE(regulator->rawBitrateFactor(), 0.8f * 0.3f * 1.1f);
}

// A cut that the link carries is not cut again on the reports of the
// frames sent before it: the cap carries 45 % of the stream behind a queue
// of 200 ms, and its onset reads 0.5 (half of each frame's 20 packets
// arrive), so the cut goes to 0.4, under what the link carries. The six
// frames sent just before it met the full queue: their reports come after
// the cut, 4 of 20 packets arrived, at 0.8 of the channel; every frame sent
// at the cut's factor comes whole at 0.7. A window holding both read the
// link at 0.33, under 90 % of the factor sent, and the cut went on to 0.26;
// on the reports of the frames sent after the cut the link carries all of
// the factor sent, and the factor stays.
TEST_F(RegulatorTest, ACutIsNotCutAgainOnTheReportsOfTheFramesSentBeforeIt) {
    constexpr u32 kPackets = 20;
    constexpr r64 kFrameSeconds = 1.0 / 30.0;
    constexpr i32 kQueueFrames = 6; // a report comes 200 ms after its frame went out
    u64 stampNs = 1000000000ull;   // the send records' clock
    regulator = ZirodavaBandwidthControl::New::create(
        &network, &mode, [this] { return clock.load(); }, [&stampNs] { return stampNs; });
    struct Pending {
        i32 frame;
        u32 packets;
        u64 sentNs;
    };
    std::deque<Pending> pending;
    u64 arrived = 1000;
    bool capped = false;
    std::optional<i32> cutAfter; // the newest frame the cut found sent
    i32 frame = 0;
    const auto reportOn = [&](const Pending& p) {
        const bool sentBeforeCut = !cutAfter || p.frame <= *cutAfter;
        r32 usage = 0.1f;
        r64 share = 1.0;
        if (capped && sentBeforeCut) {
            usage = cutAfter ? 0.8f : 1.0f;
            share = cutAfter ? 0.2 : 0.5;
        } else if (capped) {
            usage = 0.7f;
        }
        arrived += static_cast<u64>(std::lround(static_cast<r64>(p.packets) * share));
        FfiZirodavaFeedbackMessage m{};
        m.channel_usage = usage;
        m.frame_no = p.frame;
        m.remote_frame_emit_time = p.sentNs + (capped ? 200000000ull : 20000000ull);
        m.packets_arrived = arrived;
        std::vector<u8> encoded(256);
        encoded.resize(static_cast<std::size_t>(
            encode_zirodava_feedback(&m, nullptr, 0, encoded.data(), static_cast<i32>(encoded.size()))));
        const u64 stepNs = stampNs;
        stampNs = m.remote_frame_emit_time;
        ASSERT_TRUE(feed(encoded));
        stampNs = stepNs;
    };
    const auto sendOne = [&] {
        ++frame;
        const r32 factor = regulator->rawBitrateFactor();
        const u32 packets = std::max<u32>(1, static_cast<u32>(std::lround(kPackets * static_cast<r64>(factor))));
        stampNs += static_cast<u64>(kFrameSeconds * 1e9);
        step(kFrameSeconds, sent({{stampNs, static_cast<i32>(packets * 1400), frame, packets}}));
        if (!cutAfter && regulator->counters().saturationCuts == 1) {
            cutAfter = frame; // its send record came with the step that cut
        }
        pending.push_back({frame, packets, stampNs});
        const size_t behind = capped ? kQueueFrames : 0;
        while (pending.size() > behind) {
            reportOn(pending.front());
            pending.pop_front();
        }
    };
    for (i32 i = 0; i < 30; ++i) {
        sendOne();
    }
    capped = true;
    for (i32 i = 0; i < 40 && regulator->counters().saturationCuts == 0; ++i) {
        sendOne();
    }
    ASSERT_EQ(regulator->counters().saturationCuts, 1u) << "the cap was not cut";
    const r32 cut = regulator->rawBitrateFactor();
    EXPECT_GE(cut, 0.8f * 0.5f * 0.9f) << "the onset as measured";
    EXPECT_LE(cut, 0.8f * 0.5f * 1.1f) << "the onset as measured";
    for (i32 i = 0; i < 90; ++i) {
        sendOne();
    }
    EXPECT_EQ(regulator->counters().saturationCuts, 1u)
        << "cut again to " << regulator->rawBitrateFactor() << " where the link carries 0.45";
    EXPECT_GE(regulator->rawBitrateFactor(), 0.9f * cut);
}

// A sender forging this streamer's address floods the player with bogus
// frames for 10 s: the player reports each (random frame numbers, or the
// streamer's own, all packets lost, mostly a full channel) between the
// reports on the real frames. The streamer's regulator counts none of it as
// congestion: 15 s after the flood the factor is back above 0.5.
TEST_F(RegulatorTest, AForgedSendersFloodIsNoCongestion) {
    const r64 frameSeconds = 1.0 / 30.0;
    std::mt19937 random(3);
    i32 frame = 0;
    u64 emit = 1'000'000'000ull;
    auto run = [&](r64 seconds, i32 bogusPerFrame) {
        for (r64 t = 0.0; t < seconds; t += frameSeconds, frame = (frame + 1) % 65536) {
            // The encoder follows the factor.
            const r64 frameBytes = static_cast<r64>(bitrate) * regulator->getBitrateFactor(settings) / 8.0 / 30.0;
            step(frameSeconds, sent({{nextSendTime(), static_cast<i32>(frameBytes), frame}}));
            for (i32 k = 0; k < bogusPerFrame; ++k) {
                // Random frame numbers; the frame reported last; and the
                // frame just sent, ahead of its genuine report, with the
                // genuine usage but all packets lost.
                const bool ahead = k == 1;
                const i32 named = k == 0 ? (frame + 65535) % 65536 : ahead ? frame : static_cast<i32>(random() % 65536);
                feed(feedback_bytes(emit += 100'000, named, ahead ? 0.01f : 1.0f, 0.0f, 65534));
            }
            // The genuine report; in the flood a forged one of its frame came first.
            const bool taken = feed(feedback_bytes(emit += 100'000, frame, 0.01f));
            ASSERT_TRUE(taken || bogusPerFrame > 1);
        }
    };
    run(5.0, 0);
    const r32 clean = regulator->getBitrateFactor(settings);
    ASSERT_GT(clean, 0.5f) << "a clean link before the flood";
    run(10.0, 10); // 300 bogus reports a second
    const ZirodavaBandwidthControl::Counters flood = regulator->counters();
    EXPECT_GT(flood.feedbackUnknownFrame, 2000u);
    EXPECT_GE(flood.feedbackDuplicate, 300u);
    EXPECT_GT(flood.lostPacketsBeyondSent, 0u);
    run(15.0, 0);
    EXPECT_GT(regulator->getBitrateFactor(settings), 0.5f) << "15 s after the flood; " << clean << " before it";
}

// Reports that name only frames this streamer never sent (a sender forging
// its address floods the player, whose own stream then rarely gets through)
// hold the controllers: the factor neither winds down during 10 s of them
// nor has to climb back afterwards. The steps see the last 32 send records,
// as the network side lists them.
TEST_F(RegulatorTest, ReportsOnlyOnFramesNeverSentHoldTheFactor) {
    const r64 frameSeconds = 1.0 / 30.0;
    std::deque<FrameSendRecord> lastSent;
    i32 frame = 0;
    u64 emit = 1'000'000'000ull;
    auto run = [&](r64 seconds, bool flood) {
        for (r64 t = 0.0; t < seconds; t += frameSeconds, ++frame) {
            const r64 frameBytes = static_cast<r64>(bitrate) * regulator->getBitrateFactor(settings) / 8.0 / 30.0;
            lastSent.push_back({nextSendTime(), static_cast<i32>(frameBytes), frame});
            if (lastSent.size() > 32) {
                lastSent.pop_front();
            }
            PodVec<FrameSendRecord> records;
            for (const FrameSendRecord& r : lastSent) {
                records.push(r);
            }
            step(frameSeconds, std::move(records));
            if (flood) {
                for (i32 k = 0; k < 3; ++k) {
                    EXPECT_FALSE(feed(feedback_bytes(emit += 100'000, 40000 + frame * 3 + k, 1.0f, 0.0f, 500)));
                }
            } else {
                ASSERT_TRUE(feed(feedback_bytes(emit += 100'000, frame, 0.01f)));
            }
        }
    };
    run(5.0, false);
    const r32 clean = regulator->getBitrateFactor(settings);
    ASSERT_GT(clean, 0.5f) << "a clean link";
    run(10.0, true);
    EXPECT_GT(regulator->getBitrateFactor(settings), 0.9f * clean) << "after 10 s of reports on others' frames";
    EXPECT_GT(regulator->counters().feedbackUnknownFrame, 800u);
    run(1.0, false);
    EXPECT_GT(regulator->getBitrateFactor(settings), 0.9f * clean) << "a second after the flood";
}

// A link that is out (a blackout: not one report while frames go out)
// holds the controllers: every frame sent meanwhile counts as in flight, and
// winding down on them left the factor near zero for seconds after the link
// came back. But the stream does not go on into the dead link at the factor
// held: from a second of silence on the factor halves each second, down to
// a tenth of it. Once reports come again it climbs back to the factor held
// (threefold a second: from a tenth in about 2 s), and regulation goes on
// from there.
TEST_F(RegulatorTest, ASilentLinkHoldsTheFactor) {
    const r64 frameSeconds = 1.0 / 30.0;
    std::deque<FrameSendRecord> lastSent;
    i32 frame = 0;
    u64 emit = 1'000'000'000ull;
    auto run = [&](r64 seconds, bool silent) {
        for (r64 t = 0.0; t < seconds; t += frameSeconds, ++frame) {
            const r64 frameBytes = static_cast<r64>(bitrate) * regulator->getBitrateFactor(settings) / 8.0 / 30.0;
            lastSent.push_back({nextSendTime(), static_cast<i32>(frameBytes), frame});
            if (lastSent.size() > 32) {
                lastSent.pop_front();
            }
            PodVec<FrameSendRecord> records;
            for (const FrameSendRecord& r : lastSent) {
                records.push(r);
            }
            step(frameSeconds, std::move(records));
            if (!silent) {
                ASSERT_TRUE(feed(feedback_bytes(emit += 100'000, frame, 0.01f)));
            }
        }
    };
    run(5.0, false);
    const r32 clean = regulator->getBitrateFactor(settings);
    ASSERT_GT(clean, 0.5f) << "a clean link";
    run(0.9, true);
    EXPECT_GT(regulator->getBitrateFactor(settings), 0.95f * clean) << "0.9 s without a report";
    run(1.1, true);
    EXPECT_NEAR(regulator->getBitrateFactor(settings), 0.5f * clean, 0.05f * clean) << "after 2 s without a report";
    run(4.0, true);
    EXPECT_NEAR(regulator->getBitrateFactor(settings), 0.1f * clean, 0.01f * clean) << "after 6 s without a report";
    run(1.0, false);
    EXPECT_GT(regulator->getBitrateFactor(settings), 0.25f * clean) << "a second after the link came back";
    run(2.0, false);
    EXPECT_GT(regulator->getBitrateFactor(settings), 0.9f * clean) << "3 s after the link came back";
}

// A player's request for a start point comes with its feedback on a frame
// this streamer sent, and is handed on once; one in a report on a frame
// never sent (another sender's) is not.
TEST_F(RegulatorTest, StartPointRequestsComeWithTheStreamsOwnReportsOnly) {
    auto withRequest = [](u64 emit, i32 frame, u32 wanted) {
        FfiZirodavaFeedbackMessage m{};
        m.channel_usage = 0.01f;
        m.frame_no = frame;
        m.remote_frame_emit_time = emit;
        m.start_point_wanted = wanted;
        std::vector<u8> out(2048);
        out.resize(static_cast<std::size_t>(encode_zirodava_feedback(&m, nullptr, 0, out.data(), 2048)));
        return out;
    };
    step(0.033, sent({{nextSendTime(), 1000, 7}}));
    EXPECT_EQ(regulator->takeStartPointWanted(), 0u);
    ASSERT_TRUE(feed(withRequest(1000, 7, 1 + 6)));
    EXPECT_EQ(regulator->takeStartPointWanted(), 7u);
    EXPECT_EQ(regulator->takeStartPointWanted(), 0u) << "handed on once";
    EXPECT_FALSE(feed(withRequest(2000, 30000, 1 + 29999)));
    EXPECT_EQ(regulator->takeStartPointWanted(), 0u) << "from a report on a frame never sent";
}

// A frame number sent again (the numbers wrapped, or the frame sender
// started over) names the new frame: its report is the first one of it, and
// its losses are bounded by the packets the new frame went out in.
TEST_F(RegulatorTest, AFrameNumberSentAgainNamesTheNewFrame) {
    // 1000 bytes in 1400-byte packets: one packet each.
    step(0.01, sent({{nextSendTime(), 1000, 7}, {nextSendTime(), 1000, 8}}));
    ASSERT_TRUE(feed(feedback_bytes(100, 7, 0.2f, 0.0f, 0)));
    // Frame 7 again, far larger (six packets), after a restart of the numbering.
    step(0.01, sent({{nextSendTime(), 8000, 6}, {nextSendTime(), 8000, 7}}));
    EXPECT_TRUE(feed(feedback_bytes(101, 7, 0.2f, 0.0f, 4))) << "taken for a second report of the old frame 7";
    const ZirodavaBandwidthControl::Counters c = regulator->counters();
    EXPECT_EQ(c.feedbackDuplicate, 0u);
    EXPECT_EQ(c.lostPacketsBeyondSent, 0u) << "capped by the old frame's single packet";
}

// The player on loopback answers a frame within milliseconds, before the
// render thread's next step hands the regulator that frame's send record.
// Such reports are the streamer's own: the regulator takes them (from the
// network side's records) and never counts them as another sender's.
// The managers are driven from a thread named as the program's render
// thread (the test's own thread may be named by another case already).
void reports_on_frames_sent_since_the_last_step() {
    set_thread_info("render", thread_role_render);
    net::lltp::install_lltp_frame_sender();
    NetworkManager player = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> playerLinks;
    u16 playerPort = 0;
    ASSERT_NO_FATAL_FAILURE(test::add_loopback_receiver(player, playerLinks, playerPort));
    NetworkManager streamer = NetworkManager::create({.streamerApplication = true, .projectPath = {}});
    std::vector<Config::LinkSettings> streamerLinks{test::loopback_sender(playerPort)};
    streamer.update(streamerLinks);
    auto& streamerSide = *network_manager_raw_handle(streamer.getThreadedApi().getHandle());
    ASSERT_TRUE(streamerSide.wait_for_link(test::link_uuid(streamerLinks[0].uuid), 10s));

    test::CaptureStatistics capture;
    net::lltp::DepaySettings depay{};
    LltpDepayWrapper* wrapper =
        lltp_depay_wrapper_new(player.getThreadedApi().getHandle(), nullptr, nullptr,
                               &test::CaptureStatistics::onStats, &test::CaptureStatistics::onReset, &capture, &depay);
    ASSERT_NE(wrapper, nullptr);
    ZirodavaFeedback feedback = ZirodavaFeedback::create(&player.getThreadedApi(), false);
    Config::ZirodavaFeedbackSettings feedbackSettings;
    auto regulator = ZirodavaBandwidthControl::New::create(&streamer.getThreadedApi(), nullptr);
    Config::ZirodavaBandwidthControlSettings settings;

    std::vector<u8> frame(3000, 0x5A);
    auto sendFrame = [&] {
        FfiFrameData data{static_cast<i32>(frame.size()), frame.data()};
        FfiLinkFeedbacks none{0, nullptr, 0};
        streamer.getThreadedApi().sendLltpFrame(&data, settings.high.max_packets_size, &none, &settings, nullptr,
                                                nullptr, nullptr);
    };
    // One step with the first frame's record: from then on the regulator
    // compares reports with the frames it knows of.
    sendFrame();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    PodVec<FrameSendRecord> first;
    while (first.len == 0 && std::chrono::steady_clock::now() < deadline) {
        streamer.getThreadedApi().getSendStatistics(&first);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(first.len, 0) << "the first frame left no send record";
    regulator->update(settings, 10000000, streamerLinks, std::move(first));

    // Frames and the player's answers, the regulator never stepping again:
    // every frame after the first is one it has no record of from a step.
    while (regulator->counters().feedbackAccepted < 20 && std::chrono::steady_clock::now() < deadline) {
        sendFrame();
        std::this_thread::sleep_for(10ms);
        feedback.update(feedbackSettings, capture.take());
        player.update(playerLinks);
        streamer.update(streamerLinks);
    }
    lltp_depay_wrapper_free(wrapper);
    const ZirodavaBandwidthControl::Counters c = regulator->counters();
    EXPECT_GE(c.feedbackAccepted, 20u) << c.feedbackUnknownFrame << " reports taken for another sender's";
    EXPECT_EQ(c.feedbackUnknownFrame, 0u);
}

TEST(RegulatorOverTheWireTest, ReportsOnFramesSentSinceTheLastStepAreTaken) {
    std::thread render(reports_on_frames_sent_since_the_last_step);
    render.join();
}

TEST(RegulatorOverTheWireTest, GarbageFeedbackDatagramsFromAPeerAreCountedNeverFatal) {
    NetworkManagerThreadedApi streamer = NetworkManagerThreadedApi::create(true);
    NetworkManagerThreadedApi player = NetworkManagerThreadedApi::create(true);
    FfiLinkSettings receiver{};
    receiver.uuid[0] = 1;
    receiver.is_receiver = 1;
    receiver.bind_ip = "127.0.0.1";
    receiver.bind_device = "";
    receiver.destination_ip = "";
    receiver.bonding_packet_end_range = 1.0f;
    receiver.encryption_settings.project_root = "";
    receiver.encryption_settings.private_key_path = "";
    receiver.encryption_settings.internal_source_ip = "";
    receiver.encryption_settings.internal_destination_ip = "";
    receiver.p2p_settings.stun_server = "";
    ASSERT_TRUE(streamer.addLink(&receiver));
    net::link::LinkUuid id{};
    id[0] = 1;
    auto& side = *network_manager_raw_handle(streamer.getHandle());
    ASSERT_TRUE(side.wait_for_link(id, 10s));
    FfiLinkSettings sender = receiver;
    sender.uuid[0] = 2;
    sender.is_receiver = 0;
    sender.destination_ip = "127.0.0.1";
    sender.destination_port = side.link_local_address(id)->port();
    ASSERT_TRUE(player.addLink(&sender));
    id[0] = 2;
    ASSERT_TRUE(network_manager_raw_handle(player.getHandle())->wait_for_link(id, 10s));

    auto regulator = ZirodavaBandwidthControl::New::create(&streamer, nullptr);
    const std::vector<u8> negativeFrame = feedback_bytes(5, -7, 0.5f);
    const u8 junk[] = {0x3A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01};
    const std::vector<u8> good = feedback_bytes(9, 3, 0.25f);
    // Resent until one good record gets through (repeats are stale); bounded far above need.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (regulator->counters().feedbackAccepted == 0 && std::chrono::steady_clock::now() < deadline) {
        player.sendData(junk, sizeof(junk), 3);
        player.sendData(negativeFrame.data(), static_cast<i32>(negativeFrame.size()), 3);
        player.sendData(good.data(), static_cast<i32>(good.size()), 3);
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(regulator->counters().feedbackAccepted, 1u) << "no good feedback record arrived within 60 s";
    EXPECT_GE(regulator->counters().feedbackMalformed, 1u);
    EXPECT_GE(regulator->counters().feedbackOutOfRange, 1u);
}

} // namespace
} // namespace Kavo
