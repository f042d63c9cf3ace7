// The regulator's bounds on its factor besides the controllers (see
// factor_bounds.h). Render thread, under the callback data's lock (update).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>

#include "math/modulo.h"
#include "modules/bandwidth_control/factor_bounds.h"
#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "utils/log.h"

namespace Kavo {

using namespace regulator_bounds;

void ZirodavaBandwidthControl::dropReportsBefore(r64 t) {
    while (!reportedWindow_.empty() && reportedWindow_.front().at <= t - kRateWindowSeconds) {
        reportedWindow_.pop_front();
    }
}

ZirodavaBandwidthControl::Delivered ZirodavaBandwidthControl::deliveredFactor(r64 t) {
    // The stream's size follows the factor: each frame stands for its bytes
    // over the factor it was sent at at a factor of 1, and the share of
    // that which reached the player is the factor at which the stream fills
    // the link. The reports from the first that found the link full on say
    // what it carries; those before it (a cap came within the window) came
    // whole, and counted in took a first cut half as deep as the link asked.
    // From there on every report counts, full or not: the frames of a full
    // link that came through with fewer losses are the ones that report it
    // short of full, and left out they took the measure a tenth under what
    // the link carried.
    dropReportsBefore(t);
    const auto firstFull = std::find_if(reportedWindow_.begin(), reportedWindow_.end(),
                                        [](const ReportedFrame& f) { return f.full; });
    const auto first = firstFull == reportedWindow_.end() ? reportedWindow_.begin() : firstFull;
    r64 cameThrough = 0.0;
    r64 atFull = 0.0;
    for (auto f = first; f != reportedWindow_.end(); ++f) {
        cameThrough += f->cameThrough;
        atFull += f->atFull;
    }
    if (atFull <= 0.0) {
        return {};
    }
    Delivered m;
    m.byFrames = cameThrough / atFull;
    m.factor = m.byFrames;
    m.reports = static_cast<long>(std::distance(first, reportedWindow_.end()));
    m.firstSentAt = first->factor;
    m.lastSentAt = reportedWindow_.back().factor;
    m.firstFrame = first->frameNo;
    // A queue that fills or drains moves the time the frames took to reach
    // the player apart from the time they took to go out: frames sent in
    // 0.4 s reach the player in 0.5 s while a cap's 100 ms queue fills, and
    // in 0.3 s while it drains. What came through is a rate of the arrivals
    // and the stream one of the sends: taken frame by frame the measure
    // read a fifth high while the queue filled (a cap that carried 0.27 of
    // the stream read 0.6 at its onset, 0.42 and 0.35 at the next cuts) and
    // low by as much while it drained. The reports after the first speak
    // for the frames sent between its frame and the last's and for the
    // packets that reached the player between them. A share outside a half
    // and twice is no queue's: stamps that do not compare (a network
    // simulated on a clock of its own).
    //
    // Where the player counts arrived packets, the arrivals are those it
    // counted between the first report's count and the last's, over the
    // span between the two counts on its own clock: it counts when it is
    // done with a frame, as its last packet came where it decodes it, later
    // where it gives it up, the arrivals of the frames after it counted
    // with it. Over the span between the frames' last packets instead, a
    // cap's onset (its first full report a whole frame, its last one given
    // up) took the arrivals of a longer span than the one measured, and
    // read the link 20 to 40 % high (0.31 to 0.43 where 0.24 to 0.30 was
    // carried). Taken as rates, a report's count is not bound by its
    // frames' packets: while a queue drains the link brings more than is
    // sent in as long.
    if (m.reports >= kSpanReports) {
        const ReportedFrame& last = reportedWindow_.back();
        const bool counted = std::all_of(std::next(first), reportedWindow_.end(),
                                         [](const ReportedFrame& f) { return f.arrivedBytes >= 0.0; });
        const r64 sent = static_cast<r64>(last.sentNs) - static_cast<r64>(first->sentNs);
        const r64 reached = counted ? static_cast<r64>(last.countedNs) - static_cast<r64>(first->countedNs)
                                    : static_cast<r64>(last.reachedNs) - static_cast<r64>(first->reachedNs);
        const r64 spans = reached > 0.0 ? sent / reached : 0.0;
        const r64 afterFirst = atFull - first->atFull;
        r64 came = 0.0;
        for (auto f = std::next(first); f != reportedWindow_.end(); ++f) {
            came += counted ? f->arrivedBytes : f->cameThrough;
        }
        if (spans >= 0.5 && spans <= 2.0 && afterFirst > 0.0) {
            m.byFrames = came / afterFirst;
            m.spans = spans;
            m.factor = m.byFrames * spans;
        }
    }
    return m;
}

void ZirodavaBandwidthControl::seedControllers(const Config::ZirodavaBandwidthControlTuningSettings& tuning) {
    // The states that give the factor now and take the bytes now in flight
    // as allowed: the controllers go on from here without a jump.
    if (tuning.bandwidth_factor_pid.pid_i > 0.0f) {
        bandwidthPid_.setState(static_cast<r64>(std::clamp(bitrateFactor_, 0.0f, 1.0f)) /
                               static_cast<r64>(tuning.bandwidth_factor_pid.pid_i));
    }
    if (tuning.bytes_in_flight_pid.pid_i > 0.0f) {
        bytesInFlightPid_.setState(std::max(0.0, static_cast<r64>(smoothedKb_) /
                                                     static_cast<r64>(tuning.bytes_in_flight_pid.pid_i)));
    }
}

void ZirodavaBandwidthControl::boundFactor(CallbackData& d, const Config::ZirodavaBandwidthControlTuningSettings& tuning,
                                           r32 before, r64 dt, r64 t) {
    const r32 target = tuning.bytes_in_flight_pid.target;
    const Delivered measured = deliveredFactor(t);
    const r64 delivered = measured.factor;
    if (!std::isfinite(before) || !std::isfinite(target) || target <= 0.0f) {
        return;
    }
    // Over a group that may lose links, its links' own usage; else the
    // frames' (see overRedundantGroup_).
    const std::deque<r32>& usage = overRedundantGroup_ ? groupUsage_ : recentUsage_;
    const bool full = usage.size() == kUsageRun;
    const bool saturated =
        full && std::all_of(usage.begin(), usage.end(), [](r32 u) { return u >= kSaturatedUsage; });
    const bool underused =
        full && std::all_of(usage.begin(), usage.end(), [&](r32 u) { return u < target * 0.5f; });
    if (underused && !showedRoom_) {
        // Every loss reported so far was of a frame sent before: the climb
        // waits only for losses of the frames sent from here on.
        roomFrame_ = static_cast<u16>(newestSentFrame_);
        roomAt_ = t;
        lastLossAt_ = -1.0e9;
    }
    showedRoom_ = underused;
    const bool quiet = t - lastCutAt_ > kCutHoldSeconds && t - lastLossAt_ > kQuietLossSeconds;
    const r32 from = std::clamp(before, 0.0f, 1.0f);
    // Taken only on reports of frames all sent after the cut: frames sent
    // before it met the queue the link had built, and a window still
    // holding them measured the link low (a second cut to 0.19 where it
    // carried 0.27).
    const bool overrun = ceiling_ && drainedSinceCut_ && full && cutFrame_ &&
                         seq16_is_newer(measured.firstFrame, *cutFrame_) &&
                         measured.spans > 0.0 && delivered < from * kOverrunShare &&
                         std::all_of(usage.begin(), usage.end(), [](r32 u) { return u >= kOverrunUsage; });
    if ((saturated || overrun) && t - lastCutAt_ > kCutAgainSeconds && delivered >= 0.0 &&
        measured.reports >= kCutReports) {
        // What the link carried, and no more than the factor sent now leaves
        // room for: a link still full after a cut, its queue of before still
        // draining, carries the factor sent whole (0.35 of the stream at 0.34),
        // and a ceiling of the factor sent cut by a fifth what the last cut
        // had cut already (0.34 to 0.27, then to 0.19 where the link carried
        // 0.26).
        const r32 ceiling = std::min(from / kCeilingShare, static_cast<r32>(delivered));
        const r32 cut = std::clamp(ceiling * kCeilingShare, from * kDeepestCut, from);
        recentUsage_.clear();
        groupUsage_.clear();
        recoverTo_.reset();
        // A cut of a few percent is none: the measure's own scatter.
        if (cut < bitrateFactor_ * kLeastCut) {
            // At most twice a second (kCutAgainSeconds): the line says what
            // the regulator measured, which a link's owner has no other way
            // to see.
            char rates[64] = "";
            if (measured.spans > 0.0) {
                std::snprintf(rates, sizeof(rates), ", the sends' span %.2f times the arrivals'", measured.spans);
            }
            KAVO_LOG_INFO("The link is full: the regulator's factor cut from %.2f to %.2f (the %ld frames reported "
                          "within 0.5 s, sent at %.2f to %.2f, brought %.2f of the stream at a factor of 1: %.2f "
                          "frame by frame%s)",
                          static_cast<r64>(bitrateFactor_), static_cast<r64>(cut), measured.reports,
                          static_cast<r64>(measured.firstSentAt), static_cast<r64>(measured.lastSentAt), delivered,
                          measured.byFrames, rates);
            ceiling_ = ceiling;
            bitrateFactor_ = cut;
            seedControllers(tuning);
            d.lostPacketSum = 0.0f;
            cutFrame_ = static_cast<u16>(newestSentFrame_);
            drainedSinceCut_ = false;
            lastCutAt_ = t;
            ++cuts_;
        }
        return;
    }
    const r32 ceilingAt = ceiling_ ? *ceiling_ * kCeilingShare : 1.0f;
    if (ceiling_ && quiet && bitrateFactor_ >= ceilingAt * 0.97f) {
        // At the ceiling: room to spare is a link that carries more now (a
        // cap lifted); well under the target usage there it may carry a
        // little more. Each judged on the last reports and their mean: under
        // a cap that queues a frame's packets a frame's usage at the ceiling
        // scatters (0.12 to 0.33 at 85 % of the cap, 0.5 at 95 %), four
        // reports in a row under half the target dropped the ceiling of a
        // cap still there, and a rise until 90 % of the target went on to
        // the cap; the next cut followed and the factor sawed.
        if (underused && d.smoothedUsage < target * 0.5f) {
            ceiling_.reset();
        } else if (full && d.smoothedUsage < target * kRoomUsage &&
                   std::all_of(usage.begin(), usage.end(), [&](r32 u) { return u < target * kRoomUsage; })) {
            ceiling_ = std::min(1.0f, static_cast<r32>(*ceiling_ * std::pow(kCeilingRisePerSecond, dt)));
        }
    }
    if (underused && quiet && dt > 0.0 && bitrateFactor_ < std::min(kClimbBelow, ceilingAt)) {
        const r32 from = std::clamp(before, kClimbFloor, 1.0f);
        const r32 climbed = std::min(ceilingAt, static_cast<r32>(from * std::pow(kClimbPerSecond, dt)));
        if (climbed > bitrateFactor_) {
            bitrateFactor_ = std::min(1.0f, climbed);
            seedControllers(tuning);
            ++climbSteps_;
        }
    }
    recoverStep(tuning, dt);
    if (ceiling_ && bitrateFactor_ > *ceiling_ * kCeilingShare) {
        bitrateFactor_ = *ceiling_ * kCeilingShare;
        seedControllers(tuning);
    }
}

bool ZirodavaBandwidthControl::linkSilent(const CallbackData& d, r64 t) const {
    // Not one report for this long while reports came before: the link is
    // out (a blackout, a cut cable), not congested (a congested link still
    // brings some, later). Nothing is measured meanwhile: the controllers
    // hold instead of winding down on bytes that count as in flight only
    // because no report names them, which left the bitrate near zero for
    // seconds after the link was back.
    return regulating_ && t - d.feedbackTimerStart > kSilentLinkHoldSeconds;
}

bool ZirodavaBandwidthControl::followSilence(const CallbackData& d,
                                             const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 t) {
    if (linkSilent(d, t)) {
        // Blind: not even reports on others' frames come (those are a
        // player that answers, its own stream drowned by a forger's).
        const r64 blindFor = t - std::max(d.feedbackTimerStart, lastStrangerReportAt_);
        if (blindFor > kBlindSeconds) {
            if (!blindHeld_) {
                blindHeld_ = std::max(bitrateFactor_, recoverTo_.value_or(0.0f));
                recoverTo_.reset();
            }
            const r64 share = std::max(static_cast<r64>(kBlindFloor),
                                       std::pow(0.5, blindFor - kBlindSeconds));
            bitrateFactor_ = std::min(bitrateFactor_, static_cast<r32>(*blindHeld_ * share));
        }
        wasSilent_ = true;
        return true;
    }
    if (wasSilent_) {
        wasSilent_ = false;
        if (blindHeld_) {
            recoverTo_ = blindHeld_;
            blindHeld_.reset();
            seedControllers(tuning);
        }
    }
    return false;
}

void ZirodavaBandwidthControl::holdStep(CallbackData& d, const Config::ZirodavaBandwidthControlTuningSettings& tuning,
                                        r64 dt, r64 t) {
    // Held for reports on others' frames while the own ones come: the climb
    // back from a silence goes on (it is no controller's step).
    if (!linkSilent(d, t)) {
        recoverStep(tuning, dt);
    }
    finishStep(d, 0.0f);
}

void ZirodavaBandwidthControl::recoverStep(const Config::ZirodavaBandwidthControlTuningSettings& tuning, r64 dt) {
    if (!recoverTo_ || dt <= 0.0) {
        return;
    }
    const r32 from = std::max(bitrateFactor_, kClimbFloor);
    bitrateFactor_ = std::min(*recoverTo_, static_cast<r32>(from * std::pow(kClimbPerSecond, dt)));
    seedControllers(tuning);
    if (bitrateFactor_ >= *recoverTo_) {
        recoverTo_.reset();
    }
}

} // namespace Kavo
