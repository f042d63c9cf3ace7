// The transport with its settings at their defaults, end to end on loopback
// (see transport_loop.h): nothing handed on is ever corrupt, no frame is lost
// without the receiver counting it, and once the regulator has settled (5 s)
// enough frames arrive intact. The loop's frame clock waits for the receiver,
// so the share intact measures the relays' losses and what the transport
// recovers of them, whatever the machine's load.
#include <gtest/gtest.h>

#include <cstdio>

#include "network/transport_loop.h"

namespace Kavo {
namespace {

using net::lltp::test::LossModel;

struct DefaultsCase {
    const char* name;
    LossModel loss;
    bool use_fec;        // the one setting changed from its default, where needed (see below)
    double least_intact; // of the frames sent once the regulator settled
    // Long enough that one frame lost at random cannot decide the case: at
    // 30 fps, 3 s are 90 frames and a single loss is 98.9 %; the cases that
    // must reach 99.5 % measure 300 frames, and so do the bursts (a burst
    // comes every 0.65 s on average and may fall between two frames, or
    // into a moment the relay's thread is not run on a loaded machine: in
    // 3 s both relays could miss every one).
    double measure_seconds = 3.0;
};

class TransportDefaults : public ::testing::TestWithParam<DefaultsCase> {};

TEST_P(TransportDefaults, FramesArriveIntactOrAreCountedLost) {
    const DefaultsCase c = GetParam();
    test::TransportLoopOptions options;
    options.loss = c.loss;
    options.measure_seconds = c.measure_seconds;
    options.adjust = [&](Config::ZirodavaBandwidthControlSettings& s) { s.use_fec = c.use_fec; };
    const test::TransportLoopResult r = test::run_transport_loop(options);
    ASSERT_GT(r.sent, 0u) << "the links did not come up";
    EXPECT_LE(r.settled_after_s, 5.0);
    std::printf("%s: settled after %.1f s; %.2f%% of %llu frames intact after, factor %.2f, relays dropped %llu "
                "of %llu; %llu of %llu frames handed on or counted lost, %llu not finished within the wait\n",
                c.name, r.settled_after_s, 100.0 * r.intact_fraction(), static_cast<unsigned long long>(r.measured),
                r.bitrate_factor, static_cast<unsigned long long>(r.relay_dropped),
                static_cast<unsigned long long>(r.relay_dropped + r.relay_forwarded),
                static_cast<unsigned long long>(r.accounted), static_cast<unsigned long long>(r.sent),
                static_cast<unsigned long long>(r.sent_unfinished));
    EXPECT_GT(r.relay_dropped, 0u);
    EXPECT_EQ(r.corrupt, 0u);
    // Every frame but the tail still in the receiver's reach is handed on or counted lost.
    EXPECT_GE(r.accounted, r.sent - r.tail);
    EXPECT_LE(r.accounted, r.sent);
    EXPECT_GE(r.intact_fraction(), c.least_intact);
}

INSTANTIATE_TEST_SUITE_P(
    Loss, TransportDefaults,
    // Forward error correction is off by default (use_fec), and without it any
    // packet lost on both links loses its frame: at 5% loss some 4% of the
    // frames (the benchmark has the figures). The default stays (stored files
    // rely on it); the cases that must reach 99.5% turn it on and change
    // nothing else. Burst loss: no frame lost without a count, none corrupt.
    ::testing::Values(DefaultsCase{"Random5", LossModel::random(0.05), false, 0.8},
                      DefaultsCase{"Random1Fec", LossModel::random(0.01), true, 0.995, 10.0},
                      DefaultsCase{"Random5Fec", LossModel::random(0.05), true, 0.995, 10.0},
                      DefaultsCase{"Bursts", LossModel::bursts(0.020, 0.03), false, 0.0, 10.0}),
    [](const ::testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kavo
