#include "vehicle/receiver/stamp_order.h"

#include "log.h"

#include "utils/log_rate_limit.h"

namespace tpx {

namespace {

constexpr const char* kStampTag = "tpx::vehicle::receiver";

} // namespace

ControlStampOrder::Verdict ControlStampOrder::admit(std::uint64_t stamp, Clock::time_point now) {
    Verdict verdict = Verdict::Newer;
    if (newest_ && stamp < *newest_) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - newest_at_).count();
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
    newest_ = stamp;
    newest_at_ = now;
    late_since_.reset();
    return verdict;
}

ControlStampGate::ControlStampGate(std::chrono::nanoseconds new_sender_after)
    : order_(new_sender_after), late_line_(std::make_unique<Kavo::LogRateLimit>()),
      new_sender_line_(std::make_unique<Kavo::LogRateLimit>()) {}

ControlStampGate::~ControlStampGate() = default;

bool ControlStampGate::pass(std::uint64_t stamp, ControlStampOrder::Clock::time_point now) {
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
