#pragma once
// The whole transport on loopback as an operator would run it: a streamer
// and a player, each with two links whose settings are the schema defaults
// (apart from the addresses, and peer-to-peer off: there is no STUN server
// here), each streamer link reaching its player link through a lossy relay.
// The streamer runs on its own frame clock; a synthetic encoder makes frames
// whose sizes follow the bandwidth regulator (a keyframe each second); the
// player's LLTP receiver (its capture's default settings) hands frames on and
// its stream feedback drives the regulator. Every frame the player hands on
// is compared with what was sent.
//
// The frame clock runs on the run's events as well as on real time: a frame
// is sent one frame interval after the one before at the soonest, and only
// once every frame before it has been handed on or counted lost. The
// receiver hands frames on in order and gives up the frames before one it
// completes; on real time alone, a loop that fell behind on a loaded machine
// would send frames back to back, and a frame whose packets were still on
// their way (in a relay or receive thread waiting for a core) would be given
// up: lost to the machine's load, not to the network. So only the relays'
// losses count against the frames, as on a network with an idle player.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "config/panorama_video_settings_inputs.h"
#include "config/stream_settings.h"
#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "net/lltp/lltp_loopback_support.h"
#include "net/lltp/lltp_sender.h"
#include "network/capture_statistics.h"
#include "network/network_manager_helpers.h"
#include "network/network_manager_service.h"
#include "network/zirodava_feedback.h"
#include "support/render_thread.h"

namespace Kavo::test {

struct TransportLoopOptions {
    net::lltp::test::LossModel loss;
    // A frame the relays lost beyond repair is finished only by a later
    // frame: the loop sends the next one after waiting this long for it. Far
    // above the milliseconds a frame takes through the loop on a loaded
    // machine; a frame still on its way after it may be given up.
    std::chrono::milliseconds finish_wait{1000};
    double reorder = 0.01;
    int fps = 30;
    // Measuring starts once the bitrate factor has held within 2% for half a
    // second, at the latest after settle_seconds.
    double settle_seconds = 5.0;
    double measure_seconds = 3.0;
    u32 seed = 1;
    // Changes made to the default bandwidth-control record before the run.
    std::function<void(Config::ZirodavaBandwidthControlSettings&)> adjust;
    // Told of every frame as it is handed to the transport, on the frame
    // clock's thread: its bytes, the packet size it is sent with, and whether
    // it is one of the measured frames.
    std::function<void(const std::vector<u8>& frame, i32 max_packet_size, bool measured)> on_frame_sent;
};

struct TransportLoopResult {
    double settled_after_s = 0.0; // frame clock time at which measuring started
    u64 measured = 0;       // frames sent once the regulator had settled
    u64 measured_intact = 0;
    u64 corrupt = 0;        // handed on but not what was sent (plain frames: and zero padding; any time)
    u64 sent = 0;           // every frame, the tail included
    u64 accounted = 0;      // handed on, or counted lost by the receiver
    u64 tail = 0;           // frames sent after the measured ones, to finish them
    u64 relay_dropped = 0;
    u64 relay_forwarded = 0;
    u64 sent_unfinished = 0; // frames still unfinished after finish_wait (the next was sent regardless)
    float bitrate_factor = 0.0f;

