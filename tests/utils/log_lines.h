#pragma once
// Every line the program logs while an instance lives (the log console
// hook), for tests that check messages: counts of lines holding a text.
#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace Kavo::test {

class LogLines final : public LogConsole {
public:
    LogLines() {
        static const bool initialised = [] {
            LogSettings settings;
            log_init(&settings, "test");
            return true;
        }();
        (void)initialised;
        log_set_console(this);
    }
    ~LogLines() override { log_clear_console(); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    void addEntry(const char* text, const char*, i32) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }
    void setNewestEntryCount(i32) override {}

    int count(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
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
};

} // namespace Kavo::test
