#pragma once
// Kavo::RetryBackoff: when to try a failing operation again (a save on a
// full disk): the first retry `first` seconds after the failure, each later
// one after twice the previous wait, never more than `longest` apart. The
// caller passes the time (seconds on any monotonic clock), so tests can
// drive it. Not synchronised: one owner thread.

#include <algorithm>

#include "utils/types.h"

namespace Kavo {

class RetryBackoff {
public:
    RetryBackoff(r64 first, r64 longest) : first_(first), longest_(longest) {}

    // True while nothing failed, or once the wait after the last failure is over.
    bool due(r64 now) const { return failures_ == 0 || now >= retryAt_; }

    // Records a failure at `now`. True for the first failure of a run, the
    // one worth telling the operator about.
    bool failed(r64 now) {
        wait_ = failures_ == 0 ? first_ : std::min(wait_ * 2.0, longest_);
        retryAt_ = now + wait_;
        return ++failures_ == 1;
    }

    // Records a success; returns how many failures it ended (0: none).
    i32 succeeded() {
        const i32 ended = failures_;
        failures_ = 0;
        return ended;
    }

    // Seconds between the last failure and the next try.
    r64 wait() const { return wait_; }

private:
    r64 first_;
    r64 longest_;
    r64 wait_ = 0.0;
    r64 retryAt_ = 0.0;
    i32 failures_ = 0;
};

} // namespace Kavo
