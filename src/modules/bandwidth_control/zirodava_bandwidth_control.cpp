#include "modules/bandwidth_control/zirodava_bandwidth_control.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <type_traits>

#include "utils/checked_cast.h"
#include "math/modulo.h"
#include "modules/bandwidth_control/factor_bounds.h"
#include "net/lltp/feedback_and_stats.h"
#include "net/lltp/lltp_sender.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"
#include "utils/thread.h"
#include "utils/uuid.h"

namespace Kavo {

// The LLTP frame sender reads the leading fields of the settings record in
// place, through its own copy of their layout (net::lltp::
// BandwidthControlSettingsPrefix): every field of that copy must lie where
// the generated record has it, with the record's type, or a schema change
// would hand the sender another field's bytes (a repair share taken from
// the fade, a switch from a float).
#define KAVO_SENDER_READS_IN_PLACE(field)                                                                            \
    static_assert(offsetof(Config::ZirodavaBandwidthControlSettings, field) ==                                       \
                      offsetof(net::lltp::BandwidthControlSettingsPrefix, field),                                    \
                  "the LLTP sender's copy of the settings record has " #field " elsewhere");                        \
    static_assert(std::is_same_v<decltype(Config::ZirodavaBandwidthControlSettings::field),                          \
                                 decltype(net::lltp::BandwidthControlSettingsPrefix::field)>,                        \
                  "the LLTP sender's copy of the settings record has " #field " of another type")
KAVO_SENDER_READS_IN_PLACE(enable);
KAVO_SENDER_READS_IN_PLACE(enable_auto_mode_switch);
KAVO_SENDER_READS_IN_PLACE(use_fec);
KAVO_SENDER_READS_IN_PLACE(disable_output);
KAVO_SENDER_READS_IN_PLACE(fec_min_extra_packets);
KAVO_SENDER_READS_IN_PLACE(fec_amount);
KAVO_SENDER_READS_IN_PLACE(dfec_bad_link_fade);
KAVO_SENDER_READS_IN_PLACE(packet_loss_penalty_factor);
KAVO_SENDER_READS_IN_PLACE(round_trip_derivative_penelty);
KAVO_SENDER_READS_IN_PLACE(round_trip_derivative_cutoff);
KAVO_SENDER_READS_IN_PLACE(channel_usage_averaging);
KAVO_SENDER_READS_IN_PLACE(use_redundancy_regulation);
KAVO_SENDER_READS_IN_PLACE(bandwidth_cutoff_for_max_channel_usage);
KAVO_SENDER_READS_IN_PLACE(max_ms_behind_for_max_channel_usage);
KAVO_SENDER_READS_IN_PLACE(target_usage_offset);
KAVO_SENDER_READS_IN_PLACE(bytes_in_flight_pid_i_asymmetric_factor);
#undef KAVO_SENDER_READS_IN_PLACE
// The sender copies the whole prefix out of the record.
static_assert(sizeof(net::lltp::BandwidthControlSettingsPrefix) <= sizeof(Config::ZirodavaBandwidthControlSettings));
static_assert(std::is_trivially_copyable_v<net::lltp::BandwidthControlSettingsPrefix>);

using namespace regulator_bounds;

namespace {

constexpr i32 kFeedbackType = 3;
constexpr i32 kStatisticsType = 4;
constexpr i32 kMessageBufferSize = 2048;
constexpr i32 kMaxLinkFeedbacks = 256;
constexpr i32 kReceiveTimeoutMs = 101;
constexpr r64 kFeedbackForgetSeconds = 10.0;
// The player stamps its feedback with its own process clock. Feedback that
// goes back by more than this is a restarted player, not a late datagram
// (loopback and real links reorder by milliseconds): its clock starts again
// near 0, and waiting out the forget time would leave the stream without
// feedback, its bitrate falling, for ten seconds.
constexpr u64 kPeerRestartJumpNs = 2000000000ull;
constexpr r32 kSmoothing = 0.05f;
// Video going out, a link hearing the player and no feedback for this long:
// the player takes someone else's datagrams for its stream (or cannot decode
// this one). Warned again after as long.
constexpr r64 kSilentPlayerWarnSeconds = 5.0;
// The player answers while a link heard it within this long (keep-alives
// and com channel statistics come several times a second).
constexpr u64 kPlayerAnswersNs = 1000000000ull;
constexpr u64 kFastStartFeedbackAgeNs = 10000000000ull;
// The newest report named a frame this streamer did not send and came
// within this long: the player answers about another sender's frames (one
// that forges this streamer's address floods it). Its own frames get
// through rarely or not at all, but that is no congestion of this stream:
// the controllers hold instead of winding down to nothing, which would
// take ten seconds and more to climb back from once the flood ends.
constexpr r64 kStrangerReportHoldSeconds = 0.5;
const Config::ZirodavaBandwidthControlTuningSettings&
tuning_of(const Config::ZirodavaBandwidthControlSettings& s, i32 mode) {
    switch (mode) {
    case QualityModeHigh:
        return s.high;
    case QualityModeMedium:
        return s.medium;
    case QualityModeLow:
        return s.low;
    default:
        dump_core_and_abort("Invalid quality mode");
    }
}

Config::ZirodavaBandwidthControlTuningSettings& tuning_of(Config::ZirodavaBandwidthControlSettings& s,
                                                          i32 mode) {
    return const_cast<Config::ZirodavaBandwidthControlTuningSettings&>(
        tuning_of(static_cast<const Config::ZirodavaBandwidthControlSettings&>(s), mode));
}

r32 to_r32(r64 value) {
    return KAVO_CAST(r32, value);
}

// The player measures a channel usage as the share of the frame interval its
// frame took to arrive (a link's is an average of such shares, 1 while the
// link brings nothing) and sets its target as a share of the available
// bandwidth (0: none): all lie in 0..1. NaN is outside.
bool share_in_range(r32 value) {
    return value >= 0.0f && value <= 1.0f;
}

// The values a report can hold, as the player makes them: shares of 0..1,
// counts from 0, a link's bit rate (Mbit/s) and
// extra latency (ms) finite and not negative. What is outside them (the
// first such value, named), or nothing: such a report is refused whole.
std::optional<std::string> feedback_out_of_range(const FfiZirodavaFeedbackMessage& m,
                                                 const ZirodavaLinkFeedback* links, i32 count) {
    char text[128];
    const auto outside = [&](const char* field, r64 value, const char* range) {
        std::snprintf(text, sizeof(text), "%s %g is outside %s", field, value, range);
        return std::optional<std::string>(text);
    };
    if (!share_in_range(m.channel_usage)) {
        return outside("channel_usage", m.channel_usage, "0..1");
    }
    if (!share_in_range(m.target_usage)) {
        return outside("target_usage", m.target_usage, "0..1");
    }
    if (m.frame_no < 0) {
        return outside("frame_no", m.frame_no, "0..2147483647");
    }
    if (m.lost_packets < 0) {
        return outside("lost_packets", m.lost_packets, "0..2147483647");
    }
    for (i32 i = 0; i < count; ++i) {
        const ZirodavaLinkFeedback& l = links[i];
        if (!share_in_range(l.link_channel_usage)) {
            return outside("link_channel_usage", l.link_channel_usage, "0..1");
        }
        if (!std::isfinite(l.link_bitrate) || l.link_bitrate < 0.0f) {
            return outside("link_bitrate", l.link_bitrate, "0 and above");
        }
        if (!std::isfinite(l.link_latency_diff) || l.link_latency_diff < 0.0f) {
            return outside("link_latency_diff", l.link_latency_diff, "0 and above");
        }
    }
    return std::nullopt;
}

} // namespace

std::unique_ptr<ZirodavaBandwidthControl>
ZirodavaBandwidthControl::New::create(NetworkManagerThreadedApi* network, i32* mode, Clock clock,
                                      StampClock stamps) {
    KAVO_ASSERT(network != nullptr);
    std::unique_ptr<ZirodavaBandwidthControl> control(new ZirodavaBandwidthControl(
        network, mode, clock ? std::move(clock) : Clock([] { return time_now_seconds(); }),
        stamps ? std::move(stamps) : StampClock([] { return time_now_nanos(); })));
    {
        std::lock_guard lock(control->dataMutex_);
        control->data_.smoothedUsage = 1.0f;
    }
    ZirodavaBandwidthControl* raw = control.get();
    control->feedbackThread_ = std::thread([raw] { raw->feedbackLoop(); });
    return control;
}

ZirodavaBandwidthControl::ZirodavaBandwidthControl(NetworkManagerThreadedApi* network, i32* mode, Clock clock,
                                                   StampClock stamps)
    : network_(network), mode_(mode ? mode : &ownMode_), clock_(std::move(clock)), stamps_(std::move(stamps)) {
    const r64 t = now();
    pidTimer_ = t;
    statisticsTimer_ = t;
    modeSwitchTimer_ = t;
    data_.feedbackTimerStart = t;
}

ZirodavaBandwidthControl::~ZirodavaBandwidthControl() {
    if (running_.exchange(false) && feedbackThread_.joinable()) {
        network_->interruptReceive(kFeedbackType);
        feedbackThread_.join();
    }
}

void ZirodavaBandwidthControl::feedbackLoop() {
    set_thread_info("Zirodava Feedback", thread_role_other);
    std::string sender;
    while (running_.load()) {
        u8 buffer[kMessageBufferSize];
        u8 origin = 0;
        const i32 size = network_->receiveData(buffer, kMessageBufferSize, kFeedbackType, kReceiveTimeoutMs,
                                               &origin, &sender);
        if (size < 0) {
            continue;
        }
        acceptFeedback(buffer, size, sender);
    }
}

bool ZirodavaBandwidthControl::feedbackInRange(const FfiZirodavaFeedbackMessage& message,
                                               const ZirodavaLinkFeedback* links, i32 count,
                                               const std::string& sender) {
    const std::optional<std::string> problem = feedback_out_of_range(message, links, count);
    if (!problem) {
        return true;
    }
    const u64 refused = feedbackOutOfRange_.fetch_add(1) + 1;
    // Whoever sends it can repeat it with every frame: a line a second.
    if (u64 held = 0; outOfRangeLog_.allow(&held)) {
        KAVO_LOG_WARN("Feedback from %s refused: %s (%llu refused so far)%s",
                      sender.empty() ? "an unknown sender" : sender.c_str(), problem->c_str(),
                      static_cast<unsigned long long>(refused), log_suppressed_note(held).c_str());
    }
    return false;
}

bool ZirodavaBandwidthControl::acceptFeedback(const u8* data, i32 length, const std::string& sender) {
    if (data == nullptr || length < 0) {
        feedbackMalformed_.fetch_add(1);
        return false;
    }
    ZirodavaLinkFeedback links[kMaxLinkFeedbacks];
    i32 count = kMaxLinkFeedbacks;
    FfiZirodavaFeedbackMessage message{};
    if (!decode_zirodava_feedback(data, length, &message, links, &count)) {
        feedbackMalformed_.fetch_add(1);
        return false;
    }
    // Values outside what the player can report change nothing: not the
    // smoothed usage, not the target written into the live settings.
    if (!feedbackInRange(message, links, count, sender)) {
        return false;
    }
    const r64 t = now();
    std::lock_guard lock(dataMutex_);
    // Only this streamer's frames say anything about its link: feedback on
    // frames it did not send (bogus frames of a sender forging its address)
    // is dropped, a frame cannot lose more packets than it went out in, and
    // its losses count once. Both sides name a frame by the LLTP frame
    // number its packets carried. Until the first frame is sent there is
    // nothing to compare with.
    u32 lost = static_cast<u32>(message.lost_packets);
    SentFrame* frame = findSentFrame(static_cast<u32>(message.frame_no));
    if (frame == nullptr && (sentFrames_.empty() || seq16_is_newer(static_cast<u32>(message.frame_no),
                                                                    newestSentFrame_))) {
        // A frame sent after the render thread's last step: on loopback the
        // player answers within milliseconds, before the next step hands the
        // regulator the frame's send record. The network side has it already.
        PodVec<FrameSendRecord> records;
        network_->getSendStatistics(&records);
        for (const FrameSendRecord& record : records) {
            rememberSentFrame(record);
        }
        frame = findSentFrame(static_cast<u32>(message.frame_no));
    }
    if (!sentFrames_.empty()) {
        if (frame == nullptr) {
            feedbackUnknownFrame_.fetch_add(1);
            lastStrangerReportAt_ = t;
            return false;
        }
        if (lost > frame->packets) {
            lostPacketsBeyondSent_.fetch_add(lost - frame->packets);
            lost = frame->packets;
        }
    }
    if (t - data_.feedbackTimerStart > kFeedbackForgetSeconds ||
        message.remote_frame_emit_time + kPeerRestartJumpNs < data_.lastEmitTime) {
        data_.lastEmitTime = 0;
    }
    if (message.remote_frame_emit_time <= data_.lastEmitTime) {
        feedbackStale_.fetch_add(1);
        return false;
    }
    if (frame != nullptr && frame->reportedLost >= 0) {
        // Reported before: this report or that one is forged. Only a
        // report of fewer losses is taken, and only to take the surplus back.
        if (lost < frame->reportedLost) {
            const r32 surplus = static_cast<r32>(frame->reportedLost - lost) / 1000.0f;
            data_.lostPacketSum = std::max(0.0f, data_.lostPacketSum - surplus);
            frame->reportedLost = lost;
        }
        feedbackDuplicate_.fetch_add(1);
        return false;
    }
    // Losses of a frame sent before the last cut were answered by it, and
    // so were those of the frames sent after it until one came through
    // whole: they met the queue the link had built before the cut (a cap's
    // queue drops most packets of the frames behind it). Counted, they held
    // the factor under the cut's ceiling for seconds with their loss
    // penalty, a cut that measured the link low among them.
    const bool afterCut = frame != nullptr && cutFrame_ && seq16_is_newer(frame->frameNo, *cutFrame_);
    if (afterCut && lost == 0) {
        drainedSinceCut_ = true;
    }
    const bool answered = frame != nullptr && cutFrame_ && t - lastCutAt_ < kAnsweredLossSeconds &&
                          (!afterCut || !drainedSinceCut_);
    const u32 counted = answered ? 0 : lost;
    data_.targetUsage = message.target_usage;
    data_.channelUsage = message.channel_usage;
    data_.lostPackets = lost;
    data_.frameNumber = static_cast<u32>(message.frame_no);
    data_.emitTime = message.remote_frame_emit_time;
    data_.holdTime = message.remote_time_since_packet_was_received;
    data_.linkFeedbacks.assign(links, links + count);
    data_.updatesSinceFeedback = 0;
    data_.lostPacketSum += static_cast<r32>(counted) / 1000.0f;
    // Losses of a frame sent before the link showed room (a cap's queue
    // dropped as the cap went, reported a reorder window later) say nothing
    // of the link it shows now: they weigh in, but do not hold the climb.
    const bool beforeRoom = frame != nullptr && roomFrame_ && t - roomAt_ < kAnsweredLossSeconds &&
                            !seq16_is_newer(frame->frameNo, *roomFrame_);
    if (counted > 0 && !beforeRoom) {
        lastLossAt_ = t;
    }
    // A frame's usage is the time from its first to its last packet that
    // arrived: with packets lost it took longer, as the player reckons for
    // a frame with repair packets.
    r32 usage = message.channel_usage;
    if (frame != nullptr && lost > 0) {
        const u32 packets = std::max(frame->packets, lost + 1);
        usage *= static_cast<r32>(packets) / static_cast<r32>(packets - lost);
    }
    recentUsage_.push_back(usage);
    if (recentUsage_.size() > kUsageRun) {
        recentUsage_.pop_front();
    }
    // The report's arrival on the send records' clock: its frame's last
    // packet reached the player the player's hold before it.
    const u64 stamp = stamps_();
    if (frame != nullptr) {
        frame->reportedLost = lost;
        ReportedFrame reported = cameThrough(*frame, lost, message.packets_arrived, t);
        reported.full = usage >= kSaturatedUsage;
        reported.sentNs = frame->sentNs;
        reported.factor = frame->factor;
        reported.reachedNs = stamp - std::min(stamp, message.remote_time_since_packet_was_received);
        reported.countedNs = message.remote_frame_emit_time;
        reported.frameNo = frame->frameNo;
        reportedWindow_.push_back(reported);
        dropReportsBefore(t);
    }
    if (data_.receiveTime == 0) {
        // The first report replaces the full usage assumed without one,
        // rather than being averaged into it over a second or two.
        data_.smoothedUsage = message.channel_usage;
    } else {
        data_.smoothedUsage += (message.channel_usage - data_.smoothedUsage) * data_.averagingFactor;
    }
    data_.receiveTime = stamp;
    data_.lastEmitTime = message.remote_frame_emit_time;
    data_.feedbackTimerStart = t;
    if (message.start_point_wanted != 0) {
        startPointWanted_.store(message.start_point_wanted);
    }
    feedbackAccepted_.fetch_add(1);
    return true;
}

ZirodavaBandwidthControl::ReportedFrame ZirodavaBandwidthControl::cameThrough(const SentFrame& frame, u32 lost,
                                                                           u64 arrived, r64 t) {
    // What reached the player of the frames a report speaks for, against
    // those frames at a factor of 1: taken frame by frame, the measure does
    // not depend on when the reports come (a busy player sends them in
    // bunches of two or three: a window of the reports that came held 9 or
    // 10 frames' where 15 were sent in as long).
    const auto atFull = [](const SentFrame& f) {
        return static_cast<r64>(f.bytes) / static_cast<r64>(std::max(f.factor, kClimbFloor));
    };
    // The player's count of arrived packets since its last report, against
    // the packets of the frames sent after that report's frame through this
    // one (those never reported, lost whole, among them): a frame repaired
    // after the link dropped some of its packets reports none lost.
    const bool counted = arrived != 0 && arrivedBefore_ != 0 && arrived >= arrivedBefore_;
    const u64 before = arrivedBefore_;
    const u16 after = arrivedFrame_;
    arrivedBefore_ = arrived;
    arrivedFrame_ = frame.frameNo;
    if (counted) {
        i64 packets = 0;
        i64 bytes = 0;
        r64 full = 0.0;
        u16 n = after;
        for (u32 step = 0; step < kArrivedSpanFrames && n != frame.frameNo; ++step) {
            ++n;
            if (const SentFrame* f = findSentFrame(n)) {
                packets += f->packets;
                bytes += f->bytes;
                full += atFull(*f);
            }
        }
        if (n == frame.frameNo && packets > 0) {
            const r64 share = static_cast<r64>(arrived - before) / static_cast<r64>(packets);
            ReportedFrame r{t, std::min(1.0, share) * static_cast<r64>(bytes), full};
            r.arrivedBytes = share * static_cast<r64>(bytes);
            return r;
        }
    }
    // Else the frame's own report: its lost packets did not reach the player.
    const i64 packets = std::max<i64>(1, frame.packets);
    return {t, static_cast<r64>(frame.bytes * (packets - std::min<i64>(lost, packets)) / packets), atFull(frame)};
}

ZirodavaBandwidthControl::SendMeasure
ZirodavaBandwidthControl::measureSends(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                                       const PodVec<FrameSendRecord>& statistics) {
    // Bytes sent after the newest frame the player reported, round trip, sent bytes.
    SendMeasure m;
    i64 bytesInFlight = 0;
    const i32 feedbackFrame = static_cast<i32>(d.frameNumber & 0xFFFFu);
    for (const FrameSendRecord& record : statistics) {
        KAVO_ASSERT(record.frame_no >= 0);
        if (seq16_is_newer(static_cast<u32>(record.frame_no), static_cast<u32>(feedbackFrame))) {
            bytesInFlight += record.bytes;
        }
        if (record.frame_no == feedbackFrame && d.receiveTime > record.time_ns) {
            const r64 rttMs = (static_cast<r64>(d.receiveTime) - static_cast<r64>(d.holdTime) -
                               static_cast<r64>(record.time_ns)) /
                              1e6;
            smoothedRtt_ += (to_r32(rttMs) - smoothedRtt_) * kSmoothing;
            roundTripHistory_.pushBack(smoothedRtt_);
        }
        if (record.time_ns > newestSendTime_) {
            newestSendTime_ = record.time_ns;
            m.sentBytes += record.bytes;
        }
    }
    // The packets of the mode in force now: a frame sent just before a mode
    // switch is counted in the new mode's packets, near enough for a bound.
    sentPacketSize_ = std::max<i64>(1, tuning_of(settings, *mode_).max_packets_size);
    for (const FrameSendRecord& record : statistics) {
        rememberSentFrame(record);
    }
    m.bytesInFlight = static_cast<i32>(std::min<i64>(bytesInFlight, 2147483647));
    if ((m.bytesInFlight < previousBytesInFlight_ && d.emitTime == previousEmitTime_) || m.sentBytes == 0) {
        m.bytesInFlight = previousBytesInFlight_;
        m.newMeasurement = false;
    }
    previousBytesInFlight_ = m.bytesInFlight;
    previousEmitTime_ = d.emitTime;
    return m;
}

void ZirodavaBandwidthControl::switchQualityMode(Config::ZirodavaBandwidthControlSettings& settings,
                                                 i64 encoderBitrate, r64 t) {
    const i32 oldMode = *mode_;
    const Config::ZirodavaBandwidthControlTuningSettings& oldTuning = tuning_of(settings, oldMode);
    const r32 wanted = static_cast<r32>(static_cast<r64>(encoderBitrate) * bitrateFactor_ / 1e6);
    smoothedWantedBitrate_ += (wanted - smoothedWantedBitrate_) * kSmoothing;
    wantedBitrateHistory_.pushBack(smoothedWantedBitrate_);
    i32 mode = oldMode;
    if (oldTuning.switch_down_region > smoothedWantedBitrate_) {
        if (t - modeSwitchTimer_ > oldTuning.switch_down_region_time) {
            modeSwitchTimer_ = t;
            mode = std::min(oldMode + 1, static_cast<i32>(QualityModeLow));
        }
    } else if (smoothedBandwidth_ > oldTuning.switch_up_region) {
        if (t - modeSwitchTimer_ > oldTuning.switch_up_region_time) {
            modeSwitchTimer_ = t;
            mode = std::max(oldMode - 1, static_cast<i32>(QualityModeHigh));
        }
    } else {
        modeSwitchTimer_ = t;
    }
    if (mode != oldMode) {
        const Config::ZirodavaBandwidthControlTuningSettings& next = tuning_of(settings, mode);
        bytesInFlightPid_.rescaleState(oldTuning.bytes_in_flight_pid, next.bytes_in_flight_pid);
        bandwidthPid_.rescaleState(oldTuning.bandwidth_factor_pid, next.bandwidth_factor_pid);
    }
    *mode_ = mode;
}

void ZirodavaBandwidthControl::sendStatistics(const CallbackData& d) {
    ZirodavaStatistics stats{};
    stats.kilo_bytes_in_flight = smoothedKb_;
    stats.bandwidth_mbit = smoothedBandwidth_;
    stats.round_trip_time_ms = smoothedRtt_;
    stats.emit_time = d.emitTime + static_cast<u64>(d.updatesSinceFeedback);
    u8 buffer[kMessageBufferSize] = {};
    const i32 size = encode_zirodava_statistics(&stats, buffer, kMessageBufferSize);
    if (size < 0) {
        KAVO_LOG_ERROR("Failed to encode Zirodava Statistics packet");
    } else {
        network_->sendData(buffer, size, kStatisticsType);
        statisticsSent_.fetch_add(1);
    }
}

bool ZirodavaBandwidthControl::startRegulating(const CallbackData& d,
                                               const Config::ZirodavaBandwidthControlTuningSettings& tuning) {
    if (regulating_) {
        return true;
    }
    // Without feedback there is nothing to regulate on: the usage reads as
    // full and the controllers, starting from empty states, would put the
    // factor near 0 in the first step and keep it there until the player
    // reports (seconds at 0.002 Mbit/s, then tens of seconds climbing).
    // The factor holds its start value; at the first feedback the
    // controllers start from the states that give the present factor and
    // the bytes now in flight.
    if (d.receiveTime == 0) {
        return false;
    }
    regulating_ = true;
    if (tuning.bandwidth_factor_pid.pid_i > 0.0f) {
        bandwidthPid_.setState(static_cast<r64>(bitrateFactor_) / static_cast<r64>(tuning.bandwidth_factor_pid.pid_i));
    }
    if (tuning.bytes_in_flight_pid.pid_i > 0.0f) {
        bytesInFlightPid_.setState(static_cast<r64>(smoothedKb_) / static_cast<r64>(tuning.bytes_in_flight_pid.pid_i));
    }
    return true;
}

r32 ZirodavaBandwidthControl::controllerStep(CallbackData& d, const Config::ZirodavaBandwidthControlSettings& settings,
                                             const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 dt64,
                                             r64 t) {
    const r32 before = bitrateFactor_;
    const r32 dt = to_r32(dt64);
    r32 rttPenalty = 0.0f;
    if (dt64 > 0.0) {
        rttPenalty = to_r32(static_cast<r64>(smoothedRtt_ - previousSmoothedRtt_) / dt64 *
                            static_cast<r64>(settings.round_trip_derivative_penelty));
    }
    previousSmoothedRtt_ = smoothedRtt_;
    if (rttPenalty > settings.round_trip_derivative_cutoff) {
        roundTripPenaltyHistory_.pushBack(rttPenalty);
        bytesInFlightPid_.setState(bytesInFlightPid_.getState() - static_cast<r64>(rttPenalty));
    } else {
        roundTripPenaltyHistory_.pushBack(0.0f);
    }

    // Above a factor of 1 neither controller's state may grow further.
    r64 remembered = bytesInFlightPid_.getState();
    const r32 allowedKb = static_cast<r32>(bytesInFlightPid_.update(
        tuning.bytes_in_flight_pid, d.smoothedUsage, dt, settings.bytes_in_flight_pid_i_asymmetric_factor));
    if (bitrateFactor_ > 1.0f) {
        bytesInFlightPid_.setState(std::min(remembered, bytesInFlightPid_.getState()));
    }
    bytesInFlightPid_.setState(std::max(bytesInFlightPid_.getState(), 0.0));
    bytesInFlightPid_.pushHistory(&bytesInFlightPidHistory_);

    remembered = bandwidthPid_.getState();
    const r32 lossPenalty =
        static_cast<r32>(tuning.max_packets_size) * d.lostPacketSum * settings.packet_loss_penalty_factor;
    bitrateFactor_ = static_cast<r32>(bandwidthPid_.updateWithTarget(
        tuning.bandwidth_factor_pid, lossPenalty + smoothedKb_, dt, allowedKb, 1.0f));
    if (bitrateFactor_ > 1.0f) {
        bandwidthPid_.setState(std::min(remembered, bandwidthPid_.getState()));
    }
    bandwidthPid_.setState(std::max(bandwidthPid_.getState(), 0.0));
    bandwidthPid_.pushHistory(&bandwidthPidHistory_);
    lossPenalty_ = lossPenalty;
    boundFactor(d, tuning, before, dt64, t);
    return lossPenalty;
}

void ZirodavaBandwidthControl::update(Config::ZirodavaBandwidthControlSettings& settings, i64 encoderBitrate,
                                      const std::vector<Config::LinkSettings>& links,
                                      PodVec<FrameSendRecord> statistics) {
    if (!settings.enable) {
        return;
    }
    std::lock_guard lock(dataMutex_);
    CallbackData& d = data_;
    d.averagingFactor = settings.channel_usage_averaging;
    const SendMeasure sends = measureSends(d, settings, statistics);

    const Config::ZirodavaBandwidthControlTuningSettings& oldTuning = tuning_of(settings, *mode_);
    const r64 t = now();
    checkSilentPlayer(links, sends.sentBytes > 0, t);
    const bool holdControllers = followSilence(d, oldTuning, t) ||
                                 (regulating_ && lastStrangerReportAt_ > d.feedbackTimerStart &&
                                  t - lastStrangerReportAt_ < kStrangerReportHoldSeconds);
    if (settings.enable_auto_mode_switch) {
        switchQualityMode(settings, encoderBitrate, t);
    }
    Config::ZirodavaBandwidthControlTuningSettings& tuning = tuning_of(settings, *mode_);

    d.lostPacketSum = std::max(0.0f, d.lostPacketSum - d.lostPacketSum * 0.005f);
    weighLinkUsage(d, settings, links, t);
    if (!overRedundantGroup_) {
        groupUsage_.clear();
    } else if (d.updatesSinceFeedback == 0) {
        groupUsage_.push_back(d.smoothedUsage);
        if (groupUsage_.size() > kUsageRun) {
            groupUsage_.pop_front();
        }
    }
    if (!sends.newMeasurement && !holdControllers) {
        d.smoothedUsage = 1.0f;
    }

    if (!holdControllers) {
        smoothedKb_ += (static_cast<r32>(sends.bytesInFlight) / 1000.0f - smoothedKb_) * kSmoothing;
    }
    const r64 statsDt = t - statisticsTimer_;
    statisticsTimer_ = t;
    if (statsDt > 0.0) {
        const r32 bandwidth = to_r32(static_cast<r64>(sends.sentBytes) * 8.0 / statsDt / 1000.0 / 1000.0);
        smoothedBandwidth_ += (bandwidth - smoothedBandwidth_) * kSmoothing;
    }
    d.updatesSinceFeedback += 1;
    sendStatistics(d);

    if (d.targetUsage != 0.0f) {
        tuning.bytes_in_flight_pid.target = d.targetUsage;
        d.targetUsage = 0.0f;
    }
    if (pluginTargetUsage_) {
        tuning.bytes_in_flight_pid.target = *pluginTargetUsage_;
    }

    const r64 dt64 = t - pidTimer_;
    pidTimer_ = t;
    if (holdControllers) {
        holdStep(d, tuning, dt64, t);
        return;
    }
    if (!startRegulating(d, tuning)) {
        finishStep(d, 0.0f);
        return;
    }
    finishStep(d, controllerStep(d, settings, tuning, dt64, t));
}

ZirodavaBandwidthControl::SentFrame* ZirodavaBandwidthControl::findSentFrame(u32 frameNo) {
    for (SentFrame& frame : sentFrames_) {
        if (frame.frameNo == (frameNo & 0xFFFFu)) {
            return &frame;
        }
    }
    return nullptr;
}

void ZirodavaBandwidthControl::rememberSentFrame(const FrameSendRecord& record) {
    // Each record once: the network side lists its last frames every time.
    if (record.time_ns <= newestRememberedSendTime_) {
        return;
    }
    newestRememberedSendTime_ = record.time_ns;
    const u16 frameNo = static_cast<u16>(static_cast<u32>(record.frame_no) & 0xFFFFu);
    newestSentFrame_ = frameNo;
    const i64 bytes = std::max<i64>(0, record.bytes);
    // The packets the sender counted; a sender that does not count leaves
    // the bytes over the mode's packet size. With FEC a frame goes out in
    // smaller symbols and repair packets besides: taken so, a frame of 13
    // packets counted 6, and a link that dropped half of them read as one
    // that carried all.
    const u32 packets = record.packets != 0
                            ? record.packets
                            : static_cast<u32>(std::max<i64>(1, (bytes + sentPacketSize_ - 1) / sentPacketSize_));
    const SentFrame frame{frameNo, packets, -1, bytes, std::clamp(bitrateFactor_, 0.0f, 1.0f), record.time_ns};
    // A number sent again (the numbers wrapped, or a new frame sender
    // started over) names the new frame from now on: the old entry goes, so
    // the new frame's report is neither capped by the old one's packets nor
    // taken for a second report of it.
    auto same = std::find_if(sentFrames_.begin(), sentFrames_.end(),
                             [&](const SentFrame& f) { return f.frameNo == frameNo; });
    if (same != sentFrames_.end()) {
        *same = frame;
        return;
    }
    if (sentFrames_.size() < kSentFrameHistory) {
        sentFrames_.push_back(frame);
        return;
    }
    sentFrames_[sentFramesNext_] = frame;
    sentFramesNext_ = (sentFramesNext_ + 1) % kSentFrameHistory;
}

void ZirodavaBandwidthControl::checkSilentPlayer(const std::vector<Config::LinkSettings>& links, bool sending,
                                                 r64 t) {
    if (sending) {
        lastSendAt_ = t;
    }
    const Config::LinkSettings* hearing = nullptr;
    for (const Config::LinkSettings& link : links) {
        u64 heardNs = 0;
        if (network_->getTimeSinceLastReceivedNs(link.uuid, &heardNs) && heardNs < kPlayerAnswersNs) {
            hearing = &link;
            break;
        }
    }
    if (hearing == nullptr || t - lastSendAt_ > 1.0) {
        playerHeardSince_.reset();
        return;
    }
    if (!playerHeardSince_) {
        playerHeardSince_ = t;
    }
    const r64 silence = t - std::max(data_.feedbackTimerStart, *playerHeardSince_);
    if (silence < kSilentPlayerWarnSeconds || t - silentPlayerWarnedAt_ < kSilentPlayerWarnSeconds) {
        return;
    }
    silentPlayerWarnedAt_ = t;
    silentPlayerWarnings_.fetch_add(1);
    KAVO_LOG_WARN("The player answers on link %s but has sent no feedback for %.0f s while video goes out: it takes "
                  "another sender's datagrams for its stream, or cannot use this one",
                  uuid_to_string(hearing->uuid).c_str(), silence);
}

void ZirodavaBandwidthControl::finishStep(CallbackData& d, r32 lossPenalty) {
    usageHistory_.pushBack(d.smoothedUsage);
    d.previousUsage = d.smoothedUsage;
    bytesInFlightHistory_.pushBack(smoothedKb_);
    lossPenaltyHistory_.pushBack(lossPenalty);

    published_ = {static_cast<i32>(d.frameNumber),
                  d.channelUsage,
                  d.lostPackets,
                  smoothedKb_,
                  smoothedBandwidth_,
                  smoothedRtt_,
                  d.receiveTime};
}

r32 ZirodavaBandwidthControl::getBitrateFactor(
    const Config::ZirodavaBandwidthControlSettings& settings) const {
    if (!settings.enable || settings.disable_output) {
        return 1.0f;
    }
    if (!std::isfinite(bitrateFactor_)) {
        return 0.00001f;
    }
    return std::clamp(bitrateFactor_, 0.00001f, 1.0f);
}

r32 ZirodavaBandwidthControl::getResolutionScale(
    const Config::ZirodavaBandwidthControlSettings& settings) const {
    return settings.enable ? tuning_of(settings, *mode_).resolution_scale : 1.0f;
}

i32 ZirodavaBandwidthControl::getFramesToSkip(const Config::ZirodavaBandwidthControlSettings& settings,
                                              bool allIntraFastStart) {
    if (allIntraFastStart) {
        std::lock_guard lock(dataMutex_);
        const r64 ageNs = (now() - data_.feedbackTimerStart) * 1e9;
        if (data_.linkFeedbacks.empty() || ageNs >= static_cast<r64>(kFastStartFeedbackAgeNs)) {
            return 2;
        }
    }
    return settings.enable ? tuning_of(settings, *mode_).frames_to_skip : 0;
}

std::vector<ZirodavaLinkFeedbackRecord> ZirodavaBandwidthControl::getLinkFeedback(u64* ageNs) {
    std::lock_guard lock(dataMutex_);
    if (ageNs != nullptr) {
        *ageNs = static_cast<u64>(std::max(0.0, (now() - data_.feedbackTimerStart) * 1e9));
    }
    return data_.linkFeedbacks;
}

void ZirodavaBandwidthControl::resetFeedback() {
    std::lock_guard lock(dataMutex_);
    data_.linkFeedbacks.clear();
    data_.linkFeedbacks.shrink_to_fit();
}

r32 ZirodavaBandwidthControl::smoothedUsage() {
    std::lock_guard lock(dataMutex_);
    return data_.smoothedUsage;
}

ZirodavaBandwidthControl::Counters ZirodavaBandwidthControl::counters() const {
    std::lock_guard lock(dataMutex_);
    Counters c;
    c.feedbackAccepted = feedbackAccepted_.load();
    c.feedbackMalformed = feedbackMalformed_.load();
    c.feedbackOutOfRange = feedbackOutOfRange_.load();
    c.feedbackStale = feedbackStale_.load();
    c.statisticsSent = statisticsSent_.load();
    c.feedbackUnknownFrame = feedbackUnknownFrame_.load();
    c.feedbackDuplicate = feedbackDuplicate_.load();
    c.lostPacketsBeyondSent = lostPacketsBeyondSent_.load();
    c.silentPlayerWarnings = silentPlayerWarnings_.load();
    c.saturationCuts = cuts_;
    c.climbSteps = climbSteps_;
    return c;
}

} // namespace Kavo
