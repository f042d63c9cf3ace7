#include "net/lltp/send_workers.h"

#include "net/lltp/thread_names.h"

#include <algorithm>

namespace net::lltp {

u32 send_worker_count(u32 logical_processors) {
    if (logical_processors <= 2) {
        return 1;
    }
    return std::min<u32>(8, logical_processors - 2);
}

SendWorkers::SendWorkers(u32 threads) {
    threads = std::max<u32>(1, threads);
    for (u32 i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { run(); });
    }
}

SendWorkers::~SendWorkers() {
    wait_idle();
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) {
        t.join();
    }
}

void SendWorkers::queue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    work_.notify_one();
}

std::size_t SendWorkers::queued_count() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void SendWorkers::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return jobs_.empty() && running_ == 0; });
}

void SendWorkers::run() {
    link::name_current_thread(kThreadLltpSendWorker);
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) {
            return; // closed
        }
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        ++running_;
        lock.unlock();
        job();
        job = nullptr; // release the job's buffers before reporting idle
        lock.lock();
        --running_;
        if (jobs_.empty() && running_ == 0) {
            idle_.notify_all();
        }
    }
}

} // namespace net::lltp
