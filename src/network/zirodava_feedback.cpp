/*
 * Each update takes the receive statistics through three steps: computeNewFrames builds a header
 * for each frame not yet answered, updateLinkStates brings the per-link figures up to date, and
 * sendMessage joins one header with the current link entries and sends it. A second thread runs
 * statisticsLoop, which appends decoded peer statistics to the same graph rings. The rings are
 * shared under graphMutex, while linkStates and summary are read back without it and so belong to
 * the thread that calls update. All state sits in Impl on the heap, so moving a ZirodavaFeedback
 * does not disturb the running thread.
 */
#include "network/zirodava_feedback.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "utils/checked_cast.h"
#include "net/link/datagram.h"
#include "net/lltp/feedback_and_stats.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// Weight of a new sample in smooth: starting from 0, two samples of 1.0 give 0.05 and then 0.0975.
constexpr r32 kAveraging = 0.05f;
constexpr i32 kMessageBufferSize = 2048;
constexpr i32 kFeedbackType = 3;
constexpr i32 kStatisticsType = 4;
// Upper bound on one wait, after which statisticsLoop looks at running again even without an
// interrupt.
constexpr i32 kStatisticsTimeoutMs = 113;
constexpr r64 kStatisticsForgetSeconds = 10.0;
constexpr r64 kLinkIdleSeconds = 0.25;
constexpr i32 kMaxLinkFeedbacks = 256;

inline void smooth(r32& value, r32 sample) {
    value += (sample - value) * kAveraging;
}

// An empty ring reads as 0, so summaries are defined before the first sample arrives. The caller
// holds graphMutex.
r32 newest(const PodRingbuf<r32>& ring) {
    return ring.len > 0 ? ring.at(ring.len - 1) : 0.0f;
}

} // namespace

struct ZirodavaFeedback::Impl final : ZirodavaFeedbackAsyncPlaybackApi {
    NetworkManagerThreadedApi* network = nullptr;
    mutable std::mutex graphMutex; // "ZirodavaFeedback::graphData"
    ZirodavaFeedbackGraphs graphs;
    std::atomic<bool> running{true};
    std::thread statsThread;
    // Changed only inside update; the statistics thread does not touch it.
    std::vector<LinkFeedbackState> linkStates;
    bool playback = false;
    bool signalPresent = false; // the picture's, as of the last update
    ReceiveStatistics previous;
    Summary summary{};

    std::atomic<u64> messagesSent{0};
    std::atomic<u64> statisticsAccepted{0};
    std::atomic<u64> statisticsMalformed{0};
    std::atomic<u64> statisticsStale{0};

    // In playback no thread was started and network may be null, hence the joinable test around
    // everything. running is cleared before the interrupt so that the woken loop sees it and ends
    // instead of starting another wait. The join must finish before the members the loop uses are
    // destroyed.
    ~Impl() override {
        if (statsThread.joinable()) {
            running.store(false);
            network->interruptReceive(kStatisticsType);
            statsThread.join();
        }
    }

    void pushPlaybackStatistics(const u8* data, i32 length) override {
        if (data == nullptr || length != 24) {
            return;
        }
        r32 values[6];
        // Copying avoids any alignment demand on data. values[0] is a placeholder and is not
        // stored; the rest follow the order that getLatestStatistics writes.
        std::memcpy(values, data, sizeof(values));
        std::lock_guard lock(graphMutex);
        graphs.channelUsage.pushBack(values[1]);
        graphs.packetLoss.pushBack(values[2]);
        graphs.bytesInFlight.pushBack(values[3]);
        graphs.bandwidth.pushBack(values[4]);
        graphs.roundTripTime.pushBack(values[5]);
    }

    void statisticsLoop() {
        set_thread_info("Zirodava Stats", thread_role_other);
        Timer sinceAccepted;
        u64 lastEmitTime = 0;
        while (running.load()) {
            u8 buffer[kMessageBufferSize] = {};
            const i32 size =
                network->receiveData(buffer, kMessageBufferSize, kStatisticsType, kStatisticsTimeoutMs);
            // Nothing was received within the wait, or it was interrupted; go back to the test of
            // running.
            if (size < 0) {
                continue;
            }
            ZirodavaStatistics stats{};
            if (!decode_zirodava_statistics(buffer, size, &stats)) {
                statisticsMalformed.fetch_add(1);
                continue;
            }
            // Only accepted messages restart this timer, so a stream of stale ones cannot hold the
            // old mark for longer than ten seconds.
            if (sinceAccepted.elapsedSeconds() > kStatisticsForgetSeconds) {
                lastEmitTime = 0; // a restarted streamer counts again from 0
            }
            // Emit times must strictly rise, which drops duplicates and reordered messages. After
            // 500, a message with 500 or 480 is stale and 501 is taken. With the mark at 0, an
            // emit time of 0 is stale too.
            if (stats.emit_time <= lastEmitTime) {
                statisticsStale.fetch_add(1);
                continue;
            }
            {
                std::lock_guard lock(graphMutex);
                graphs.bytesInFlight.pushBack(stats.kilo_bytes_in_flight);
                graphs.bandwidth.pushBack(stats.bandwidth_mbit);
                graphs.roundTripTime.pushBack(stats.round_trip_time_ms);
            }
            lastEmitTime = stats.emit_time;
            sinceAccepted.start();
            statisticsAccepted.fetch_add(1);
        }
    }

