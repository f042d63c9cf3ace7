#pragma once
// Kavo::ZirodavaBandwidthControl: the streamer's bandwidth regulator.
//
// Its "Zirodava Feedback" thread receives the player's feedback messages
// (packet type Feedback, 3). Once per frame on the render thread `update`
// combines the newest feedback with the network side's send statistics
// (bytes in flight, round-trip time, sent bandwidth), runs two PID
// controllers in cascade (channel usage -> allowed kB in flight -> bitrate
// factor), switches quality modes with time hysteresis, and sends one
// ZirodavaStatistics message (type 4) back to the player.
//
// Feedback comes from a peer and is untrusted: messages that do not decode
// are counted and dropped; a report whose values lie outside what the player
// can send (channel and target usage outside 0..1, negative counts, a link's
// bit rate or latency difference negative or not finite) is refused whole,
// counted and named with its sender at most once a second, and changes
// nothing; nothing a peer sends can stop the process.
//
// Clock: the hysteresis, PID and statistics timers read an injectable clock
// (seconds; the process clock by default) so the regulator can be stepped on
// a simulated frame clock. Feedback is stamped on arrival by a second clock
// (ns), the one the network side stamps its send records with: the process
// clock, unless a simulated network stamps its records on its own.
//
// The plug-in named data entry and the engine object are not here: the owner
// reads `publishedStatistics`, owns the quality mode integer and passes a
// plug-in target usage with `setPluginTargetUsage`. The regulator panel
// (`drawGui`) is built apart, in kavo_bandwidth_control_panel, so the
// regulator itself needs no GUI.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/bandwidth_control_settings.h"
#include "common/video_encode_common.h"
#include "config/network_manager_settings.h"
#include "math/pid_controller.h"
#include "network/network_manager_threaded_api.h"
#include "utils/log_rate_limit.h"
#include "utils/pod_ringbuf.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

struct FfiZirodavaFeedbackMessage;

namespace Kavo {

enum QualityMode : i32 { QualityModeHigh = 0, QualityModeMedium = 1, QualityModeLow = 2 };

// The 32-byte record the regulator publishes per frame for plug-ins.
struct ZirodavaPublishedStatistics {
    i32 frameNumber;
    r32 channelUsage;
    u32 lostPackets;
    r32 kiloBytesInFlight;
    r32 bandwidthMbit;
    r32 roundTripMs;
    u64 receiveTime;
};
static_assert(sizeof(ZirodavaPublishedStatistics) == 32);

class ZirodavaBandwidthControl {
public:
    using Clock = std::function<r64()>; // seconds
    using StampClock = std::function<u64()>; // ns, the send records' clock

    struct Counters {
        u64 feedbackAccepted = 0;
        u64 feedbackMalformed = 0;
        // Decoded, but with values the player cannot send: refused whole.
        u64 feedbackOutOfRange = 0;
        u64 feedbackStale = 0;
        u64 statisticsSent = 0;
        // About a frame this streamer did not send lately: another sender's
        // (one that forges this streamer's address, say), never congestion.
        u64 feedbackUnknownFrame = 0;
        // About a frame reported before (the player reports each once):
        // taken only to lower its lost packets.
        u64 feedbackDuplicate = 0;
        // Losses reported beyond the packets a frame was sent in (not counted).
        u64 lostPacketsBeyondSent = 0;
        // Warnings that the player answers but sends no feedback.
        u64 silentPlayerWarnings = 0;
        // Times the factor was cut to what a saturated link delivers, and
        // steps it was raised quickly on a link far below its target usage.
        u64 saturationCuts = 0;
        u64 climbSteps = 0;
    };

    struct New {
        // `network` and `mode` (the engine's quality mode) must outlive the
        // regulator; a null `mode` uses one of its own. Starts the feedback
        // thread.
        static std::unique_ptr<ZirodavaBandwidthControl> create(NetworkManagerThreadedApi* network, i32* mode,
                                                                Clock clock = {}, StampClock stamps = {});
    };

