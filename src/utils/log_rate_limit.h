#pragma once
// Rate limit of a log line that outside input can repeat at will (one per
// bad datagram, frame or request): the line goes out at most once per
// interval, and the next one that goes out says how many were held back.
//
//   static Kavo::LogRateLimit limit;
//   u64 held = 0;
//   if (limit.allow(&held)) {
//       KAVO_TAG_LOG(2, kTag, "Bad frame %u%s", n, Kavo::log_suppressed_note(held).c_str());
//   }
//
// One limit per message (a static at the call site, or a member of the
// object the input belongs to). Any thread; lock-free.

#include <atomic>
#include <chrono>
#include <limits>
#include <string>

#include "utils/types.h"

namespace Kavo {

class LogRateLimit {
public:
    static constexpr i64 kDefaultIntervalNs = 1'000'000'000;

    explicit LogRateLimit(i64 intervalNs = kDefaultIntervalNs) : interval_(intervalNs) {}

    // True when the line may go out at nowNs (any monotonic nanoseconds);
    // *held then receives the number of lines held back since the last one
    // that went out. False counts this line as held back. Inline, so a
    // plug-in library can use it without kavo_utils.
    bool allow(i64 nowNs, u64* held) {
        i64 next = next_.load(std::memory_order_relaxed);
        // Of several threads due at once, one writes the line.
        if (nowNs < next || !next_.compare_exchange_strong(next, nowNs + interval_, std::memory_order_relaxed)) {
            held_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        *held = held_.exchange(0, std::memory_order_relaxed);
        return true;
    }
    // The same on the monotonic clock.
    bool allow(u64* held) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return allow(static_cast<i64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()), held);
    }

private:
    const i64 interval_;
    std::atomic<i64> next_{std::numeric_limits<i64>::min()};
    std::atomic<u64> held_{0};
};

// " (12 similar lines suppressed)", or "" when none were.
inline std::string log_suppressed_note(u64 held) {
    if (held == 0) {
        return {};
    }
    return " (" + std::to_string(held) + (held == 1 ? " similar line suppressed)" : " similar lines suppressed)");
}

} // namespace Kavo