    // Feedback of the frames newer than the last one fed back, oldest first.
    std::vector<FfiZirodavaFeedbackMessage> computeNewFrames(const Config::ZirodavaFeedbackSettings& settings,
                                                             const ReceiveStatistics& stats) {
        std::vector<FfiZirodavaFeedbackMessage> headers;
        std::lock_guard lock(graphMutex);
        for (const FrameReceiveStats& frame : stats.frames) {
            // lastFrameTime moves forward inside this loop, so a frame yields one header even
            // though later statistics still contain it.
            if (frame.emit_time <= graphs.lastFrameTime) {
                continue;
            }
            smooth(graphs.smoothedUsage, frame.channel_usage);
            graphs.channelUsage.pushBack(graphs.smoothedUsage);
            const i32 packets = KAVO_CAST(i32, frame.packet_senders.size());
            // Only links already known from an earlier update get a share here, because
            // updateLinkStates runs after this method.
            for (LinkFeedbackState& state : linkStates) {
                auto sender = std::find_if(
                    stats.senders.begin(), stats.senders.end(),
                    [&](const SenderReceiveStats& s) { return s.link_index == state.linkIndex; });
                if (sender == stats.senders.end()) {
                    continue;
                }
                // packet_senders of a whole-stream frame holds positions in stats.senders, not
                // link indexes, so the position k is what gets counted. With 100 entries of which
                // 40 equal k, the share is 0.4.
                const i32 k = KAVO_CAST(i32, sender - stats.senders.begin());
                r32 share = 0.0f;
                if (packets > 0) {
                    const auto fromK =
                        std::count(frame.packet_senders.begin(), frame.packet_senders.end(), k);
                    share = static_cast<r32>(fromK) / static_cast<r32>(packets);
                }
                smooth(state.packetShare, share);
            }
            graphs.packetLoss.pushBack(static_cast<r32>(frame.lost_packets));
            // Rewritten for each new frame, so it ends up describing the newest one; without new
            // frames it keeps its old values.
            summary = {0.0f,
                       newest(graphs.channelUsage),
                       newest(graphs.packetLoss),
                       newest(graphs.bytesInFlight),
                       newest(graphs.bandwidth),
                       newest(graphs.roundTripTime)};

            FfiZirodavaFeedbackMessage header{};
            header.target_usage = settings.target_usage;
            // The streamer gets the raw usage of this frame; the smoothed value is for the graphs
            // and the summary.
            header.channel_usage = frame.channel_usage;
            header.lost_packets = frame.lost_packets;
            header.frame_no = frame.frame_number;
            header.remote_frame_emit_time = static_cast<u64>(frame.emit_time);
            const i64 now = static_cast<i64>(time_now_nanos());
            // Clamped at 0 because a receive time ahead of now would turn into a huge number in
            // the unsigned field.
            header.remote_time_since_packet_was_received =
                static_cast<u64>(std::max<i64>(0, now - frame.packet_receive_time));
            header.start_point_wanted = stats.startPointWanted;
            header.packets_arrived = frame.packets_arrived;
            headers.push_back(header);
            graphs.lastFrameTime = frame.emit_time;
        }
        return headers;
    }

