/*
 * Gives the rate limit its current time from clock_nanos_since_start().
 */
#include "utils/log_rate_limit.h"

#include "utils/chrono.h"

namespace Kavo {

bool LogRateLimit::allow(u64* held) {
    return allow(static_cast<i64>(clock_nanos_since_start()), held);
}

} // namespace Kavo
