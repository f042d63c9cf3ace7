#pragma once
// The log file: a new file each day at 00:00 local time, "<stem>_YYYY-MM-DD<ext>"
// beside the configured name, appended to across starts; a day's file that
// reaches the size cap is renamed "<stem>_YYYY-MM-DD.1<ext>" (older parts
// move on to .2, .3 ...; the oldest beyond the day's part count is deleted)
// and a fresh file begins, so a flood of lines costs bounded disk. At most
// `maxDays` dates keep files (0: no limit); older dates go, all their parts
// with them. Used by the logger core (log.cpp) only.

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <mutex>
#include <string>

#include "utils/types.h"

namespace Kavo {

// How many files a day keeps: the current one and three older parts (the
// size at which one is set aside is LogSettings::max_file_bytes, 64 MiB).
inline constexpr i32 kLogFilePartsPerDay = 4;

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws spdlog::spdlog_ex when the day's file cannot be opened.
    LogFileSink(std::string basePath, u64 maxBytes, i32 partsPerDay, u16 maxDays);
    // The file written to now.
    std::string filename();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    std::string dayFile(const std::tm& day, i32 part) const;
    void openDay(std::chrono::system_clock::time_point now);
    void openFile(const std::string& path, bool truncate);
    void setPartAside();
    void deleteOldDays();

    std::string stem_;
    std::string extension_;
    u64 maxBytes_;
    i32 partsPerDay_;
    u16 maxDays_;
    std::tm day_{};
    std::chrono::system_clock::time_point nextDay_{};
    spdlog::details::file_helper file_;
    u64 size_ = 0;
};

} // namespace Kavo
