#pragma once
// Bounded multi-producer multi-consumer queue used between the network
// threads. Producers that must not lose data wait for room (push); receive
// loops and interrupts never wait and drop when full (try_push). Closing wakes
// every waiter: producers fail at once, consumers drain what is left and then
// learn that the queue is closed.
//
// The elements live in a ring that grows (doubling) to the most ever waiting
// and is then reused: a queue in steady use allocates nothing per element.
// A push listener, when set, hears of every item taken in (after the lock):
// a reader that waits elsewhere than on the queue learns of it so.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace net {

enum class QueueError { Full, Closed };
enum class PopError { Empty, TimedOut, Closed };

// "sending on a full channel" / "sending on a closed channel"
inline const char* queue_error_text(QueueError error) {
    return error == QueueError::Full ? "sending on a full channel" : "sending on a closed channel";
}

namespace detail {

// First-in first-out storage in a ring of slots; not thread-safe.
template <typename T> class Ring {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    void push_back(T&& item) {
        if (count_ == slots_.size()) {
            grow();
        }
        std::size_t at = head_ + count_;
        if (at >= slots_.size()) {
            at -= slots_.size();
        }
        slots_[at].emplace(std::move(item));
        ++count_;
    }
    T& front() { return *slots_[head_]; }
    void pop_front() {
        slots_[head_].reset(); // nothing of a taken element lingers in its slot
        if (++head_ == slots_.size()) {
            head_ = 0;
        }
        --count_;
    }

private:
    void grow() {
        std::vector<std::optional<T>> larger(slots_.empty() ? 8 : slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) {
            std::optional<T>& slot = slots_[(head_ + i) % slots_.size()];
            larger[i].emplace(std::move(*slot));
        }
        slots_.swap(larger);
        head_ = 0;
    }

    std::vector<std::optional<T>> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

} // namespace detail

template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
    BoundedQueue(const BoundedQueue&) = delete;
    BoundedQueue& operator=(const BoundedQueue&) = delete;

    // Set once, before the queue is shared.
    void set_push_listener(void (*listener)(void*), void* context) {
        listener_ = listener;
        listener_context_ = context;
    }

    // Offers without waiting; returns the reason when the item was not taken.
    std::optional<QueueError> try_push(T item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return QueueError::Closed;
            }
            if (items_.size() >= capacity_) {
                return QueueError::Full;
            }
            items_.push_back(std::move(item));
        }
        not_empty_.notify_one();
        pushed();
        return std::nullopt;
    }

    // Waits for room; false when the queue is closed.
    bool push(T item) {
        {
            std::unique_lock lock(mutex_);
            ++full_waiters_;
            not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
            --full_waiters_;
            if (closed_) {
                return false;
            }
            items_.push_back(std::move(item));
        }
        not_empty_.notify_one();
        pushed();
        return true;
    }

    // Waits for room at most timeout; false when full after it or closed.
    template <typename Rep, typename Period>
    bool push_for(T item, std::chrono::duration<Rep, Period> timeout) {
        {
            std::unique_lock lock(mutex_);
            ++full_waiters_;
            const bool room =
                not_full_.wait_for(lock, timeout, [&] { return closed_ || items_.size() < capacity_; });
            --full_waiters_;
            if (!room || closed_) {
                return false;
            }
            items_.push_back(std::move(item));
        }
        not_empty_.notify_one();
        pushed();
        return true;
    }

    std::optional<T> try_pop(PopError* error = nullptr) {
        std::unique_lock lock(mutex_);
        if (items_.empty()) {
            if (error) {
                *error = closed_ ? PopError::Closed : PopError::Empty;
            }
            return std::nullopt;
        }
        return take(lock);
    }

    // Hands the next item, if any, to `take(T&)` under the lock, which moves
    // from it (one move from the queue to where the reader wants it);
    // false without calling it when the queue is empty.
    template <typename Take> bool try_take(Take&& take, PopError* error = nullptr) {
        std::unique_lock lock(mutex_);
        if (items_.empty()) {
            if (error) {
                *error = closed_ ? PopError::Closed : PopError::Empty;
            }
            return false;
        }
        take(items_.front());
        items_.pop_front();
        made_room(lock);
        return true;
    }

    // Waits at most timeout for the next item.
    template <typename Rep, typename Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout, PopError* error = nullptr) {
        std::unique_lock lock(mutex_);
        // Waiting reads the clock: not when an item is there already (a
        // reader of a stream takes most of its items so).
        if (items_.empty() && !closed_ &&
            !not_empty_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) {
            if (error) {
                *error = PopError::TimedOut;
            }
            return std::nullopt;
        }
        if (items_.empty()) {
            if (error) {
                *error = PopError::Closed;
            }
            return std::nullopt;
        }
        return take(lock);
    }

    // Waits without limit; nothing once the queue is closed and drained.
    std::optional<T> pop(PopError* error = nullptr) {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) {
            if (error) {
                *error = PopError::Closed;
            }
            return std::nullopt;
        }
        return take(lock);
    }

    // Waits without limit for the first item, then takes it and up to
    // `max` - 1 more that are waiting, under one lock. Appends them to `out`;
    // false once the queue is closed and drained.
    bool pop_batch(std::vector<T>& out, std::size_t max) {
        std::unique_lock lock(mutex_);
        not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) {
            return false;
        }
        for (std::size_t i = 0; i < max && !items_.empty(); ++i) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
        const bool waiting = full_waiters_ > 0;
        lock.unlock();
        if (waiting) {
            not_full_.notify_all();
        }
        return true;
    }

    // Offers every item of `items` without waiting, under one lock; those
    // that do not fit stay in `items` (moved-from ones are removed). Returns
    // the number taken and, when not all were, the reason.
    std::size_t try_push_batch(std::vector<T>& items, std::optional<QueueError>* error) {
        std::size_t taken = 0;
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                *error = QueueError::Closed;
            } else {
                taken = std::min(items.size(), capacity_ - std::min(capacity_, items_.size()));
                for (std::size_t i = 0; i < taken; ++i) {
                    items_.push_back(std::move(items[i]));
                }
                if (taken < items.size()) {
                    *error = QueueError::Full;
                }
            }
        }
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken == 1) {
            not_empty_.notify_one();
        } else if (taken > 1) {
            not_empty_.notify_all();
        }
        if (taken > 0) {
            pushed();
        }
        return taken;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        not_empty_.notify_all();
        not_full_.notify_all();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }
    std::size_t capacity() const { return capacity_; }

private:
    void pushed() const {
        if (listener_ != nullptr) {
            listener_(listener_context_);
        }
    }
    std::optional<T> take(std::unique_lock<std::mutex>& lock) {
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        made_room(lock);
        return item;
    }
    // After a take: wakes a producer waiting for room, if one waits (the
    // receive loops never wait, so a stream's reader signals nobody).
    void made_room(std::unique_lock<std::mutex>& lock) {
        const bool waiting = full_waiters_ > 0;
        lock.unlock();
        if (waiting) {
            not_full_.notify_one();
        }
    }

    const std::size_t capacity_;
    // Guards items_, full_waiters_ and closed_; not_empty_ and not_full_ wait on it.
    mutable std::mutex mutex_;
    std::condition_variable not_empty_;
    std::condition_variable not_full_;
    detail::Ring<T> items_;
    std::size_t full_waiters_ = 0; // producers waiting for room, under mutex_
    bool closed_ = false;
    void (*listener_)(void*) = nullptr;
    void* listener_context_ = nullptr;
};

} // namespace net
