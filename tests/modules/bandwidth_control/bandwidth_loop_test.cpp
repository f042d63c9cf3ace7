// The whole feedback loop on loopback: a streamer manager sends synthetic
// encoded frames whose size follows the regulator's bitrate factor, through a
// relay that caps the rate (token bucket with a bounded queue, tail drop;
// tests/net/relay) to a player manager whose stream feedback goes back
// through the relay. Over the real sockets the regulator must bring the sent
// rate below the cap; that it settles there, inside a band, is checked on a
// simulated clock and network, where the machine's load cannot shift it.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "net/link/network_manager.h"
#include "net/lltp/feedback_and_stats.h"
#include "net/lltp/frame_reassembly.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_test_packets.h"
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

// The sent rate (bit/s) over the last `frames` frames at `fps`.
class RateWindow {
public:
    RateWindow(i32 fps, std::size_t frames) : fps_(fps), frames_(frames) {}
    void add(std::size_t frameBytes) {
        window_.push_back(static_cast<r64>(frameBytes) * 8.0 * fps_);
        if (window_.size() > frames_) {
            window_.pop_front();
        }
    }
    bool full() const { return window_.size() == frames_; }
    r64 rate() const {
        r64 sum = 0.0;
        for (r64 r : window_) {
            sum += r;
        }
        return window_.empty() ? 0.0 : sum / static_cast<r64>(window_.size());
    }

private:
    i32 fps_;
    std::size_t frames_;
    std::deque<r64> window_;
};

// The cap in bit/s; the sent rate must follow it.
class BandwidthLoopTest : public ::testing::TestWithParam<r64> {};

TEST_P(BandwidthLoopTest, RegulatorBringsTheSentRateBelowARelaysCapOverLoopback) {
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

    // Frames at 100 fps; each frame's size follows the factor. The loop runs
    // until the player's feedback has brought the sent rate over the last
    // hundred frames below the cap: an event, waited for far beyond need (a
    // loaded machine runs the loop slower, never wrongly).
    RateWindow lastSecond(kFps, kFps);
    std::vector<u8> frame;
    const auto start = SteadyClock::now();
    const auto giveUp = start + 120s;
    auto deadline = start;
    bool below = false;
    r64 rate = 0.0;
    i32 frames = 0;
    for (; !below && SteadyClock::now() < giveUp; ++frames) {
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

        lastSecond.add(bytes);
        rate = lastSecond.rate();
        below = lastSecond.full() && rate < kCapBits && regulator->counters().feedbackAccepted > 0;

        // A camera late by a stall does not hand over the frames it missed:
        // the next frame is due one interval on, never at once (a catch-up
        // burst of frames would overflow the relay's queue and the loss
        // would come from this loop's scheduling, not from the cap).
        deadline = std::max(deadline + std::chrono::microseconds(1000000 / kFps), SteadyClock::now());
        std::this_thread::sleep_until(deadline);
    }
    const r64 seconds = std::chrono::duration<r64>(SteadyClock::now() - start).count();
    lltp_depay_wrapper_free(wrapper);

    EXPECT_TRUE(below) << "rate over the last second " << rate / 1e6 << " Mbit/s after " << seconds
                       << " s, factor " << regulator->rawBitrateFactor();
    EXPECT_GT(regulator->counters().feedbackAccepted, 0u);
    EXPECT_GT(feedback.counters().statisticsAccepted, 0u);
    EXPECT_EQ(regulator->counters().feedbackMalformed, 0u);
    std::printf("below the cap at %.2f Mbit/s (cap %.1f) after %.1f s, %d frames, relay dropped %llu\n", rate / 1e6,
                kCapBits / 1e6, seconds, frames, static_cast<unsigned long long>(relay.cap_dropped()));
}

std::string cap_name(const ::testing::TestParamInfo<r64>& info) {
    return std::to_string(static_cast<int>(info.param / 1e6)) + "Mbit";
}

INSTANTIATE_TEST_SUITE_P(Caps, BandwidthLoopTest, ::testing::Values(8e6, 16e6), cap_name);

