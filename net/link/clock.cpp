#include "net/link/clock.h"

#include <chrono>

namespace net::clock {

namespace {
const std::chrono::steady_clock::time_point& start_instant() {
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}
// Fix the start instant at load time so that the first caller sees small values.
[[maybe_unused]] const auto& g_start = start_instant();
} // namespace

std::int64_t nanos_since_start() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                start_instant())
        .count();
}

double secs_since_start() {
    return static_cast<double>(nanos_since_start()) / 1e9;
}

} // namespace net::clock
