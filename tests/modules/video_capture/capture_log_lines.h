#pragma once
// Records every log line of every thread while installed (the logger's
// console hook), for tests of captures and their helpers.
#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace Kavo::test {

// Every log line of every thread while installed.
class CameraLogLines : public LogConsole {
public:
    CameraLogLines() {
        LogSettings settings;
        settings.level = 0;
        static const bool initialised = [&] {
            log_init(&settings, "camera_capture_test");
            return true;
        }();
        (void)initialised;
        log_update_settings(&settings);
        log_force_new_console_entry();
        log_set_console(this);
    }
    ~CameraLogLines() override { log_clear_console(); }
    void addEntry(const char* text, const char*, i32) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
    }
    void setNewestEntryCount(i32) override {}
    // Lines that hold needle.
    int count(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    bool has(const std::string& needle) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace Kavo::test