// The relay's cap as a fluid queue: datagrams leave one after another at the
// cap behind a queue of at most `queueBytes`; one that does not fit is
// dropped (tail drop). Times in seconds.
class CappedQueue {
public:
    CappedQueue(r64 capBits, u64 queueBytes) { setCap(capBits, queueBytes); }
    void setCap(r64 capBits, u64 queueBytes) {
        capBits_ = capBits;
        queueBytes_ = queueBytes;
    }
    // When a datagram of `bytes` on the wire that reaches the queue at `t`
    // has left it, or nothing when it is dropped.
    std::optional<r64> pass(r64 t, u64 bytes) {
        const r64 start = std::max(busyUntil_, t);
        const r64 queued = (start - t) * capBits_ / 8.0;
        if (queued + static_cast<r64>(bytes) > static_cast<r64>(queueBytes_)) {
            ++dropped_;
            return std::nullopt;
        }
        busyUntil_ = start + static_cast<r64>(bytes) * 8.0 / capBits_;
        return busyUntil_;
    }
    u64 dropped() const { return dropped_; }

private:
    r64 capBits_ = 0.0;
    u64 queueBytes_ = 0;
    r64 busyUntil_ = 0.0;
    u64 dropped_ = 0;
};

// The loop on a simulated frame clock and network, so that nothing depends
// on how fast the machine runs it: the regulator steps once per frame and
// sends a frame whose size follows its factor, cut into LLTP packets; they
// pass the cap (a fluid queue as above, with the IP and UDP headers counted)
// to the player's frame reassembler, whose per-frame statistics go back as
// the player's feedback at its next frame. The regulator and the send
// records share the simulated clock.
class SimulatedLoop {
public:
    SimulatedLoop(i64 encoderBitrate, i32 fps) : encoderBitrate_(encoderBitrate), fps_(fps) {
        regulator_ = ZirodavaBandwidthControl::New::create(
            &network_, &mode_, [this] { return now_; }, [this] { return nanos(now_); });
        feedbackSettings_.target_usage = 0.5f;
        links_.push_back(Config::LinkSettings{});
        links_.back().mode = Config::LinkMode::sender;
    }

    // The cap from now on (bit/s), with a queue of 100 ms at it. Without
    // one the link runs at kLineBits (a frame's packets one after another,
    // as on any link).
    static constexpr r64 kLineBits = 1e9;
    void setCap(r64 capBits) { relay_.setCap(capBits, static_cast<u64>(capBits / 8 * 0.1)); }

    // One frame: the player's feedback on what arrived by now, one regulator
    // step, one frame sent. Returns the bytes of the frame sent.
    std::size_t step() {
        now_ = frame_ * (1.0 / fps_);
        while (!toPlayer_.empty() && toPlayer_.front().arrival <= now_) {
            player_.push(net::lltp::test::received(std::move(toPlayer_.front().datagram)),
                         nanos(toPlayer_.front().arrival));
            toPlayer_.pop_front();
        }
        for (const net::lltp::LltpFrameStats& f : finished_) {
            FfiZirodavaFeedbackMessage m{};
            m.target_usage = feedbackSettings_.target_usage;
            m.channel_usage = f.transfer_ratio;
            m.lost_packets = f.packets_missing;
            m.frame_no = static_cast<i32>(f.frame_no);
            m.remote_frame_emit_time = f.finish_time;
            m.remote_time_since_packet_was_received = nanos(now_) - f.last_packet_time;
            m.packets_arrived = f.packets_arrived;
            std::vector<u8> bytes(2048);
            const i32 n = encode_zirodava_feedback(&m, nullptr, 0, bytes.data(), static_cast<i32>(bytes.size()));
            bytes.resize(static_cast<std::size_t>(std::max(0, n)));
            toStreamer_.push_back({now_ + kOneWaySeconds, std::move(bytes)});
        }
        finished_.clear();

        while (!toStreamer_.empty() && toStreamer_.front().arrival <= now_) {
            const std::vector<u8>& bytes = toStreamer_.front().datagram;
            regulator_->acceptFeedback(bytes.data(), static_cast<i32>(bytes.size()));
            toStreamer_.pop_front();
        }
        PodVec<FrameSendRecord> sendStats;
        for (const FrameSendRecord& r : records_) {
            sendStats.push(r);
        }
        regulator_->update(settings_, encoderBitrate_, links_, std::move(sendStats));
        const r32 factor = regulator_->getBitrateFactor(settings_);
        const std::size_t bytes =
            std::max<std::size_t>(200, static_cast<std::size_t>(encoderBitrate_ * factor / fps_ / 8));
        // Cut as the LLTP sender cuts a frame for one link, the last packet padded.
        const std::size_t payload = net::lltp::compute_payload_conf(bytes, 1, false, settings_.fec_min_extra_packets,
                                                                    settings_.high.max_packets_size)
                                        .data_per_packet;
        const u32 packets = static_cast<u32>((bytes + payload - 1) / payload);
        const u32 frameNo = static_cast<u32>(frame_) & 0xFFFFu;
        for (u32 i = 0; i < packets; ++i) {
            std::vector<u8> datagram =
                net::lltp::test::plain_packet(frameNo, packets, i, std::vector<u8>(payload, static_cast<u8>(i)));
            if (const std::optional<r64> left =
                    relay_.pass(now_ + kOneWaySeconds, datagram.size() + kDatagramOverhead)) {
                toPlayer_.push_back({*left + kOneWaySeconds, std::move(datagram)});
            }
        }
        records_.push_back({nanos(now_), static_cast<i32>(bytes + packets * net::lltp::kPlainHeaderLen),
                            static_cast<i32>(frameNo), packets});
        if (records_.size() > kSendRecords) {
            records_.pop_front();
        }
        ++frame_;
        return bytes;
    }

