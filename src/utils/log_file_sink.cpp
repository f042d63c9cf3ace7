/*
 * Writes formatted log lines to the current day's file and turns to another file when the day ends
 * or the size cap is reached. Each line enters through sink_it_, which first compares the message
 * time with nextDay_ and then the expected size with maxBytes_. A new day goes through openDay,
 * which opens the file and prunes old dates; a full file goes through setPartAside, which renames
 * the parts and reopens. Both depend on day_, from which the part names are built, and on size_,
 * which must match the bytes in the open file.
 */
#include "utils/log_file_sink.h"

#include <spdlog/details/os.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "platform/fs.h"

namespace Kavo {

namespace {

constexpr size_t kDateLength = 10; // YYYY-MM-DD

// Checks the shape only: dashes at offsets 4 and 7, digits at the other eight. Month and day
// ranges are not checked.
bool is_date(const std::string& text, size_t at) {
    if (text.size() < at + kDateLength) {
        return false;
    }
    for (size_t i = 0; i < kDateLength; ++i) {
        const char c = text[at + i];
        if ((i == 4 || i == 7) ? c != '-' : (c < '0' || c > '9')) {
            return false;
        }
    }
    return true;
}

// The date of "<head>YYYY-MM-DD<ext>" or "<head>YYYY-MM-DD.<n><ext>"; empty
// for any other name.
std::string dated_part_date(const std::string& name, const std::string& head, const std::string& extension) {
    // The length test comes before the extension compare: it keeps name.size() - extension.size()
    // from wrapping below zero and stops the extension from overlapping the date.
    if (name.compare(0, head.size(), head) != 0 || !is_date(name, head.size()) ||
        name.size() < head.size() + kDateLength + extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return {};
    }
    const std::string middle =
        name.substr(head.size() + kDateLength, name.size() - head.size() - kDateLength - extension.size());
    // What is left between date and extension must be empty (the current file) or a dot with at
    // least one digit, such as ".2". A lone "." or ".old" marks a file that is not a log part, so
    // it is never deleted.
    if (!middle.empty() &&
        (middle.size() < 2 || middle[0] != '.' ||
         !std::all_of(middle.begin() + 1, middle.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
        return {};
    }
    return name.substr(head.size(), kDateLength);
}

} // namespace

LogFileSink::LogFileSink(std::string basePath, u64 maxBytes, i32 partsPerDay, u16 maxDays)
    : maxBytes_(maxBytes), partsPerDay_(std::max(partsPerDay, 1)), maxDays_(maxDays) {
    // The name is split before openDay, which needs stem_ and extension_ for the path and maxDays_
    // for the pruning.
    std::tie(stem_, extension_) = spdlog::details::file_helper::split_by_extension(basePath);
    openDay(std::chrono::system_clock::now());
}

std::string LogFileSink::filename() {
    // The lock is the one base_sink holds around sink_it_, so the name is not read while a
    // rollover changes it.
    std::lock_guard<std::mutex> lock(mutex_);
    return file_.filename();
}

std::string LogFileSink::dayFile(const std::tm& day, i32 part) const {
    char date[32];
    std::snprintf(date, sizeof date, "_%04d-%02d-%02d", day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
    return stem_ + date + (part > 0 ? "." + std::to_string(part) : std::string()) + extension_;
}

void LogFileSink::openDay(std::chrono::system_clock::time_point now) {
    day_ = spdlog::details::os::localtime(std::chrono::system_clock::to_time_t(now));
    // The end of the day is computed with mktime, not by adding 24 hours. It turns day 32 into the
    // first of the next month, and tm_isdst = -1 makes it work out daylight saving afresh, so a
    // day of 23 or 25 hours still ends at local midnight.
    std::tm midnight = day_;
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_mday += 1;
    midnight.tm_isdst = -1;
    nextDay_ = std::chrono::system_clock::from_time_t(std::mktime(&midnight));
    // Opened without truncation, so a restart on the same day appends; size_ then starts from what
    // the file already holds and the cap covers earlier runs too.
    openFile(dayFile(day_, 0), false);
    size_ = file_.size();
    deleteOldDays();
}

void LogFileSink::openFile(const std::string& path, bool truncate) {
    // Only a regular file (or a new one): the log's name comes from a
    // setting, and a pipe there would hold every line until something read
    // it. Looked at without blocking, then opened by name by the writer. Its
    // folder is made first, as the writer would make it.
    spdlog::details::os::create_dir(spdlog::details::os::dir_name(path));
    int fd = -1;
    const int error = platform::open_regular_file_for_writing(path.c_str(), true, &fd);
    if (error != 0) {
        throw spdlog::spdlog_ex(path + (error == platform::kNotRegularFile ? " is not a regular file (a device, "
                                                                             "pipe or socket)"
                                                                           : " cannot be opened"),
                                error);
    }
    ::close(fd);
    file_.open(path, truncate);
}

// current -> .1, .1 -> .2, ...; the oldest part beyond the day's count goes.
void LogFileSink::setPartAside() {
    // Closed before the renames, so buffered lines reach the file while it still has its old name.
    // With one part per day the removal below takes the current file itself, the rename then finds
    // nothing, and a new file is begun.
    file_.close();
    (void)platform::remove_file(dayFile(day_, partsPerDay_ - 1).c_str());
    // Runs from the oldest part down so that no rename lands on a part still to be moved. With 4
    // parts: .3 is removed, .2 becomes .3, .1 becomes .2, and the current file then becomes .1.
    for (i32 part = partsPerDay_ - 2; part > 0; --part) {
        (void)platform::rename_file(dayFile(day_, part).c_str(), dayFile(day_, part + 1).c_str());
    }
    // A file that cannot be set aside is written on rather than emptied.
    const bool setAside = platform::rename_file(dayFile(day_, 0).c_str(), dayFile(day_, 1).c_str()) == 0;
    openFile(dayFile(day_, 0), setAside);
    // After a failed rename the real size is kept, so the next line over the cap tries again.
    size_ = setAside ? 0 : file_.size();
}

void LogFileSink::deleteOldDays() {
    if (maxDays_ == 0) {
        return;
    }
    const size_t slash = stem_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : stem_.substr(0, slash + 1);
    const std::string head = (slash == std::string::npos ? stem_ : stem_.substr(slash + 1)) + "_";
    std::vector<platform::DirectoryEntry> entries;
    if (platform::list_directory(folder.c_str(), &entries) != 0) {
        return;
    }
    // A set, because the limit counts dates, not files: a day with four parts counts once.
    std::set<std::string> dates;
    for (const platform::DirectoryEntry& entry : entries) {
        if (!entry.is_directory) {
            const std::string date = dated_part_date(entry.name, head, extension_);
            if (!date.empty()) {
                dates.insert(date);
            }
        }
    }
    if (dates.size() <= maxDays_) {
        return;
    }
    // Dates sort as text; keep the newest maxDays_ of them.
    auto keptFrom = dates.end();
    // With 5 dates and maxDays_ 3, keptFrom points at the third date and the first two are old.
    // The early return above guarantees that there are enough dates to step back over.
    std::advance(keptFrom, -static_cast<std::ptrdiff_t>(maxDays_));
    const std::set<std::string> old(dates.begin(), keptFrom);
    for (const platform::DirectoryEntry& entry : entries) {
        if (!entry.is_directory && old.count(dated_part_date(entry.name, head, extension_)) != 0) {
            const std::string path = slash == std::string::npos ? entry.name : folder + entry.name;
            (void)platform::remove_file(path.c_str());
        }
    }
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    // Only a time at or past nextDay_ changes the file; if the clock steps back, lines stay in the
    // current one.
    if (msg.time >= nextDay_) {
        file_.close();
        openDay(msg.time);
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // An empty file takes a line of whatever length, so a line above the cap does not set aside an
    // empty part. With a cap of 100 and 90 bytes written, a 10-byte line still fits and an 11-byte
    // one starts a new file.
    if (size_ > 0 && size_ + formatted.size() > maxBytes_) {
        setPartAside();
    }
    file_.write(formatted);
    size_ += formatted.size();
}

void LogFileSink::flush_() {
    file_.flush();
}

} // namespace Kavo