    // Counts each sender's new frames into its link state. newFrames is the number of headers
    // built in this update and sets how many history points each link gets.
    void updateLinkStates(const ReceiveStatistics& stats, i32 newFrames) {
        for (const SenderReceiveStats& sender : stats.senders) {
            auto it = std::find_if(linkStates.begin(), linkStates.end(),
                                   [&](const LinkFeedbackState& s) { return s.sender == sender.key; });
            LinkFeedbackState* state = nullptr;
            // The first sighting only registers the sender, with lastFrameTime 0. Its frames are
            // counted from the next update on, when the timer gives a time span to divide by.
            if (it == linkStates.end()) {
                LinkFeedbackState fresh;
                fresh.sender = sender.key;
                linkStates.push_back(std::move(fresh));
                state = &linkStates.back();
            } else {
                state = &*it;
                state->linkIndex = sender.link_index;
                i64 bytes = 0;
                i32 counted = 0;
                for (const FrameReceiveStats& frame : sender.frames) {
                    if (frame.emit_time <= state->lastFrameTime) {
                        continue;
                    }
                    smooth(state->linkChannelUsage, frame.channel_usage);
                    // Looks for the whole-stream record of the same frame, from the end of the
                    // array backwards. The link's arrival is compared with the stream's and the
                    // gap doubled: 500000 ns later gives 1.0 ms. Without a match extraLatency
                    // keeps its value.
                    for (i32 j = kReceiveStatsFrames - 1; j >= 0; --j) {
                        const FrameReceiveStats& total = stats.frames[static_cast<std::size_t>(j)];
                        if (total.frame_number == frame.frame_number) {
                            const r64 late =
                                2.0 * static_cast<r64>(frame.arrival_time - total.arrival_time) / 1e6;
                            smooth(state->extraLatency, static_cast<r32>(std::max(0.0, late)));
                            break;
                        }
                    }
                    bytes += frame.received_bytes;
                    // The link's own record of the frame: an entry per
                    // packet index, its link's where this link brought it.
                    state->receivedPackets += static_cast<u64>(
                        std::count_if(frame.packet_senders.begin(), frame.packet_senders.end(),
                                      [](i32 link) { return link >= 0; }));
                    // Adding 1 keeps 0 free for "none yet": frame 65535 gives 65536, and frame
                    // 65536 wraps to 1.
                    state->countedThrough = (static_cast<u32>(frame.frame_number) & 0xFFFFu) + 1u;
                    state->lastFrameTime = frame.emit_time;
                    ++counted;
                }
                if (counted > 0) {
                    // The lap covers the time since frames of this sender were last counted,
                    // matching the span in which bytes were gathered. It is taken only when
                    // something was counted, so the timer also measures idleness for the tests
                    // below and in update.
                    const r64 seconds = state->timer.lapSeconds();
                    // Two counts within one clock tick give no rate; keep the last.
                    if (seconds > 0.0) {
                        // For example, 125000 bytes in 0.01 s are 100 Mbit/s.
                        const r64 rate = static_cast<r64>(bytes) * 8.0 / 1e6 / seconds;
                        smooth(state->linkBitrate, static_cast<r32>(std::min(rate, 1e9)));
                    }
                }
            }
            // Set directly, not smoothed, so a silent link shows as full at once. When frames
            // return, the value eases down from 1.0.
            if (state->timer.elapsedSeconds() > kLinkIdleSeconds) {
                state->linkChannelUsage = 1.0f;
            }
            // One point per new stream frame, even for a link that brought none of them, keeps the
            // histories of the links in step with each other.
            for (i32 i = 0; i < newFrames; ++i) {
                state->usageHistory.pushBack(state->linkChannelUsage);
            }
        }
    }

    // Link values are those after the whole update, so several headers sent in one update carry
    // the same link entries.
    void sendMessage(const FfiZirodavaFeedbackMessage& header) {
        ZirodavaLinkFeedback links[kMaxLinkFeedbacks];
        i32 count = 0;
        for (const LinkFeedbackState& state : linkStates) {
            if (state.linkIndex == -1 || count == kMaxLinkFeedbacks) {
                continue;
            }
            // Two senders can share a link index, for example after a reconnect changed the key;
            // the first in linkStates wins and each index appears once.
            const bool seen = std::any_of(links, links + count, [&](const ZirodavaLinkFeedback& l) {
                return l.index == state.linkIndex;
            });
            if (seen) {
                continue;
            }
            ZirodavaLinkFeedback& entry = links[count++];
            entry = {};
            entry.link_channel_usage = state.linkChannelUsage;
            entry.link_bitrate = state.linkBitrate;
            entry.link_latency_diff = state.extraLatency;
            entry.age_ns = static_cast<u64>(std::max<i64>(0, state.timer.elapsedNanos()));
            entry.index = state.linkIndex;
            entry.received_packets = state.receivedPackets;
            entry.counted_through = state.countedThrough;
        }
        u8 buffer[kMessageBufferSize] = {};
        const i32 size = encode_zirodava_feedback(&header, links, count, buffer, kMessageBufferSize);
        // A message that cannot be encoded is dropped and not counted. It is not retried, since
        // computeNewFrames has already moved past its frame.
        if (size < 0) {
            return;
        }
        network->sendData(buffer, size, kFeedbackType);
        messagesSent.fetch_add(1);
    }

