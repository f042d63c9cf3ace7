#pragma once
// Collects the engine log lines written while it lives (the GUI console
// hook), for tests that check what was logged. Lines repeated in a row are
// folded by the logger (log_force_new_console_entry() keeps the next one); the
// first line a collector sees is never folded.

#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace Kavo {

class TestLogLines : public LogConsole {
public:
    explicit TestLogLines(const char* appTag = "kavo_test") {
        static const bool initialised = [appTag] {
            LogSettings settings;
            settings.level = 0;
            log_init(&settings, appTag);
            return true;
        }();
        (void)initialised;
        log_set_console(this);
        log_force_new_console_entry(); // a line repeating one before this collector still counts
    }
    ~TestLogLines() override { log_clear_console(); }
    TestLogLines(const TestLogLines&) = delete;
    TestLogLines& operator=(const TestLogLines&) = delete;

    void addEntry(const char* text, const char*, i32) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
    }
    void setNewestEntryCount(i32) override {}

    // Lines holding needle.
    int count(const std::string& needle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int found = 0;
        for (const std::string& line : lines_) {
            found += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return found;
    }
    bool has(const std::string& needle) const { return count(needle) > 0; }
    size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_.size();
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace Kavo
