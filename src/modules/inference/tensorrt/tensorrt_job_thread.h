#pragma once
// The queue-and-thread shape that the network loader and the runner share:
// the render thread pushes jobs and swaps out finished results under short
// locks; the thread waits for jobs (at most 113 ms at a time, which bounds how
// long shutdown waits for an idle thread), takes all queued jobs and handles
// them in order. Destruction clears the running flag, signals and joins: the
// batch in progress finishes first and jobs still queued are dropped. The two
// locks ("NetworkLoadThreadSharedData::jobs" and "...::finishedJob") are never
// held together.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "utils/thread.h"

namespace Kavo {

template <typename Job, typename Result> class TensorRtJobThread {
public:
    // handle runs on the thread for each job; start once before the first.
    // name: the thread's name (a literal: it outlives the thread).
    TensorRtJobThread(const char* name, std::function<Result(Job&)> handle, std::function<void()> start = {})
        : handle_(std::move(handle)), thread_([this, name, start = std::move(start)] {
              set_thread_info(name, thread_role_other);
              if (start) {
                  start();
              }
              run();
          }) {}
    ~TensorRtJobThread() {
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            running_ = false;
        }
        jobsSignal_.notify_all();
        thread_.join();
    }
    TensorRtJobThread(const TensorRtJobThread&) = delete;
    TensorRtJobThread& operator=(const TensorRtJobThread&) = delete;

    void pushJob(Job job) {
        {
            std::lock_guard<std::mutex> lock(jobsMutex_);
            jobs_.push_back(std::move(job));
        }
        jobsSignal_.notify_one();
    }
    std::vector<Result> takeFinished() {
        std::vector<Result> out;
        std::lock_guard<std::mutex> lock(finishedMutex_);
        out.swap(finished_);
        return out;
    }

private:
    void run() {
        for (;;) {
            std::vector<Job> batch;
            {
                std::unique_lock<std::mutex> lock(jobsMutex_);
                if (running_ && jobs_.empty()) {
                    jobsSignal_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(113),
                                           [this] { return !running_ || !jobs_.empty(); });
                }
                if (!running_) {
                    return;
                }
                batch.swap(jobs_);
            }
            for (Job& job : batch) {
                Result result = handle_(job);
                std::lock_guard<std::mutex> lock(finishedMutex_);
                finished_.push_back(std::move(result));
            }
        }
    }

    std::function<Result(Job&)> handle_;
    bool running_ = true;  // under jobsMutex_
    std::mutex jobsMutex_; // "NetworkLoadThreadSharedData::jobs"
    std::condition_variable jobsSignal_;
    std::vector<Job> jobs_;
    std::mutex finishedMutex_; // "NetworkLoadThreadSharedData::finishedJob"
    std::vector<Result> finished_;
    std::thread thread_; // last: starts when everything above exists
};

} // namespace Kavo
