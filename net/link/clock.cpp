#include "net/link/clock.h"

#include "utils/chrono.h"

namespace net::clock {

// The engine's process clock, so that times crossing the flat interface
// share one origin.
std::int64_t nanos_since_start() {
    return static_cast<std::int64_t>(Kavo::clock_nanos_since_start());
}

double secs_since_start() {
    return Kavo::clock_secs_since_start();
}

} // namespace net::clock
