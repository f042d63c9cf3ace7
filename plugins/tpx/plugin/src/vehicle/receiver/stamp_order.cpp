#include "vehicle/receiver/stamp_order.h"

#include "log.h"

#include <algorithm>
#include <cstdint>

#include "utils/log_rate_limit.h"

namespace tpx {

namespace {

constexpr const char* kStampTag = "tpx::vehicle::receiver";

} // namespace

ControlStampOrder::Verdict ControlStampOrder::admit(std::uint64_t stamp, Clock::time_point now) {
    Verdict verdict = Verdict::Newer;
    const auto since = newest_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - newest_at_).count() : 0;
    const std::int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    if (newest_ && stamp > *newest_) {
        // The furthest the sender's clock can be now, in its milliseconds:
        // its clock as the fastest message taken showed it, plus the bound.
        const auto bound_ms = std::chrono::duration_cast<std::chrono::milliseconds>(latency_bound_).count();
        const std::int64_t reach = now_ms - offset_ms_ + bound_ms;
        if (reach < 0 || stamp > static_cast<std::uint64_t>(reach)) {
            if (ahead_since_ && now - *ahead_since_ >= new_sender_after_) {
                verdict = Verdict::NewSender;
            } else {
                if (!ahead_since_)
                    ahead_since_ = now;
                return Verdict::Ahead;
            }
        }
    } else if (newest_ && stamp < *newest_) {
        if (since >= 0 && stamp <= static_cast<std::uint64_t>(since)) {
            verdict = Verdict::NewSender;
        } else if (late_since_ && now - *late_since_ >= new_sender_after_) {
            verdict = Verdict::NewSender;
        } else {
            if (!late_since_)
                late_since_ = now;
            return Verdict::Late;
        }
    }
    // Clamped so the offset fits: a stamp that large is no clock's anyway.
    const std::int64_t offset = now_ms - static_cast<std::int64_t>(std::min<std::uint64_t>(stamp, INT64_MAX / 2));
    if (!newest_ || verdict == Verdict::NewSender || offset < offset_ms_) {
        offset_ms_ = offset;
    }
    newest_ = stamp;
    newest_at_ = now;
    late_since_.reset();
    ahead_since_.reset();
    return verdict;
}

ControlStampGate::ControlStampGate(std::chrono::nanoseconds new_sender_after, std::chrono::nanoseconds latency_bound)
    : order_(new_sender_after, latency_bound), late_line_(std::make_unique<Kavo::LogRateLimit>()),
      new_sender_line_(std::make_unique<Kavo::LogRateLimit>()), ahead_line_(std::make_unique<Kavo::LogRateLimit>()) {}

ControlStampGate::~ControlStampGate() = default;

bool ControlStampGate::pass(std::uint64_t stamp, const std::string& sender, ControlStampOrder::Clock::time_point now) {
    const std::uint64_t newest = order_.newest().value_or(0);
    switch (order_.admit(stamp, now)) {
    case ControlStampOrder::Verdict::Newer:
        return true;
    case ControlStampOrder::Verdict::NewSender:
        ++new_senders_;
        log_limited(*new_sender_line_, Level::info, kStampTag,
                    "Control message stamped " + std::to_string(stamp) + " ms after one stamped " +
                        std::to_string(newest) + " ms: a new sender's clock, taken (" + std::to_string(new_senders_) +
                        " so far)");
        return true;
    case ControlStampOrder::Verdict::Ahead:
        ++ahead_refused_;
        log_limited(*ahead_line_, Level::error, kStampTag,
                    "Control message from " + (sender.empty() ? std::string("an unknown sender") : sender) +
                        " stamped " + std::to_string(stamp) + " ms refused: further ahead of the newest taken (" +
                        std::to_string(newest) + " ms) than its sender's clock can be (" +
                        std::to_string(ahead_refused_) + " so far)");
        return false;
    case ControlStampOrder::Verdict::Late:
        break;
    }
    ++late_dropped_;
    log_limited(*late_line_, Level::error, kStampTag,
                "Control message stamped " + std::to_string(stamp) + " ms arrived after one stamped " +
                    std::to_string(newest) + " ms: dropped, not to set the control unit back (" +
                    std::to_string(late_dropped_) + " so far)");
    return false;
}

} // namespace tpx
