#pragma once
// Kavo::Timer: monotonic stopwatch on the process clock (Kavo::time_now_seconds).
// One r64 start time in seconds. Not synchronised: one owner thread.

#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/types.h"

namespace Kavo {

class Timer {
public:
    Timer() : start_(time_now_seconds()) {}
    explicit Timer(r64 startSeconds) : start_(startSeconds) {}

    void start() { start_ = time_now_seconds(); }

    r64 elapsedSeconds() const { return time_now_seconds() - start_; }
    r64 elapsedMillis() const { return (time_now_seconds() - start_) * 1000.0; }
    i64 elapsedNanos() const { return KAVO_CAST(i64, (time_now_seconds() - start_) * 1e9); }

    // The lap variants restart at the same instant they measured to, so no
    // interval is lost between reading and restarting.
    r64 lapSeconds() {
        const r64 now = time_now_seconds();
        const r64 elapsed = now - start_;
        start_ = now;
        return elapsed;
    }
    r64 lapMillis() { return lapSeconds() * 1000.0; }
    i64 lapNanos() {
        const r64 now = time_now_seconds();
        const r64 elapsed = now - start_;
        start_ = now;
        return KAVO_CAST(i64, elapsed * 1e9);
    }

    r64 startSeconds() const { return start_; }
    void setStartSeconds(r64 seconds) { start_ = seconds; }

private:
    r64 start_;
};

} // namespace Kavo
