#include "utils/log_rate_limit.h"

#include "utils/chrono.h"

namespace Kavo {

bool LogRateLimit::allow(i64 nowNs, u64* held) {
    i64 next = next_.load(std::memory_order_relaxed);
    // Of several threads due at once, one writes the line.
    if (nowNs < next || !next_.compare_exchange_strong(next, nowNs + interval_, std::memory_order_relaxed)) {
        held_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    *held = held_.exchange(0, std::memory_order_relaxed);
    return true;
}

bool LogRateLimit::allow(u64* held) {
    return allow(static_cast<i64>(clock_nanos_since_start()), held);
}

std::string log_suppressed_note(u64 held) {
    if (held == 0) {
        return {};
    }
    return " (" + std::to_string(held) + (held == 1 ? " similar line suppressed)" : " similar lines suppressed)");
}

} // namespace Kavo