    double intact_fraction() const {
        return measured == 0 ? 0.0 : static_cast<double>(measured_intact) / static_cast<double>(measured);
    }
};

// The loop itself, on the calling thread, which has the render thread's role.
inline TransportLoopResult run_transport_loop_here(const TransportLoopOptions& options) {
    using namespace std::chrono_literals;
    using SteadyClock = std::chrono::steady_clock;
    net::lltp::install_lltp_frame_sender();
    TransportLoopResult result;

    NetworkManager player = NetworkManager::create({.streamerApplication = false, .projectPath = {}});
    std::vector<Config::LinkSettings> playerLinks(2);
    for (Config::LinkSettings& link : playerLinks) {
        link.mode = Config::LinkMode::receiver;
        link.bind_ip = "127.0.0.1";
        link.receive_port = 0;
        link.p2p_settings.enable = false;
    }
    player.update(playerLinks);
    auto& playerSide = *network_manager_raw_handle(player.getThreadedApi().getHandle());
    std::vector<std::unique_ptr<net::lltp::test::LossyRelay>> relays;
    for (std::size_t i = 0; i < playerLinks.size(); ++i) {
        if (!playerSide.wait_for_link(link_uuid(playerLinks[i].uuid), 10s)) {
            return result;
        }
        const u16 port = playerSide.link_local_address(link_uuid(playerLinks[i].uuid))->port();
        relays.push_back(std::make_unique<net::lltp::test::LossyRelay>(port, options.loss, options.reorder,
                                                                       options.seed + static_cast<u32>(i)));
    }

    NetworkManager streamer = NetworkManager::create({.streamerApplication = true, .projectPath = {}});
    std::vector<Config::LinkSettings> streamerLinks(2);
    for (std::size_t i = 0; i < streamerLinks.size(); ++i) {
        streamerLinks[i].bind_ip = "127.0.0.1";
        streamerLinks[i].destination_ip = "127.0.0.1";
        streamerLinks[i].destination_port = relays[i]->port();
        streamerLinks[i].p2p_settings.enable = false;
    }
    streamer.update(streamerLinks);
    auto& streamerSide = *network_manager_raw_handle(streamer.getThreadedApi().getHandle());
    for (const Config::LinkSettings& link : streamerLinks) {
        if (!streamerSide.wait_for_link(link_uuid(link.uuid), 10s)) {
            return result;
        }
    }

    // What was sent, by frame number, and what the player made of it.
    struct Frames {
        bool fec = false;
        std::mutex mutex;
        std::map<u16, std::vector<u8>> sent;
        std::map<u16, bool> intact;
        u64 corrupt = 0;
    } frames;
    auto onFrame = [](void* context, const u8* data, u64 length, u16 frameNo) {
        auto* f = static_cast<Frames*>(context);
        std::lock_guard lock(f->mutex);
        auto it = f->sent.find(frameNo);
        const bool same = it != f->sent.end() &&
                          net::lltp::test::arrived_intact(it->second, std::vector<u8>(data, data + length), f->fec);
        f->intact[frameNo] = same;
        f->corrupt += same ? 0 : 1;
    };

    CaptureStatistics capture;
    const Config::PanoramaVideoStreamCaptureVideoLltp captureDefaults;
    net::lltp::DepaySettings depay{};
    depay.wait_for_reorder = captureDefaults.wait_for_reorder;
    depay.max_reorder_frames = static_cast<u16>(captureDefaults.max_reorder_frames);
    depay.max_invalid_packets_in_a_row = captureDefaults.max_invalid_packets_in_a_row;
    ::LltpDepayWrapper* wrapper = // the LLTP library's C handle, not Kavo's class of that name
        lltp_depay_wrapper_new(player.getThreadedApi().getHandle(), onFrame, &frames,
                               &CaptureStatistics::onStats, &CaptureStatistics::onReset, &capture, &depay);
    const net::lltp::DepayCounters& counters = net::lltp::lltp_depay_wrapper_counters(wrapper);
    auto accounted = [&counters] {
        return counters.frames_delivered + counters.frames_lost + counters.frames_trimmed + counters.frames_unseen;
    };
    ZirodavaFeedback feedback = ZirodavaFeedback::create(&player.getThreadedApi(), false);
    const Config::ZirodavaFeedbackSettings feedbackSettings;

    i32 mode = QualityModeHigh;
    auto regulator = ZirodavaBandwidthControl::New::create(&streamer.getThreadedApi(), &mode);
    Config::ZirodavaBandwidthControlSettings settings;
    if (options.adjust) {
        options.adjust(settings);
    }
    frames.fec = settings.use_fec;
    const Config::VideoEncoderSettings encoderDefaults;
    const i64 encoderBitrate = encoderDefaults.bitrate;

    // The frames of one second at the encoder's rate: a keyframe four times
    // the size of the frames between.
    const int fps = options.fps;
    const int latestSettle = static_cast<int>(options.settle_seconds * fps);
    const int measureFrames = static_cast<int>(options.measure_seconds * fps);
    result.tail = 15; // beyond the receiver's reorder reach, so that every measured frame is finished
    int settledAt = -1;          // first measured frame
    int steadyFrames = 0;        // frames the factor has held within 2%
    float steadyFactor = 0.0f;
    std::mt19937 rng(options.seed);
    auto deadline = SteadyClock::now();
    int k = 0;
    for (;; ++k) {
        if (settledAt >= 0 && k >= settledAt + measureFrames + static_cast<int>(result.tail)) {
            break;
        }
        PodVec<FrameSendRecord> sendStats;
        streamer.getThreadedApi().getSendStatistics(&sendStats);
        regulator->update(settings, encoderBitrate, streamerLinks, std::move(sendStats));
        result.bitrate_factor = regulator->getBitrateFactor(settings);
        if (settledAt < 0) {
            const bool steady = steadyFactor > 0.0f && std::abs(result.bitrate_factor - steadyFactor) <= 0.02f * steadyFactor;
            steadyFrames = steady ? steadyFrames + 1 : 0;
            if (!steady) {
                steadyFactor = result.bitrate_factor;
            }
            if (steadyFrames >= fps / 2 || k >= latestSettle) {
                settledAt = k;
            }
        }
        const double average = static_cast<double>(encoderBitrate) * result.bitrate_factor / fps / 8.0;
        const double between = average * fps / (fps + 3.0);
        const bool keyframe = k % fps == 0;
        std::uniform_real_distribution<double> jitter(0.8, 1.2);
        const std::size_t bytes =
            std::max<std::size_t>(200, static_cast<std::size_t>((keyframe ? 4.0 : 1.0) * between * jitter(rng)));
        std::vector<u8> frame(bytes);
        for (auto& b : frame) {
            b = static_cast<u8>(rng());
        }
        const u16 frameNo = static_cast<u16>(64535 + k);
        {
            std::lock_guard lock(frames.mutex);
            frames.sent[frameNo] = frame;
        }
        u64 ageNs = 0;
        const std::vector<ZirodavaLinkFeedbackRecord> linkFeedback = regulator->getLinkFeedback(&ageNs);
        FfiFrameData data{static_cast<i32>(frame.size()), frame.data()};
        FfiLinkFeedbacks links{static_cast<i32>(linkFeedback.size()), linkFeedback.data(), ageNs};
        const i32 maxPacketSize = mode == QualityModeHigh     ? settings.high.max_packets_size
                                  : mode == QualityModeMedium ? settings.medium.max_packets_size
                                                              : settings.low.max_packets_size;
        streamer.getThreadedApi().sendLltpFrame(&data, maxPacketSize, &links, &settings, nullptr, nullptr,
                                                nullptr);
        if (options.on_frame_sent) {
            options.on_frame_sent(frame, maxPacketSize, settledAt >= 0 && k < settledAt + measureFrames);
        }
        feedback.update(feedbackSettings, capture.take());
        streamer.update(streamerLinks);
        player.update(playerLinks);
        deadline += std::chrono::microseconds(1000000 / fps);
        std::this_thread::sleep_until(deadline);
        const auto giveUp = SteadyClock::now() + options.finish_wait;
        while (accounted() < static_cast<u64>(k + 1) && SteadyClock::now() < giveUp) {
            std::this_thread::sleep_for(1ms);
        }
        result.sent_unfinished += accounted() < static_cast<u64>(k + 1) ? 1 : 0;
        // Late after the wait: the next frame keeps its interval to this one.
        deadline = std::max(deadline, SteadyClock::now());
    }
    const int total = k;
    result.settled_after_s = static_cast<double>(settledAt) / fps;
    // The last frames' packets land well within this.
    std::this_thread::sleep_for(300ms);
    result.accounted = accounted();
    lltp_depay_wrapper_free(wrapper);

    std::lock_guard lock(frames.mutex);
    result.sent = static_cast<u64>(total);
    result.corrupt = frames.corrupt;
    for (int m = settledAt; m < settledAt + measureFrames; ++m) {
        const auto it = frames.intact.find(static_cast<u16>(64535 + m));
        ++result.measured;
        result.measured_intact += it != frames.intact.end() && it->second ? 1 : 0;
    }
    for (const auto& relay : relays) {
        result.relay_dropped += relay->dropped();
        result.relay_forwarded += relay->forwarded();
    }
    return result;
}

// Runs the loop for settle + measure seconds of its frame clock, in the
// render thread's role on a thread of its own (the main thread stays free to
// make windows for the program's other cases).
inline TransportLoopResult run_transport_loop(const TransportLoopOptions& options) {
    TransportLoopResult result;
    run_as_render_thread([&] { result = run_transport_loop_here(options); });
    return result;
}

} // namespace Kavo::test
