// Two network managers on loopback, two bonded links, each through a lossy
// relay that drops a fraction of the datagrams at random and reorders some.
#include "lltp_loopback_support.h"

#include <gtest/gtest.h>

#include <random>

namespace net::lltp {
namespace {

using namespace test;

class LltpEndToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(LltpEndToEnd, FramesCrossTwoLossyBondedLinks) {
    const bool use_fec = GetParam();
    BondedLoopback net(2, [](u16 port, int link) {
        return std::make_unique<LossyRelay>(port, 0.05, 0.02, static_cast<u32>(17 + link));
    });
    ASSERT_TRUE(net.ready());
    NetworkManager& sender = net.sender();
    const auto& relays = net.relays();

    Received got;
    // Packets of the slower group arrive after their frame was handed on and
    // are absorbed as stale; they must not reset the depayloader.
    DepaySettings settings{true, 3, 0.0f, 1000000};
    PacketSource source = net.source();
    LltpDepayWrapper* depay =
        lltp_depay_wrapper_new_with_source(source, on_frame, &got, on_stats, on_reset, &got, &settings);

    BandwidthControlSettingsPrefix bc{};
    bc.enable = true; // no feedback: equal shares of each frame over both links
    bc.use_fec = use_fec;
    bc.fec_amount = 0.5f;
    bc.fec_min_extra_packets = 6;
    bc.max_ms_behind_for_max_channel_usage = 1000.0f;

    constexpr int kFrames = 1000;
    std::mt19937 rng(99);
    std::vector<std::vector<u8>> sent;
    for (int i = 0; i < kFrames; ++i) {
        // A large keyframe every second at 30 frames/s, small frames between.
        const std::size_t size = i % 30 == 0 ? 100000 : 2000 + rng() % 10000;
        std::vector<u8> f(size);
        for (auto& b : f) {
            b = static_cast<u8>(rng());
        }
        sent.push_back(f);
        FrameHandOver h;
        h.frame = std::make_shared<const std::vector<u8>>(std::move(f));
        h.max_packet_size = 1400;
        h.bandwidth_control_settings = &bc;
        sender.frame_sender()->send_frame(sender, std::move(h));
        // Pace by the receiver, as a sender driven by feedback would, so that a
        // loaded machine neither overflows the receive queues nor lets one
        // path's stall reorder whole frames: with FEC the next frame leaves
        // once this one is handed on (a frame lost for good releases the wait
        // after a second); without FEC a few frames may stay open, since a
        // lost frame is only known as lost once a newer one completes.
        const int settled_before_next = use_fec ? i + 1 : i - 3;
        const auto deadline = std::chrono::steady_clock::now() + (use_fec ? 1000ms : 100ms);
        std::unique_lock lock(got.mutex);
        while (static_cast<int>(got.frames.size() + lltp_depay_wrapper_counters(depay).frames_lost.load()) <
                   settled_before_next &&
               std::chrono::steady_clock::now() < deadline) {
            got.cv.wait_for(lock, 2ms);
        }
    }

    const DepayCounters& counters = lltp_depay_wrapper_counters(depay);
    auto settled = [&] {
        return use_fec ? got.frames.size() >= kFrames
                       : counters.frames_delivered.load() + counters.frames_lost.load() >= kFrames - 10;
    };
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::unique_lock lock(got.mutex);
        while (!settled() && std::chrono::steady_clock::now() < deadline) {
            got.cv.wait_for(lock, 5ms);
        }
    }
    // Await the statistics and, without FEC, the first counted loss (bounded far above need).
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::unique_lock lock(got.mutex);
        while ((got.stats_messages == 0 || (!use_fec && counters.frames_lost.load() == 0)) &&
               std::chrono::steady_clock::now() < deadline) {
            got.cv.wait_for(lock, 5ms);
        }
    }
    // The counters live in the depayloader: read them before it is freed.
    const u64 frames_lost = counters.frames_lost.load();
    lltp_depay_wrapper_free(depay);

    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.repeats, 0u);
    EXPECT_GT(got.stats_messages, 0u);
    EXPECT_GT(relays[0]->dropped() + relays[1]->dropped(), 100u);
    u64 corrupt = 0;
    for (const auto& [frame_no, bytes] : got.frames) {
        const int i = (static_cast<int>(frame_no) - 64535 + 65536) % 65536;
        ASSERT_LT(i, kFrames);
        const std::vector<u8>& want = sent[static_cast<std::size_t>(i)];
        corrupt += !arrived_intact(want, bytes, use_fec);
    }
    EXPECT_EQ(corrupt, 0u);
    if (use_fec) {
        EXPECT_EQ(got.frames.size(), static_cast<std::size_t>(kFrames));
    } else {
        EXPECT_GT(frames_lost, 0u);
        EXPECT_GT(got.frames.size(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fec, LltpEndToEnd, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return i.param ? "FecOn" : "FecOff";
                         });

} // namespace
} // namespace net::lltp
