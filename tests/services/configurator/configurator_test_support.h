#pragma once
// Shared pieces of the configurator server and client tests: waiting for a
// condition with a bound, and the log lines the configurator wrote.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utils/log.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

// Polls the condition every 5 ms; false after the bound.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Collects the log lines of every thread while it is installed. The logger
// folds a line repeating the one before into that entry: count() counts
// entries, times() every time a line was logged.
class LogLines : public LogConsole {
public:
    LogLines() {
        static bool initialised = [] {
            const std::string home = make_process_temp_folder("configurator_test_log");
            ::setenv("XDG_DATA_HOME", home.c_str(), 1);
            LogSettings settings;
            log_init(&settings, "configurator_test");
            return true;
        }();
        (void)initialised;
        LogSettings settings;
        settings.level = 0;
        log_update_settings(&settings);
        log_set_console(this);
    }
    ~LogLines() override { log_clear_console(); }

    void addEntry(const char* text, const char* /*time*/, i32 /*kind*/) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
        repeats_.push_back(1);
    }
    // The newest entry has now been logged `count` times in a row.
    void setNewestEntryCount(i32 count) override {
        std::lock_guard lock(mutex_);
        if (!repeats_.empty()) {
            repeats_.back() = count;
        }
    }

    i32 count(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        i32 n = 0;
        for (const std::string& line : lines_) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    i32 times(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        i32 n = 0;
        for (size_t i = 0; i < lines_.size(); ++i) {
            n += lines_[i].find(needle) != std::string::npos ? repeats_[i] : 0;
        }
        return n;
    }
    std::string all() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const std::string& line : lines_) {
            out += line + "\n";
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<i32> repeats_; // per entry of lines_: times logged in a row
};

} // namespace Kavo::test
