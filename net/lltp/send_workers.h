#pragma once
// The "LLTP Send Worker" pool of a sending network manager: a fixed number of
// named threads taking jobs from one first-in first-out queue, with a count of
// queued jobs and a wait until nothing is queued or running.

#include "utils/types.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace net::lltp {

// Logical processors minus two, at least 1 and at most 8.
u32 send_worker_count(u32 logical_processors);

class SendWorkers {
public:
    explicit SendWorkers(u32 threads);
    // Waits until idle, then closes the queue and joins the workers.
    ~SendWorkers();
    SendWorkers(const SendWorkers&) = delete;
    SendWorkers& operator=(const SendWorkers&) = delete;

    void queue(std::function<void()> job);
    // Jobs queued and not yet taken by a worker.
    std::size_t queued_count() const;
    void wait_idle();
    u32 thread_count() const { return static_cast<u32>(threads_.size()); }

private:
    void run();

    mutable std::mutex mutex_; // guards jobs_, running_ and closed_; work_ and idle_ wait on it
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    u32 running_ = 0;
    bool closed_ = false;
    std::vector<std::thread> threads_;
};

} // namespace net::lltp