    ~ZirodavaBandwidthControl();
    ZirodavaBandwidthControl(const ZirodavaBandwidthControl&) = delete;
    ZirodavaBandwidthControl& operator=(const ZirodavaBandwidthControl&) = delete;

    // One regulator step. `settings` is the live record: a target usage
    // from the player is written into the current mode's bytes-in-flight
    // target. `encoderBitrate` in bit/s; `links` the stream's link list.
    void update(Config::ZirodavaBandwidthControlSettings& settings, i64 encoderBitrate,
                const std::vector<Config::LinkSettings>& links, PodVec<FrameSendRecord> statistics);

    r32 getBitrateFactor(const Config::ZirodavaBandwidthControlSettings& settings) const;
    r32 getResolutionScale(const Config::ZirodavaBandwidthControlSettings& settings) const;
    i32 getFramesToSkip(const Config::ZirodavaBandwidthControlSettings& settings, bool allIntraFastStart);
    i32 getMode() const { return *mode_; }
    // Copy of the newest link feedback records and their age in ns.
    std::vector<ZirodavaLinkFeedbackRecord> getLinkFeedback(u64* ageNs);
    void resetFeedback();
    // The regulator panel inside the streamer's "Bandwidth Control" section
    // (render thread; kavo_bandwidth_control_panel): "Enable", the preset
    // choice, the mode, the tuning fields, the history graphs.
    void drawGui(Config::ZirodavaBandwidthControlSettings& settings);
    const std::unordered_map<i32, RegulatorInput>& getRegulatorInputs() const { return inputs_; }

    // What the feedback thread does with one received datagram from `sender`
    // (address:port, "" unknown); false when it was dropped (malformed, out
    // of range, stale, or about a frame not sent lately). Its lost packets
    // count at most the packets the frame was sent in.
    bool acceptFeedback(const u8* data, i32 length, const std::string& sender = {});

    // The player's newest request for a start point, from the feedback
    // taken since the last call: 1 + the number of the frame after which it
    // shows no picture; 0 when none came. Any thread.
    u32 takeStartPointWanted() { return startPointWanted_.exchange(0); }

    void setPluginTargetUsage(std::optional<r32> usage) { pluginTargetUsage_ = usage; }
    ZirodavaPublishedStatistics publishedStatistics() const { return published_; }
    i32 redundancyCount() const { return redundancyCount_; }
    r32 rawBitrateFactor() const { return bitrateFactor_; }
    // The loss penalty of the last step, in kB (the lost packets' weight in
    // the bandwidth controller's input).
    r32 lossPenaltyKb() const { return lossPenalty_; }
    // Whether the controllers run: from the first accepted feedback on.
    bool regulating() const { return regulating_; }
    r32 smoothedBandwidthMbit() const { return smoothedBandwidth_; }
    r32 smoothedKiloBytesInFlight() const { return smoothedKb_; }
    r32 smoothedUsage();
    Counters counters() const;

private:
    ZirodavaBandwidthControl(NetworkManagerThreadedApi* network, i32* mode, Clock clock, StampClock stamps);
    void feedbackLoop();
    // The validation step of a decoded report: true when its values are in
    // range; otherwise counted and named (at most once a second).
    bool feedbackInRange(const FfiZirodavaFeedbackMessage& message, const ZirodavaLinkFeedbackRecord* links,
                         i32 count, const std::string& sender);
    r64 now() const { return clock_(); }
    struct CallbackData;
    // The histories and the figures published to plug-ins, at the end of a step.
    void finishStep(CallbackData& d, r32 lossPenalty);
    // No feedback for a quarter second while regulating: the controllers hold.
    bool linkSilent(const CallbackData& d, r64 t) const;

