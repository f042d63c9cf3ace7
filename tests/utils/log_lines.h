#pragma once
// Every line the program logs while an instance lives, from every thread (the
// logger's console hook), for tests that check messages. All levels are kept,
// of the tags `filters` lets through (the program's defaults unless given).
// The logger folds a line repeating the one before it within a few seconds;
// the first line an instance sees is never folded. written() counts the
// folded repeats too: every line the log file got.
#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace Kavo::test {

class LogLines final : public LogConsole {
public:
    explicit LogLines(std::vector<LogFilter> filters = log_default_filters()) {
        LogSettings settings;
        settings.level = 0;
        settings.filters = std::move(filters);
        static const bool initialised = [&settings] {
            log_init(&settings, "test");
            return true;
        }();
        (void)initialised;
        log_update_settings(&settings);
        log_force_new_console_entry(); // a line repeating one before this instance still counts
        log_set_console(this);
    }
    ~LogLines() override { log_clear_console(); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    void addEntry(const char* text, const char*, i32) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
        repeats_.push_back(1);
    }
    void setNewestEntryCount(i32 count) override {
        std::lock_guard lock(mutex_);
        if (!repeats_.empty()) {
            repeats_.back() = count;
        }
    }

    // Lines holding needle.
    int count(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& line : lines_) {
            n += line.find(needle) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // Lines holding needle, each folded repeat of one counted.
    int written(const std::string& needle) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            n += lines_[i].find(needle) != std::string::npos ? repeats_[i] : 0;
        }
        return n;
    }
    bool has(const std::string& needle) const { return count(needle) > 0; }
    size_t size() const {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Forgets the lines so far; the next line is never folded into one before.
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        repeats_.clear();
        log_force_new_console_entry();
    }
    std::string all() const {
        std::string out;
        for (const std::string& line : lines()) {
            out += line + "\n";
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> repeats_; // per line: 1 and the repeats folded into it
};

} // namespace Kavo::test
