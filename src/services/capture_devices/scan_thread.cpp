/*
 * Runs an owner's scan on a background thread, steered by two atomic flags: running_ keeps the
 * loop alive and requested_ asks for one scan.
 */
#include "services/capture_devices/scan_thread.h"

#include <string>

#include "utils/chrono.h"
#include "utils/thread.h"

namespace Kavo {

void OnRequestScanner::request(const char* threadName, Run run) {
    if (!running_) {
        // A thread that ended by itself is still joinable, and assigning to a joinable std::thread
        // would terminate the program.
        if (thread_.joinable()) {
            thread_.join();
        }
        running_ = true;
        thread_ = std::thread([this, name = std::string(threadName), run = std::move(run)] {
            set_thread_info(name.c_str(), thread_role_other);
            run(*this);
        });
    }
    requested_ = true;
}

void OnRequestScanner::serve(const std::function<void()>& scan) {
    while (running_) {
        if (!requested_) {
            time_sleep_ms(50);
            continue;
        }
        scan();
        requested_ = false;
        ++scans_;
        time_sleep_ms(300);
    }
}

void OnRequestScanner::stop() {
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace Kavo