    // The steps of `update`, in order.
    // From the network side's send records: the bytes in flight after the
    // newest reported frame (the last figure when the records bring nothing
    // new), the bytes sent since the last step and the round trip; each
    // record is remembered as a sent frame.
    struct SendMeasure {
        i32 bytesInFlight = 0;
        i64 sentBytes = 0;
        bool newMeasurement = true;
    };
    SendMeasure measureSends(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                             const PodVec<FrameSendRecord>& statistics);
    // One mode down after the wanted bitrate stayed below the mode's region
    // for its time, one up after the bandwidth stayed above it; the
    // controllers' states are rescaled to the new mode's tuning.
    void switchQualityMode(Config::ZirodavaBandwidthControlSettings& settings, i64 encoderBitrate, r64 t);
    // Redundancy regulation (link_usage.cpp): the usage of the busiest link
    // or bonding group becomes the controllers' input.
    void weighLinkUsage(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                        const std::vector<Config::LinkSettings>& links, r64 t);
    // The ZirodavaStatistics message back to the player.
    void sendStatistics(const CallbackData& d);
    // Whether the controllers run; at the first feedback they start from
    // the states that give the present factor (see update).
    bool startRegulating(const CallbackData& d, const Config::ZirodavaBandwidthControlTuningSettings& tuning);
    // The cascade's step and the factor's bounds; returns the loss penalty (kB).
    r32 controllerStep(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                       const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 dt64, r64 t);

    struct CallbackData {
        r32 targetUsage = 0.0f;
        r32 channelUsage = 0.0f;
        u32 lostPackets = 0;
        u32 frameNumber = 0;
        u64 emitTime = 0;
        u64 holdTime = 0;
        std::vector<ZirodavaLinkFeedbackRecord> linkFeedbacks;
        r32 lostPacketSum = 0.0f;
        r32 smoothedUsage = 1.0f;
        r32 previousUsage = 0.0f;
        u64 receiveTime = 0;
        u64 lastEmitTime = 0;
        i32 updatesSinceFeedback = 0;
        r64 feedbackTimerStart = 0.0; // seconds on the regulator clock
        r32 averagingFactor = 0.05f;
    };

    NetworkManagerThreadedApi* network_;
    i32 ownMode_ = QualityModeHigh;
    i32* mode_;
    Clock clock_;
    StampClock stamps_;
    std::atomic<bool> running_{true};

    r32 bitrateFactor_ = 1.0f;
    r32 lossPenalty_ = 0.0f;
    // The controllers run from the first feedback on (see update).
    bool regulating_ = false;
    PidController bandwidthPid_;
    PidController bytesInFlightPid_;
    r64 pidTimer_;
    i32 previousBytesInFlight_ = 0;
    u64 previousEmitTime_ = 0;
    r64 statisticsTimer_;
    r32 previousSmoothedRtt_ = 0.0f;
    r32 smoothedRtt_ = 0.0f;
    u64 newestSendTime_ = 0;
    r32 smoothedKb_ = 0.0f;
    r32 smoothedBandwidth_ = 0.0f;
    r64 modeSwitchTimer_;
    r32 smoothedWantedBitrate_ = 0.0f;
    i32 redundancyCount_ = 0;
    // The stream goes over a bonding group that may lose links (the
    // controllers' input is its usage, link by link): the saturation and
    // the room a link shows are judged on that usage (`groupUsage_`, one
    // entry a step with a new report), not on the frames' own, which over
    // links of unequal delay take the slower link's lag for congestion.
    bool overRedundantGroup_ = false;
    std::deque<r32> groupUsage_;
    std::unordered_map<i32, RegulatorInput> inputs_;
    std::optional<r32> pluginTargetUsage_;
    ZirodavaPublishedStatistics published_{};

