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
    // that went out. False counts this line as held back.
    bool allow(i64 nowNs, u64* held);
    // The same on the process clock.
    bool allow(u64* held);

private:
    const i64 interval_;
    std::atomic<i64> next_{std::numeric_limits<i64>::min()};
    std::atomic<u64> held_{0};
};

// " (12 similar lines suppressed)", or "" when none were.
std::string log_suppressed_note(u64 held);

} // namespace Kavo
