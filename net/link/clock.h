#pragma once
// Process clock of the network side: monotonic nanoseconds since a start
// instant fixed on first use. All last-receive times, keep-alive throttles and
// statistics times of the link layer are in these units.

#include <cstdint>

namespace net::clock {
std::int64_t nanos_since_start();
double secs_since_start();
} // namespace net::clock