    PodRingbuf<r32> usageHistory_{kRegulatorHistorySize, 0.0f};
    PodRingbuf<r32> bytesInFlightHistory_{kRegulatorHistorySize, 0.0f};
    PodRingbuf<r32> lossPenaltyHistory_{kRegulatorHistorySize, 0.0f};
    PodRingbuf<r32> roundTripHistory_{kRegulatorHistorySize, 0.0f};
    PodRingbuf<r32> roundTripPenaltyHistory_{kRegulatorHistorySize, 0.0f};
    PodRingbuf<r32> wantedBitrateHistory_{kRegulatorHistorySize, 0.0f};
    PidController::History bandwidthPidHistory_{kRegulatorHistorySize};
    PidController::History bytesInFlightPidHistory_{kRegulatorHistorySize};

    mutable std::mutex dataMutex_; // "ZirodavaBandwidthControlCallbackData"
    CallbackData data_;
    std::atomic<u64> feedbackAccepted_{0};
    std::atomic<u64> feedbackMalformed_{0};
    std::atomic<u64> feedbackOutOfRange_{0};
    LogRateLimit outOfRangeLog_;
    std::atomic<u64> feedbackStale_{0};
    std::atomic<u64> statisticsSent_{0};
    std::atomic<u64> feedbackUnknownFrame_{0};
    std::atomic<u64> feedbackDuplicate_{0};
    std::atomic<u64> lostPacketsBeyondSent_{0};
    std::atomic<u64> silentPlayerWarnings_{0};
    std::atomic<u32> startPointWanted_{0};

    // The frames sent lately (under dataMutex_): 16-bit frame number, the
    // packets it went out in and the fewest lost packets a report gave for
    // it (-1: none yet), oldest overwritten first. Feedback names one of
    // them or is another sender's. The player reports each frame once: a
    // further report of a frame is forged, or the genuine one after a forged
    // one, and is taken only to lower the frame's losses.
    struct SentFrame {
        u16 frameNo = 0;
        u32 packets = 0;
        i64 reportedLost = -1;
        i64 bytes = 0;
        r32 factor = 1.0f; // the factor it was sent at
        u64 sentNs = 0; // its send record's stamp
    };
    // Numbers are unique in the list: a number sent again replaces its old
    // entry. Filled from the send records by update and, for a report on a
    // frame newer than any listed, by the feedback thread.
    static constexpr std::size_t kSentFrameHistory = 512;
    std::vector<SentFrame> sentFrames_;
    std::size_t sentFramesNext_ = 0;
    u64 newestRememberedSendTime_ = 0;
    u32 newestSentFrame_ = 0;
    // The current mode's max_packets_size, set by update; before its first
    // step a frame counts a packet a byte (no cap worth the name).
    i64 sentPacketSize_ = 1;
    SentFrame* findSentFrame(u32 frameNo);
    // The player's count of arrived packets at its last report and that
    // report's frame (see cameThrough); 0: none counted yet. A report on a
    // frame more than kArrivedSpanFrames after the last is taken alone.
    static constexpr u32 kArrivedSpanFrames = 64;
    u64 arrivedBefore_ = 0;
    u16 arrivedFrame_ = 0;
    void rememberSentFrame(const FrameSendRecord& record);
    // Warns, at most every kSilentPlayerWarnSeconds, when video goes out and
    // a link hears the player, but no feedback has come for that long.
    void checkSilentPlayer(const std::vector<Config::LinkSettings>& links, bool sending, r64 t);
    r64 silentPlayerWarnedAt_ = -1.0e9;
    r64 lastStrangerReportAt_ = -1.0e9; // regulator clock; under dataMutex_