    r64 now() const { return now_; }
    i32 frame() const { return frame_; }
    ZirodavaBandwidthControl& regulator() { return *regulator_; }
    Config::ZirodavaBandwidthControlSettings& settings() { return settings_; }
    u64 dropped() const { return relay_.dropped(); }

private:
    static constexpr r64 kOneWaySeconds = 0.0005;
    static constexpr u64 kDatagramOverhead = 1 + 20 + 8; // packet type byte, IPv4 and UDP headers
    static constexpr std::size_t kSendRecords = 32;      // as many as the LLTP sender keeps
    // Stamps start above 0, which reads as "no feedback yet".
    static constexpr u64 kStartNs = 1000000000;
    static u64 nanos(r64 t) { return kStartNs + static_cast<u64>(std::llround(t * 1e9)); }

    struct InFlight {
        r64 arrival;
        std::vector<u8> datagram;
    };
    i64 encoderBitrate_;
    i32 fps_;
    r64 now_ = 0.0;
    i32 frame_ = 0;
    NetworkManagerThreadedApi network_ = NetworkManagerThreadedApi::create(true);
    i32 mode_ = QualityModeHigh;
    std::unique_ptr<ZirodavaBandwidthControl> regulator_;
    Config::ZirodavaBandwidthControlSettings settings_;
    std::vector<Config::LinkSettings> links_;
    Config::ZirodavaFeedbackSettings feedbackSettings_;
    CappedQueue relay_{kLineBits, static_cast<u64>(kLineBits / 8 * 0.1)};
    std::vector<net::lltp::LltpFrameStats> finished_;
    net::lltp::FrameReassembler player_{
        net::lltp::DepaySettings{}, [](const u8*, u64, u16) {},
        [this](net::lltp::DepayStatsMessage&& m) -> std::optional<std::string> {
            if (m.kind == net::lltp::DepayStatsMessage::Kind::Stats && !m.source) {
                finished_.push_back(m.stats);
            }
            return std::nullopt;
        },
        std::make_shared<net::lltp::SourceList>()};
    std::deque<InFlight> toPlayer_;   // in arrival order: the cap's queue keeps it
    std::deque<InFlight> toStreamer_; // feedback, uncapped
    std::deque<FrameSendRecord> records_;
};

class SimulatedBandwidthLoopTest : public ::testing::TestWithParam<r64> {};

TEST_P(SimulatedBandwidthLoopTest, RegulatorSettlesTheSentRateBelowARelaysCap) {
    const r64 kCapBits = GetParam();
    constexpr i64 kEncoderBitrate = 40000000;
    constexpr i32 kFps = 100;
    SimulatedLoop loop(kEncoderBitrate, kFps);
    loop.setCap(kCapBits);
    RateWindow lastSecond(kFps, kFps);
    i32 settledFrames = 0;
    r64 rate = 0.0;
    while (loop.frame() < 30 * kFps && settledFrames < 2 * kFps) {
        lastSecond.add(loop.step());
        rate = lastSecond.rate();
        const bool below = lastSecond.full() && rate < kCapBits && rate > 0.2 * kCapBits;
        settledFrames = below ? settledFrames + 1 : 0;
    }
    EXPECT_GE(settledFrames, 2 * kFps) << "rate over the last second " << rate / 1e6 << " Mbit/s after "
                                       << loop.frame() << " frames, factor " << loop.regulator().rawBitrateFactor();
    EXPECT_GT(loop.regulator().counters().feedbackAccepted, 0u);
    EXPECT_EQ(loop.regulator().counters().feedbackMalformed, 0u);
    std::printf("settled at %.2f Mbit/s (cap %.1f) after %.2f simulated s, relay dropped %llu\n", rate / 1e6,
                kCapBits / 1e6, loop.now(), static_cast<unsigned long long>(loop.dropped()));
}

