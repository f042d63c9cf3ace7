#include <gtest/gtest.h>

#include <cmath>

#include "kavo_zirodava/frame_pacing.h"

namespace Kavo {
namespace {

struct PeriodCase {
    const char* name;
    r32 fps;
    Config::FrameRate frameRate;
    bool sync;
    r32 maxFps;
    i32 skip;
    r64 period;
};

class PeriodTest : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodTest, MatchesTheRateRule) {
    const PeriodCase& c = GetParam();
    Config::RealtimeZirodavaSettings rt;
    rt.encoder_settings.fps = c.fps;
    rt.encoder_settings.frame_rate = c.frameRate;
    rt.sync_to_video_source = c.sync;
    rt.zirodava_max_fps = c.maxFps;
    const r64 period = frame_period_seconds(rt, c.skip);
    EXPECT_TRUE(std::isfinite(period));
    EXPECT_NEAR(period, c.period, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeriodTest,
    ::testing::Values(PeriodCase{"fps30", 30.0f, Config::FrameRate::f_r_60, false, 70.0f, 0, 1.0 / 30.0},
                      PeriodCase{"named60_skip2", 0.0f, Config::FrameRate::f_r_60, false, 70.0f, 2, 0.05},
                      PeriodCase{"negative_fps_uses_name", -1.0f, Config::FrameRate::f_r_29_97, false, 70.0f, 0,
                                 1.0 / static_cast<r64>(29.97f)},
                      PeriodCase{"sync_wanted_uses_max", 30.0f, Config::FrameRate::f_r_30, true, 70.0f, 0,
                                 1.0 / static_cast<r64>(70.0f)},
                      // A max fps of 0 would give an infinite period: 0.1 fps is the floor.
                      PeriodCase{"max_fps_zero", 30.0f, Config::FrameRate::f_r_30, true, 0.0f, 0,
                                 1.0 / static_cast<r64>(0.1f)},
                      PeriodCase{"max_fps_negative", 30.0f, Config::FrameRate::f_r_30, true, -5.0f, 0,
                                 1.0 / static_cast<r64>(0.1f)}),
    [](const auto& info) { return std::string(info.param.name); });

// The render loop's pacing on a simulated clock: work advances it, a sleep
// ends the scheduler's wake-up delay after what was asked, or early when a
// signal cuts it short. Every read of the clock is counted: a pacer that
// spins (yielding until the deadline) reads it hundreds of times a frame.
class PacerTest : public ::testing::Test {
protected:
    PacerTest()
        : pacer(PacingClock{[this] {
                                ++reads;
                                return now;
                            },
                            [this](r64 seconds) {
                                ++sleeps;
                                if (seconds <= 0.0) {
                                    // A sleep of nothing only yields: the spin this pacer must not do.
                                    ++spins;
                                    now += 0.00001;
                                } else if (cutShort > 0) {
                                    --cutShort;
                                    now += seconds / 3.0;
                                } else {
                                    now += seconds + wakeUpDelay;
                                }
                            }}) {}

    // One frame as the loop runs it: pacing from the last lap, the lap, then
    // the frame's work. Returns when the frame started.
    r64 frame(r64 periodSeconds, r64 workSeconds) {
        pacer.wait(periodSeconds, lapStart);
        lapStart = now;
        now += workSeconds;
        return lapStart;
    }

