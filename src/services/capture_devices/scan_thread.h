#pragma once
// Kavo::OnRequestScanner: the thread of an on-request scan service (the
// device lists). The first request starts it (joining one that ended); serve
// looks for a request every 50 ms, runs one scan per request (a request that
// comes during a scan is absorbed by it) and pauses 300 ms after each, until
// the owner stops it. A thread that gives up (end) is started anew by the next
// request.
#include <atomic>
#include <functional>
#include <thread>

#include "utils/types.h"

namespace Kavo {

class OnRequestScanner {
public:
    using Run = std::function<void(OnRequestScanner& scanner)>;

    OnRequestScanner() = default;
    ~OnRequestScanner() { stop(); }
    OnRequestScanner(const OnRequestScanner&) = delete;
    OnRequestScanner& operator=(const OnRequestScanner&) = delete;

    // Starts the thread (named threadName, running run) unless it runs; then asks for a scan.
    void request(const char* threadName, Run run);
    // On the thread: scans on request until stopped or ended.
    void serve(const std::function<void()>& scan);
    // On the thread: gives up; the next request starts a new thread.
    void end() { running_ = false; }
    // Clears running and joins the thread (waits for at most one pause or scan).
    void stop();
    // Scans finished so far.
    i32 scans() const { return scans_.load(); }

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> requested_{false};
    std::atomic<i32> scans_{0};
    std::thread thread_;
};

} // namespace Kavo
