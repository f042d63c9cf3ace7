// The whole feedback loop on loopback: a streamer manager sends synthetic
// encoded frames whose size follows the regulator's bitrate factor, through a
// relay that caps the rate (token bucket with a bounded queue, tail drop;
// tests/net/relay) to a player manager whose stream feedback goes back
// through the relay. The regulator must settle the sent rate below the cap.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "net/link/network_manager.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_sender.h"
#include "net/relay/lossy_relay.h"
#include "network/capture_statistics.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_helpers.h"
#include "network/network_manager_service.h"
#include "network/zirodava_feedback.h"
#include "utils/thread.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

using test::CaptureStatistics;
using test::link_uuid;

// The cap in bit/s; the settled rate must follow it.
class BandwidthLoopTest : public ::testing::TestWithParam<r64> {};

TEST_P(BandwidthLoopTest, RegulatorSettlesTheSentRateBelowARelaysCap) {
    static const bool roleSet = [] {
        set_thread_info("render", thread_role_render);
        return true;
    }();
    (void)roleSet;
    net::lltp::install_lltp_frame_sender();

    const r64 kCapBits = GetParam();
    constexpr i64 kEncoderBitrate = 40000000;
    constexpr i32 kFps = 100;

    // Player: one receiver link; the stream feedback and the LLTP receiver on it.
    NetworkManager player = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> playerLinks;
    u16 playerPort = 0;
    ASSERT_NO_FATAL_FAILURE(test::add_loopback_receiver(player, playerLinks, playerPort));

    // Datagrams from the player go straight back; those from the streamer
    // leave at most at the cap after 100 ms of queue (tail drop).
    net::relay::RelayOptions capped;
    capped.cap_bits_per_second = kCapBits;
    capped.queue_bytes = static_cast<u64>(kCapBits / 8 * 0.1);
    net::relay::LossyRelay relay(playerPort, capped);

    // Streamer: one sender link to the relay.
    NetworkManager streamer = NetworkManager::create({.streamerApplication = true, .projectPath = {}});
    Config::LinkSettings sender;
    sender.mode = Config::LinkMode::sender;
    sender.bind_ip = "127.0.0.1";
    sender.destination_ip = "127.0.0.1";
    sender.destination_port = relay.port();
    sender.p2p_settings.enable = false;
    std::vector<Config::LinkSettings> streamerLinks{sender};
    streamer.update(streamerLinks);
    auto& streamerSide = *network_manager_raw_handle(streamer.getThreadedApi().getHandle());
    ASSERT_TRUE(streamerSide.wait_for_link(link_uuid(sender.uuid), 10s));

    CaptureStatistics capture;
    net::lltp::DepaySettings depay{};
    LltpDepayWrapper* wrapper =
        lltp_depay_wrapper_new(player.getThreadedApi().getHandle(), nullptr, nullptr,
                               &CaptureStatistics::onStats, &CaptureStatistics::onReset, &capture, &depay);
    ASSERT_NE(wrapper, nullptr);
    ZirodavaFeedback feedback = ZirodavaFeedback::create(&player.getThreadedApi(), false);
    Config::ZirodavaFeedbackSettings feedbackSettings;
    feedbackSettings.target_usage = 0.5f;

    i32 mode = QualityModeHigh;
    auto regulator = ZirodavaBandwidthControl::New::create(&streamer.getThreadedApi(), &mode);
    Config::ZirodavaBandwidthControlSettings settings;

    // Frames at 100 fps; each frame's size follows the factor. Sent rates
    // over the last second decide whether the loop has settled.
    std::deque<r64> lastSecond;
    std::vector<u8> frame;
    const auto start = SteadyClock::now();
    auto deadline = start;
    i32 settledFrames = 0;
    r64 rate = 0.0;
    i32 frames = 0;
    for (; frames < 30 * kFps && settledFrames < 2 * kFps; ++frames) {
        PodVec<FrameSendRecord> sendStats;
        streamer.getThreadedApi().getSendStatistics(&sendStats);
        regulator->update(settings, kEncoderBitrate, streamerLinks, std::move(sendStats));
        const r32 factor = regulator->getBitrateFactor(settings);
        const std::size_t bytes =
            std::max<std::size_t>(200, static_cast<std::size_t>(kEncoderBitrate * factor / kFps / 8));
        frame.assign(bytes, static_cast<u8>(frames));
        u64 ageNs = 0;
        const std::vector<ZirodavaLinkFeedbackRecord> linkFeedback = regulator->getLinkFeedback(&ageNs);
        FfiFrameData data{static_cast<i32>(frame.size()), frame.data()};
        FfiLinkFeedbacks links{static_cast<i32>(linkFeedback.size()), linkFeedback.data(), ageNs};
        streamer.getThreadedApi().sendLltpFrame(&data, settings.high.max_packets_size, &links, &settings,
                                                nullptr, nullptr, nullptr);

        feedback.update(feedbackSettings, capture.take());
        streamer.update(streamerLinks);
        player.update(playerLinks);

        lastSecond.push_back(static_cast<r64>(bytes) * 8.0 * kFps);
        if (lastSecond.size() > static_cast<std::size_t>(kFps)) {
            lastSecond.pop_front();
        }
        rate = 0.0;
        for (r64 r : lastSecond) {
            rate += r;
        }
        rate /= static_cast<r64>(lastSecond.size());
        const bool below =
            lastSecond.size() == static_cast<std::size_t>(kFps) && rate < kCapBits && rate > 0.2 * kCapBits;
        settledFrames = below ? settledFrames + 1 : 0;

        // A camera late by a stall does not hand over the frames it missed:
        // the next frame is due one interval on, never at once (a catch-up
        // burst of frames would overflow the relay's queue and the loss
        // would come from this loop's scheduling, not from the cap).
        deadline = std::max(deadline + std::chrono::microseconds(1000000 / kFps), SteadyClock::now());
        std::this_thread::sleep_until(deadline);
    }
    const r64 seconds = std::chrono::duration<r64>(SteadyClock::now() - start).count();
    lltp_depay_wrapper_free(wrapper);

    EXPECT_GE(settledFrames, 2 * kFps) << "rate over the last second " << rate / 1e6 << " Mbit/s after "
                                       << seconds << " s, factor " << regulator->rawBitrateFactor();
    EXPECT_GT(regulator->counters().feedbackAccepted, 0u);
    EXPECT_GT(feedback.counters().statisticsAccepted, 0u);
    EXPECT_EQ(regulator->counters().feedbackMalformed, 0u);
    std::printf("settled at %.2f Mbit/s (cap %.1f) after %.1f s, %d frames, relay dropped %llu\n", rate / 1e6,
                kCapBits / 1e6, seconds, frames, static_cast<unsigned long long>(relay.cap_dropped()));
}

INSTANTIATE_TEST_SUITE_P(Caps, BandwidthLoopTest, ::testing::Values(8e6, 16e6),
                         [](const ::testing::TestParamInfo<r64>& info) {
                             return std::to_string(static_cast<int>(info.param / 1e6)) + "Mbit";
                         });

} // namespace
} // namespace Kavo
