#pragma once
// Kavo::RetryTimer: how long since the last automatic attempt, on a clock the
// owner chooses (the process clock in the program, a hand-driven one in
// tests). Owned by one thread.

#include <functional>

#include "utils/chrono.h"
#include "utils/types.h"

namespace Kavo {

using AudioClock = std::function<r64()>;

inline AudioClock process_audio_clock() {
    return [] { return time_now_seconds(); };
}

class RetryTimer {
public:
    explicit RetryTimer(AudioClock clock) : clock_(std::move(clock)), start_(clock_()) {}
    void restart() { start_ = clock_(); }
    r64 elapsedSeconds() const { return clock_() - start_; }

private:
    AudioClock clock_;
    r64 start_;
};

} // namespace Kavo