    // A link that carries less than the stream, or far less than it could
    // (see update): the usage of the last few reports (with their frames'
    // lost packets reckoned in), the reports of the last kRateWindowSeconds
    // (regulator clock, oldest first), when the factor was last cut to what
    // the link delivers, the newest frame sent then (losses of frames up to
    // it were answered by that cut) and the last report of lost packets.
    // Under dataMutex_.
    //
    // A report within the window: when it came, the bytes that reached the
    // player of the frames it speaks for, those frames' bytes at a factor of
    // 1 (their bytes over the factor each was sent at), whether it found the
    // link full, and the report's frame's send stamp and when its last
    // packet reached the player (the report's arrival less the player's
    // hold), on the send records' clock. Where the player counts arrived
    // packets: those that arrived since its report before, as bytes of the
    // frames it speaks for (their share of those frames' packets, not bound
    // by 1; negative where not counted), and when it took the count, on its
    // own clock (its stamp of the report).
    struct ReportedFrame {
        r64 at = 0.0;
        r64 cameThrough = 0.0;
        r64 atFull = 0.0;
        r64 arrivedBytes = -1.0;
        bool full = false;
        u64 sentNs = 0;
        u64 reachedNs = 0;
        u64 countedNs = 0;
        u16 frameNo = 0;
        r32 factor = 1.0f; // the report's frame was sent at
    };
    std::deque<r32> recentUsage_;
    std::deque<ReportedFrame> reportedWindow_;
    // Drops the reports that came longer than the rate window before t.
    void dropReportsBefore(r64 t);
    // What a report says reached the player of the frames it speaks for.
    ReportedFrame cameThrough(const SentFrame& frame, u32 lost, u64 arrived, r64 t);
    r64 lastCutAt_ = -1.0e9;
    std::optional<u16> cutFrame_;
    // A frame sent after the last cut came through whole: the queue the
    // link built before it has drained (see acceptFeedback).
    bool drainedSinceCut_ = false;
    r64 lastLossAt_ = -1.0e9;
    // When the link last began to show room (its last reports far below the
    // target usage, see boundFactor) and the newest frame sent then: losses
    // of frames up to it do not hold the climb.
    bool showedRoom_ = false;
    std::optional<u16> roomFrame_;
    r64 roomAt_ = -1.0e9;
    u64 cuts_ = 0;
    u64 climbSteps_ = 0;
    // The factor at which the stream fills the link: what reached the
    // player of the frames reported within the rate window against those
    // frames at a factor of 1, of the reports from the first that found the
    // link full on (all when none did); negative without reports. With it
    // what it was taken from, for the cut's line: the share frame by frame,
    // the sends' span over the arrivals' (0 where not taken as rates), the
    // reports, the factors their first and last frames were sent at and the
    // first one's frame.
    struct Delivered {
        r64 factor = -1.0;
        r64 byFrames = -1.0;
        r64 spans = 0.0;
        long reports = 0;
        r32 firstSentAt = 0.0f;
        r32 lastSentAt = 0.0f;
        u16 firstFrame = 0;
    };
    Delivered deliveredFactor(r64 t);
    // The factor at which a cut found the link full (see factor_bounds.h).
    std::optional<r32> ceiling_;
    // A silence: the factor held when the link went blind, and the factor
    // the climb goes back to once reports come again.
    bool wasSilent_ = false;
    std::optional<r32> blindHeld_;
    std::optional<r32> recoverTo_;
    // Whether the controllers hold for a silence; lowers the factor while
    // the link stays blind.
    bool followSilence(const CallbackData& d, const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 t);
    // A step with the controllers held (a silence, or reports on others'
    // frames): the climb back from a silence only, then the step's end.
    void holdStep(CallbackData& d, const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 dt, r64 t);
    // Back towards the factor held before the link went blind.
    void recoverStep(const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 dt);
    // After the controllers' step (factor_bounds.cpp): the factor cut below
    // what a saturated link delivers, which stays its ceiling, or raised
    // quickly on a link far below its target usage; a cut clears the loss
    // total in `d`.
    void boundFactor(CallbackData& d, const Config::ZirodavaBandwidthControlTuningSettings& tuning, r32 before,
                     r64 dt, r64 t);
    void seedControllers(const Config::ZirodavaBandwidthControlTuningSettings& tuning);
    r64 lastSendAt_ = -1.0e9;
    std::optional<r64> playerHeardSince_; // a link has heard the player continuously since
    std::thread feedbackThread_;
};

} // namespace Kavo
