#pragma once
// Kavo::ZirodavaFeedback: the player's half of the bitrate control loop. Once
// per frame on the render thread it turns the receive statistics of one LLTP
// stream into one ZirodavaFeedbackMessage (packet type Feedback, 3) per newly
// received frame, with one ZirodavaLinkFeedback entry per sending link, and
// sends them to the streamer. Its "Zirodava Stats" thread receives the
// streamer's ZirodavaStatistics (type 4) into short histories for graphs.
//
// In playback mode nothing is sent or received; a raw recording pushes the
// statistics through the playback interface instead.
//
// Statistics messages come from a peer and are untrusted: undecodable ones
// are counted and dropped, stale ones ignored.
//
// The in-scene graph panels, the property panel section and publishing the
// summary to plug-ins are drawn/done by their owners from getSummary,
// getGraphs and linkStates.

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "network/network_manager_threaded_api.h"
#include "network/receive_stats_utils.h"
#include "utils/pod_ringbuf.h"
#include "utils/pod_vec.h"
#include "utils/timer.h"
#include "utils/types.h"

namespace Kavo {

inline constexpr i32 kFeedbackHistorySize = 1000;

// What a raw-recording playback pushes from its own thread.
class ZirodavaFeedbackAsyncPlaybackApi {
public:
    virtual ~ZirodavaFeedbackAsyncPlaybackApi() = default;
    // A 24-byte record (six r32: 0 then the five history values); other
    // lengths are ignored.
    virtual void pushPlaybackStatistics(const u8* data, i32 length) = 0;
};

// One remote sender (a streamer link socket as seen from here).
struct LinkFeedbackState {
    SenderKey sender;
    i32 linkIndex = 0;
    i64 lastFrameTime = 0;
    r32 linkChannelUsage = 0.0f; // 1.0 after 250 ms without frames
    Timer timer;                 // restarted when frames of this sender are counted
    PodRingbuf<r32> usageHistory{kFeedbackHistorySize, 0.0f};
    r32 linkBitrate = 0.0f;  // Mbit/s
    r32 packetShare = 0.0f;  // of a frame's packets
    r32 extraLatency = 0.0f; // ms
    // Its packets counted, frame by frame as their statistics came, and
    // 1 + the 16-bit number of the newest frame counted (0: none yet): the
    // streamer sets them against what it sent the link through that frame.
    u64 receivedPackets = 0;
    u32 countedThrough = 0;
};

struct ZirodavaFeedbackGraphs {
    i64 lastFrameTime = 0;
    r32 smoothedUsage = 0.0f;
    PodRingbuf<r32> channelUsage{kFeedbackHistorySize, 0.0f};
    PodRingbuf<r32> packetLoss{kFeedbackHistorySize, 0.0f};
    PodRingbuf<r32> bytesInFlight{kFeedbackHistorySize, 0.0f}; // kB
    PodRingbuf<r32> bandwidth{kFeedbackHistorySize, 0.0f};     // Mbit/s
    PodRingbuf<r32> roundTripTime{kFeedbackHistorySize, 0.0f}; // ms
};

class ZirodavaFeedback {
public:
    // 0, then the newest channel usage, packet loss, kB in flight, Mbit/s, ms.
    using Summary = std::array<r32, 6>;

    struct Counters {
        u64 messagesSent = 0;
        u64 statisticsAccepted = 0;
        u64 statisticsMalformed = 0;
        u64 statisticsStale = 0;
    };

    ZirodavaFeedback();
    ~ZirodavaFeedback();
    ZirodavaFeedback(ZirodavaFeedback&&) noexcept;
    ZirodavaFeedback& operator=(ZirodavaFeedback&&) noexcept;
    ZirodavaFeedback(const ZirodavaFeedback&) = delete;
    ZirodavaFeedback& operator=(const ZirodavaFeedback&) = delete;

    // `network` must outlive the instance. Outside playback mode starts the
    // "Zirodava Stats" thread.
    static ZirodavaFeedback create(NetworkManagerThreadedApi* network, bool playback);

    bool isValid() const { return impl_ != nullptr; }

    // Per frame on the render thread. signalPresent: whether the received
    // picture still changes (the stream's drop detector; false without one).
    void update(const Config::ZirodavaFeedbackSettings& settings, const ReceiveStatistics& statistics,
                bool signalPresent = true);
    // The signal flag of the last update (false before the first).
    bool isSignalPresent() const;

    Summary getSummary() const;
    // 24 bytes: the summary as stored in raw recordings.
    PodVec<u8> getLatestStatistics() const;
    ZirodavaFeedbackAsyncPlaybackApi* getAsyncPlaybackApi();

    // Copy of the histories, taken under their lock.
    ZirodavaFeedbackGraphs getGraphs() const;
    const std::vector<LinkFeedbackState>& linkStates() const;
    Counters counters() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