INSTANTIATE_TEST_SUITE_P(Caps, SimulatedBandwidthLoopTest, ::testing::Values(8e6, 16e6), cap_name);

// The shipped stream (4 Mbit/s at 30 fps) under a cap at a share of its
// bitrate for 20 s, then without it: within 3 s (90 frames) of the cap the
// rate over every half second of frames is under the cap and stays there,
// and the factor settles: from 3 s on each second's factor is within 20 %
// of their mean (cuts measured while the cap's queue filled read high, and
// those while it drained low: the factor sawed between cuts and the
// climb); it never sinks to nothing (the controllers alone, their loss
// penalty counting the packets the cap dropped, held it near 0 for
// seconds); within 3 s of the lift the rate is at 90 % of the full rate
// again (the controllers alone took ten seconds and more).
class SimulatedCapTest : public ::testing::TestWithParam<r64> {};

TEST_P(SimulatedCapTest, UnderACapTheRateSettlesBelowWithinThreeSecondsAndComesBackAsFast) {
    constexpr i64 kEncoderBitrate = 4000000;
    constexpr i32 kFps = 30;
    const r64 capBits = kEncoderBitrate * GetParam();
    SimulatedLoop loop(kEncoderBitrate, kFps);
    RateWindow halfSecond(kFps, kFps / 2);
    for (i32 i = 0; i < 5 * kFps; ++i) {
        halfSecond.add(loop.step());
    }
    const r64 full = halfSecond.rate();
    ASSERT_GT(full, 0.9 * kEncoderBitrate) << "the clean link before the cap";

    loop.setCap(capBits);
    i32 lastAbove = -1; // the last frame whose half second was at or above the cap
    r32 lowest = 1.0f;
    std::vector<r32> factors; // once a second from 3 s on
    for (i32 i = 0; i < 20 * kFps; ++i) {
        halfSecond.add(loop.step());
        if (halfSecond.rate() >= capBits) {
            lastAbove = i;
        }
        const r32 factor = loop.regulator().getBitrateFactor(loop.settings());
        if (i >= 3 * kFps) {
            lowest = std::min(lowest, factor);
            if (i % kFps == 0) {
                factors.push_back(factor);
            }
        }
    }
    r64 mean = 0.0;
    std::string all;
    for (r32 f : factors) {
        mean += static_cast<r64>(f) / static_cast<r64>(factors.size());
        all += " " + std::to_string(f).substr(0, 5);
    }
    EXPECT_LT(lastAbove, 3 * kFps) << "the rate over the half second ending at frame " << lastAbove
                                   << " of the cap was at or above it";
    EXPECT_GT(lowest, 0.1f * static_cast<r32>(GetParam()) * 2.0f) << "the factor sank under the cap";
    EXPECT_GE(loop.regulator().counters().saturationCuts, 1u);
    for (r32 f : factors) {
        EXPECT_NEAR(static_cast<r64>(f), mean, 0.2 * mean) << "a factor under the cap from 3 s on, all:" << all;
    }

    loop.setCap(SimulatedLoop::kLineBits);
    i32 back = -1;
    for (i32 i = 0; i < 10 * kFps && back < 0; ++i) {
        halfSecond.add(loop.step());
        if (halfSecond.rate() >= 0.9 * full) {
            back = i;
        }
    }
    EXPECT_GE(back, 0) << "not back at 90 % of the full rate within 10 s of the lift";
    EXPECT_LE(back, 3 * kFps) << "frames after the lift until the rate was back";
    std::printf("under the cap after at most %d frames, lowest factor %.3f, factors from 3 s on%s; back at full %d "
                "frames after the lift\n",
                lastAbove + 1, static_cast<double>(lowest), all.c_str(), back);
}

INSTANTIATE_TEST_SUITE_P(Shares, SimulatedCapTest, ::testing::Values(0.25, 0.5, 0.75),
                         [](const ::testing::TestParamInfo<r64>& info) {
                             return info.param == 0.25 ? std::string("Quarter")
                                    : info.param == 0.5 ? std::string("Half")
                                                        : std::string("ThreeQuarters");
                         });

} // namespace
} // namespace Kavo