    r64 now = 50.0;
    r64 lapStart = 50.0;
    r64 wakeUpDelay = 0.00005;
    i32 cutShort = 0;
    i32 sleeps = 0;
    i32 spins = 0;
    i32 reads = 0;
    FramePacer pacer;
};

TEST_F(PacerTest, AFrameOnTimeLastsOnePeriodPacingIncludedAndSleepsOnce) {
    const r64 period = 1.0 / 60.0;
    r64 previous = frame(period, 0.004);
    for (const r64 work : {0.004, 0.012, 0.0165, 0.0}) {
        sleeps = 0;
        reads = 0;
        const r64 start = frame(period, work);
        // The last wake-up's lateness came off this wait: one period exactly.
        EXPECT_NEAR(start - previous, period, 1e-9) << "work " << work;
        // One sleep to the deadline and a look at the clock before and after
        // it: the thread is off the processor the whole wait.
        EXPECT_EQ(sleeps, 1) << "work " << work;
        EXPECT_EQ(spins, 0) << "work " << work;
        EXPECT_LE(reads, 2) << "work " << work;
        previous = start;
    }
}

// A busy machine wakes the sleeper 2 ms late every time: the frames keep the
// rate on average (60 frames in a second), where adding the lateness to every
// period would give 54. A lap that is not the one right after the pacer's
// own wait (a frame a video source started) is not shortened.
TEST_F(PacerTest, WakeUpLatenessDoesNotSlowTheRate) {
    const r64 period = 1.0 / 60.0;
    wakeUpDelay = 0.002;
    const r64 first = frame(period, 0.004);
    r64 last = first;
    for (int i = 0; i < 60; ++i) {
        last = frame(period, 0.004);
    }
    EXPECT_NEAR(last - first, 60 * period, 1e-9);
    // A source's frame 5 ms after the pacer's return took the lap: a whole
    // period from it, and the wake-up's lateness on top.
    now += 0.005;
    lapStart = now;
    now += 0.004;
    const r64 sourceFrame = lapStart;
    EXPECT_NEAR(frame(period, 0.0) - sourceFrame, period + wakeUpDelay, 1e-9);
}

TEST_F(PacerTest, ASleepCutShortIsResumedToTheDeadline) {
    const r64 period = 1.0 / 30.0;
    wakeUpDelay = 0.0;
    frame(period, 0.002);
    cutShort = 2;
    sleeps = 0;
    const r64 previous = lapStart;
    const r64 start = frame(period, 0.0);
    EXPECT_EQ(sleeps, 3);
    EXPECT_EQ(spins, 0);
    EXPECT_NEAR(start - previous, period, 1e-9);
}

TEST_F(PacerTest, AnOverrunFrameIsFollowedAtOnceAndTheNextOnTimeAgain) {
    const r64 period = 1.0 / 60.0;
    wakeUpDelay = 0.0;
    frame(period, 0.004);
    const r64 overrun = frame(period, 0.030); // a frame of 30 ms at 60 fps
    sleeps = 0;
    const r64 next = frame(period, 0.004);
    EXPECT_DOUBLE_EQ(next, overrun + 0.030); // no wait at all
    EXPECT_EQ(sleeps, 0);
    const r64 after = frame(period, 0.004);
    EXPECT_NEAR(after - next, period, 1e-9); // a whole period from that frame's lap, no more
    // A frame that overran by a little is not made up for either.
    const r64 slightlyLate = frame(period, period + 0.001);
    EXPECT_NEAR(frame(period, 0.0) - slightlyLate, period + 0.001, 1e-12);
}

TEST(FrameRateValue, NamedRates) {
    EXPECT_FLOAT_EQ(frame_rate_value(Config::FrameRate::f_r_23_976), 23.976f);
    EXPECT_FLOAT_EQ(frame_rate_value(Config::FrameRate::f_r_120), 120.0f);
    EXPECT_DEATH(frame_rate_value(static_cast<Config::FrameRate>(40)), "Invalid enum value");
}

TEST(LegacyLinks, InterfacesBecomeLinksWithTheirWholeBondingRange) {
    Config::StreamSettings stream;
    Config::RealtimeZirodavaSettings& rt = stream.typeData.realtime_nvenc_gstreamer;
    rt.port = 9000;
    Config::MultipleLinksInterfaceSettings a;
    a.ip = "10.0.0.1";
    a.bonding_packet_start_range = 0.0f;
    a.bonding_packet_end_range = 0.5f;
    Config::MultipleLinksInterfaceSettings b;
    b.ip = "10.0.0.2";
    b.bonding_packet_start_range = 0.5f;
    b.bonding_packet_end_range = 1.0f;
    Config::MultipleLinksInterfaceSettings c;
    c.ip = "10.0.0.3";
    c.override_dst_port = true;
    c.stream_port = 7100;
    stream.multiple_links.interfaces = {a, b, c};
    convert_legacy_links(stream);
    ASSERT_EQ(rt.net_settings.links.size(), 3u);
    EXPECT_TRUE(stream.multiple_links.interfaces.empty());
    EXPECT_EQ(rt.net_settings.links[0].bind_ip, "10.0.0.1");
    EXPECT_EQ(rt.net_settings.links[0].bonding_packet_end_range, 0.5f);
    EXPECT_EQ(rt.net_settings.links[1].bonding_packet_start_range, 0.5f);
    // The old port goes to the first link without an override only.
    EXPECT_EQ(rt.net_settings.links[0].destination_port, 9000);
    EXPECT_EQ(rt.net_settings.links[1].destination_port, 47000);
    EXPECT_EQ(rt.net_settings.links[2].destination_port, 7100);
    EXPECT_EQ(rt.port, 0);
}

TEST(LegacyLinks, OldAddressBecomesTheOnlyLink) {
    Config::StreamSettings stream;
    Config::RealtimeZirodavaSettings& rt = stream.typeData.realtime_nvenc_gstreamer;
    rt.net_settings.links.clear();
    rt.ip_address = "10.0.0.2";
    convert_legacy_links(stream);
    ASSERT_EQ(rt.net_settings.links.size(), 1u);
    EXPECT_EQ(rt.net_settings.links[0].destination_ip, "10.0.0.2");
    EXPECT_EQ(rt.net_settings.links[0].destination_port, 47000);
    EXPECT_TRUE(rt.ip_address.empty());
}

} // namespace
} // namespace Kavo