    void update(const Config::ZirodavaFeedbackSettings& settings, const ReceiveStatistics& stats) {
        if (!playback) {
            if (stats.reset) {
                linkStates.clear();
            }
            // Half a second of grace on top of the setting: a timeout of 2 removes a link after
            // 2.5 s without counted frames.
            const r64 timeout = static_cast<r64>(settings.zirodava_stats_links_timeout_s) + 0.5;
            std::erase_if(linkStates,
                          [&](const LinkFeedbackState& s) { return s.timer.elapsedSeconds() > timeout; });
            // The order matters: the header count feeds the usage histories, and the link states
            // must be current before any message is sent.
            const std::vector<FfiZirodavaFeedbackMessage> headers = computeNewFrames(settings, stats);
            updateLinkStates(stats, KAVO_CAST(i32, headers.size()));
            for (const FfiZirodavaFeedbackMessage& header : headers) {
                sendMessage(header);
            }
        }
        previous = stats;
    }
};

ZirodavaFeedback::ZirodavaFeedback() = default;
// Defaulted here and not in the header because unique_ptr needs the complete Impl to destroy it.
// Move assignment likewise destroys the target's old Impl, which stops its thread.
ZirodavaFeedback::~ZirodavaFeedback() = default;
ZirodavaFeedback::ZirodavaFeedback(ZirodavaFeedback&&) noexcept = default;
ZirodavaFeedback& ZirodavaFeedback::operator=(ZirodavaFeedback&&) noexcept = default;

ZirodavaFeedback ZirodavaFeedback::create(NetworkManagerThreadedApi* network, bool playback) {
    KAVO_ASSERT(network != nullptr || playback);
    ZirodavaFeedback feedback;
    feedback.impl_ = std::make_unique<Impl>();
    Impl* impl = feedback.impl_.get();
    impl->network = network;
    impl->playback = playback;
    if (!playback) {
        // The thread captures the Impl pointer, not the ZirodavaFeedback, which is about to be
        // moved to the caller. network and playback are set before it starts.
        impl->statsThread = std::thread([impl] { impl->statisticsLoop(); });
    }
    return feedback;
}

void ZirodavaFeedback::update(const Config::ZirodavaFeedbackSettings& settings,
                              const ReceiveStatistics& statistics, bool signalPresent) {
    KAVO_ASSERT(impl_ != nullptr);
    impl_->signalPresent = signalPresent;
    impl_->update(settings, statistics);
}

bool ZirodavaFeedback::isSignalPresent() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->signalPresent;
}

ZirodavaFeedback::Summary ZirodavaFeedback::getSummary() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->summary;
}

// Reads the rings and not summary, so values pushed in playback show up here. Element 0 stays 0,
// and the record has the layout pushPlaybackStatistics accepts.
PodVec<u8> ZirodavaFeedback::getLatestStatistics() const {
    KAVO_ASSERT(impl_ != nullptr);
    r32 values[6] = {};
    {
        std::lock_guard lock(impl_->graphMutex);
        const ZirodavaFeedbackGraphs& g = impl_->graphs;
        values[1] = newest(g.channelUsage);
        values[2] = newest(g.packetLoss);
        values[3] = newest(g.bytesInFlight);
        values[4] = newest(g.bandwidth);
        values[5] = newest(g.roundTripTime);
    }
    PodVec<u8> out;
    out.append(reinterpret_cast<const u8*>(values), static_cast<i32>(sizeof(values)));
    return out;
}

ZirodavaFeedbackAsyncPlaybackApi* ZirodavaFeedback::getAsyncPlaybackApi() {
    KAVO_ASSERT(impl_ != nullptr);
    // Points into this instance: it survives a move of the ZirodavaFeedback but not its
    // destruction.
    return impl_.get();
}

ZirodavaFeedbackGraphs ZirodavaFeedback::getGraphs() const {
    KAVO_ASSERT(impl_ != nullptr);
    std::lock_guard lock(impl_->graphMutex);
    return impl_->graphs;
}

// Returned by reference without a lock; use it on the thread that calls update, and not across the
// next update, which may add or erase entries.
const std::vector<LinkFeedbackState>& ZirodavaFeedback::linkStates() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->linkStates;
}

ZirodavaFeedback::Counters ZirodavaFeedback::counters() const {
    KAVO_ASSERT(impl_ != nullptr);
    // Four separate loads: while the thread runs, the numbers need not belong to the same instant.
    return {impl_->messagesSent.load(), impl_->statisticsAccepted.load(), impl_->statisticsMalformed.load(),
            impl_->statisticsStale.load()};
}

} // namespace Kavo
