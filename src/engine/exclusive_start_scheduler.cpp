/*
 * Grants one start slot at a time to sources identified by uuid. A request only records or
 * refreshes a candidate and reports whether its id is the holder; the slot changes hands in update
 * alone, so a new source gets true at the earliest after the next update. Both read the same
 * clock, which makes request ages and hold times comparable. On an empty handle, requests are
 * refused and updates do nothing.
 */
#include "engine/exclusive_start_scheduler.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "utils/chrono.h"

namespace Kavo {

namespace {

struct Candidate {
    Uuid id;
    r64 durationSeconds = 0.0;
    i32 priority = 0;
    r64 lastRequestSeconds = 0.0;
};

} // namespace

struct ExclusiveStartScheduler::Impl {
    Clock clock;
    std::vector<Candidate> waiting;
    Uuid holder;
    r64 grantedSeconds = 0.0;
    r64 holdSeconds = 0.0;

    r64 now() const { return clock ? clock() : time_now_seconds(); }
};

ExclusiveStartScheduler ExclusiveStartScheduler::New::create(Clock clock) {
    ExclusiveStartScheduler scheduler;
    scheduler.impl_.reset(new (std::nothrow) Impl());
    if (scheduler.impl_) {
        scheduler.impl_->clock = std::move(clock);
    }
    return scheduler;
}

ExclusiveStartScheduler::ExclusiveStartScheduler() = default;
ExclusiveStartScheduler::~ExclusiveStartScheduler() = default;
ExclusiveStartScheduler::ExclusiveStartScheduler(ExclusiveStartScheduler&& other) noexcept = default;
ExclusiveStartScheduler& ExclusiveStartScheduler::operator=(ExclusiveStartScheduler&& other) noexcept {
    if (this != &other) {
        impl_.reset();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void ExclusiveStartScheduler::reset() {
    impl_.reset();
}

bool ExclusiveStartScheduler::request(Uuid& id, r64 durationSeconds, i32 priority) {
    if (!impl_) {
        return false;
    }
    if (id.isNil()) {
        id = generate_uuid();
    }
    // The holder has already left the waiting list, and returning here keeps it from being queued
    // again. Its duration stays as it was when granted.
    if (!impl_->holder.isNil() && id == impl_->holder) {
        return true;
    }
    const r64 now = impl_->now();
    for (Candidate& c : impl_->waiting) {
        if (c.id == id) {
            // Refreshing in place keeps the candidate's position, which decides between equal
            // priorities.
            c.durationSeconds = durationSeconds;
            c.priority = priority;
            c.lastRequestSeconds = now;
            return false;
        }
    }
    impl_->waiting.push_back(Candidate{id, durationSeconds, priority, now});
    return false;
}

void ExclusiveStartScheduler::update() {
    if (!impl_) {
        return;
    }
    Impl& s = *impl_;
    const r64 now = s.now();
    // The comparison is strict: a slot granted at 10.0 for 2.0 seconds is still held at 12.0 and
    // is freed by the first update after that. The same update can then grant it again.
    if (!s.holder.isNil() && s.holdSeconds < now - s.grantedSeconds) {
        s.holder = Uuid::nil();
    }
    // A candidate that stopped asking (deleted, disabled, started some other
    // way) would otherwise be granted the slot and block every other source
    // for its whole duration without ever starting.
    std::erase_if(s.waiting, [now](const Candidate& c) {
        return now - c.lastRequestSeconds > kCandidateTimeoutSeconds;
    });
    if (s.holder.isNil() && !s.waiting.empty()) {
        // Highest priority wins; among equals the earliest request.
        auto best = s.waiting.begin();
        for (auto it = s.waiting.begin(); it != s.waiting.end(); ++it) {
            // Strictly greater, so the earlier entry stays ahead on a tie: priorities 1, 3, 3 pick
            // the second entry.
            if (it->priority > best->priority) {
                best = it;
            }
        }
        // The fields are copied before the erase, which invalidates best.
        s.holder = best->id;
        s.grantedSeconds = now;
        s.holdSeconds = best->durationSeconds;
        s.waiting.erase(best);
    }
}

Uuid ExclusiveStartScheduler::holder() const {
    return impl_ ? impl_->holder : Uuid::nil();
}

i32 ExclusiveStartScheduler::waitingCount() const {
    return impl_ ? static_cast<i32>(impl_->waiting.size()) : 0;
}

} // namespace Kavo
