#include "vehicle/receiver/stamp_order.h"

#include "log.h"

#include <algorithm>
#include <cstdint>

#include "utils/log_rate_limit.h"

namespace tpx {

namespace {

constexpr const char* kStampTag = "tpx::vehicle::receiver";

} // namespace

bool ControlStampOrder::fits(const SenderClock& clock, std::uint64_t stamp, std::int64_t now_ms) const {
    // The furthest the sender's clock can be now, in its milliseconds: its
    // clock as the fastest message taken showed it, plus the bound.
    const auto bound_ms = std::chrono::duration_cast<std::chrono::milliseconds>(latency_bound_).count();
    const std::int64_t reach = now_ms - clock.offset_ms + bound_ms;
    return stamp > clock.newest && reach >= 0 && stamp <= static_cast<std::uint64_t>(reach);
}

ControlStampOrder::Verdict ControlStampOrder::judge(std::uint64_t stamp, Clock::time_point now,
                                                    std::int64_t now_ms) const {
    if (!newest_) {
        return Verdict::Newer;
    }
    const auto silence = now - newest_at_;
    const bool silent = silence >= new_sender_after_;
    if (stamp == *newest_) {
        return Verdict::Duplicate;
    }
    if (stamp < *newest_) {
        // A clock started after the newest was taken, once the sender that
        // sent it has been silent for the limit; or older stamps alone for
        // the limit (a new sender whose clock runs ahead of that).
        const auto since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(silence).count();
        if ((silent && stamp <= static_cast<std::uint64_t>(since_ms)) ||
            (late_since_ && now - *late_since_ >= new_sender_after_)) {
            return Verdict::NewSender;
        }
        return Verdict::Late;
    }
    if (fits(SenderClock{*newest_, offset_ms_}, stamp, now_ms)) {
        return Verdict::Newer;
    }
    // No message of the sender's comes from that far ahead, however late:
    // once it has been silent for the limit, a new clock.
    return silent ? Verdict::NewSender : Verdict::Ahead;
}

ControlStampOrder::Verdict ControlStampOrder::admit(std::uint64_t stamp, Clock::time_point now) {
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // Clamped so the offset fits: a stamp that large is no clock's anyway.
    const std::int64_t offset = now_ms - static_cast<std::int64_t>(std::min<std::uint64_t>(stamp, INT64_MAX / 2));
    // The replaced clock is forgotten once the new one has taken messages for the limit.
    if (replaced_ && newest_at_ - replaced_at_ >= new_sender_after_) {
        replaced_.reset();
    }
    const Verdict verdict = judge(stamp, now, now_ms);
    const auto take = [&](std::int64_t least_offset) {
        offset_ms_ = std::min(least_offset, offset);
        newest_ = stamp;
        newest_at_ = now;
        late_since_.reset();
    };
    if (verdict != Verdict::Newer && replaced_ && fits(*replaced_, stamp, now_ms)) {
        // The sender before the new clock goes on: its clock back, the new one dropped.
        take(replaced_->offset_ms);
        replaced_.reset();
        return Verdict::Resumed;
    }
    switch (verdict) {
    case Verdict::Newer:
        take(newest_ ? offset_ms_ : offset);
        break;
    case Verdict::NewSender:
        // A new clock that took nothing newer for the limit is not kept in
        // place of the one it replaced.
        if (!replaced_) {
            replaced_ = SenderClock{*newest_, offset_ms_};
        }
        replaced_at_ = now;
        take(offset);
        break;
    case Verdict::Late:
        if (!late_since_) {
            late_since_ = now;
        }
        break;
    case Verdict::Resumed:
    case Verdict::Duplicate:
    case Verdict::Ahead:
        break;
    }
    return verdict;
}

ControlStampGate::ControlStampGate(std::chrono::nanoseconds new_sender_after, std::chrono::nanoseconds latency_bound)
    : order_(new_sender_after, latency_bound), late_line_(std::make_unique<Kavo::LogRateLimit>()),
      duplicate_line_(std::make_unique<Kavo::LogRateLimit>()), new_sender_line_(std::make_unique<Kavo::LogRateLimit>()),
      resumed_line_(std::make_unique<Kavo::LogRateLimit>()), ahead_line_(std::make_unique<Kavo::LogRateLimit>()) {}

ControlStampGate::~ControlStampGate() = default;

bool ControlStampGate::pass(std::uint64_t stamp, const std::string& sender, ControlStampOrder::Clock::time_point now) {
    const std::uint64_t newest = order_.newest().value_or(0);
    const std::uint64_t kept = order_.kept_newest().value_or(0);
    const ControlStampOrder::Verdict verdict = order_.admit(stamp, now);
    if (verdict == ControlStampOrder::Verdict::Newer) {
        return true; // the stream of records itself: nothing to say, nothing to build
    }
    const std::string from = sender.empty() ? std::string("an unknown sender") : sender;
    const std::string stamped = "Control message from " + from + " stamped " + std::to_string(stamp) + " ms";
    switch (verdict) {
    case ControlStampOrder::Verdict::Newer:
        return true;
    case ControlStampOrder::Verdict::NewSender:
        ++new_senders_;
        log_limited(*new_sender_line_, Level::info, kStampTag,
                    stamped + " after one stamped " + std::to_string(newest) +
                        " ms and a silence of the no-control limit: a new sender's clock, taken (" +
                        std::to_string(new_senders_) + " so far)");
        return true;
    case ControlStampOrder::Verdict::Resumed:
        ++resumed_;
        log_limited(*resumed_line_, Level::info, kStampTag,
                    stamped + " goes on from one stamped " + std::to_string(kept) +
                        " ms, the clock a new one (newest " + std::to_string(newest) +
                        " ms) replaced: the sender is back, its clock taken back (" + std::to_string(resumed_) +
                        " so far)");
        return true;
    case ControlStampOrder::Verdict::Ahead:
        ++ahead_refused_;
        log_limited(*ahead_line_, Level::error, kStampTag,
                    stamped + " refused: further ahead of the newest taken (" + std::to_string(newest) +
                        " ms) than its sender's clock can be (" + std::to_string(ahead_refused_) + " so far)");
        return false;
    case ControlStampOrder::Verdict::Duplicate:
        ++duplicates_dropped_;
        log_limited(*duplicate_line_, Level::warning, kStampTag,
                    stamped + " repeats the newest taken: dropped (" + std::to_string(duplicates_dropped_) +
                        " so far)");
        return false;
    case ControlStampOrder::Verdict::Late:
        break;
    }
    ++late_dropped_;
    log_limited(*late_line_, Level::error, kStampTag,
                stamped + " arrived after one stamped " + std::to_string(newest) +
                    " ms: dropped, not to set the control unit back (" + std::to_string(late_dropped_) + " so far)");
    return false;
}

} // namespace tpx
