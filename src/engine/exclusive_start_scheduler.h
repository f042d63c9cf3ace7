#pragma once
// Kavo::ExclusiveStartScheduler: lets capture sources that must not start at
// the same moment (several GStreamer cameras on one bus) start one at a time.
//
// A source asks with `request` on each of its updates while its start is
// pending and starts only once it gets true. Once per frame `update` frees the
// slot when the holder's duration has run out and hands it to the waiting
// candidate with the highest priority. A waiting candidate that has not asked
// for kCandidateTimeoutSeconds is dropped, so a source that went away (deleted,
// disabled, started otherwise) never takes the slot from those still waiting.
// The holder keeps the slot for its full duration whether or not it asks again.
//
// Thread: render thread only. No locks.

#include <functional>
#include <memory>

#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class ExclusiveStartScheduler {
public:
    // Seconds on a monotonic clock (the process clock unless a test injects one).
    using Clock = std::function<r64()>;

    // A waiting candidate is dropped when its last request is this old.
    static constexpr r64 kCandidateTimeoutSeconds = 1.0;

    struct New {
        // Empty handle when allocation fails. A null clock means the process clock.
        static ExclusiveStartScheduler create(Clock clock = nullptr);
    };

    ExclusiveStartScheduler();
    ~ExclusiveStartScheduler();
    ExclusiveStartScheduler(ExclusiveStartScheduler&& other) noexcept;
    ExclusiveStartScheduler& operator=(ExclusiveStartScheduler&& other) noexcept;
    ExclusiveStartScheduler(const ExclusiveStartScheduler&) = delete;
    ExclusiveStartScheduler& operator=(const ExclusiveStartScheduler&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    void reset();

    // True when `id` holds the slot now. A nil id is replaced by a fresh one,
    // which the caller keeps for its later requests. A waiting caller's duration
    // (seconds) and priority (higher goes first) are replaced by the new ones.
    bool request(Uuid& id, r64 durationSeconds, i32 priority);

    // Once per frame: expire the holder, drop silent candidates, grant the slot.
    void update();

    // --- Inspection ---
    Uuid holder() const; // nil when nobody holds the slot
    i32 waitingCount() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
