#include "e2e/stamp_summary.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

namespace Kavo::e2e {

namespace {

double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0.0;
    }
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5));
    return sorted[index];
}

} // namespace

StampSummary summarize_stamps(const std::vector<ProbeRecord>& records, u64 fromNanos) {
    StampSummary s;
    std::set<u32> seen;
    std::vector<double> latencies;
    bool haveLast = false;
    u32 last = 0;
    for (const ProbeRecord& r : records) {
        if (r.renderNanos < fromNanos) {
            continue;
        }
        s.records += 1;
        if (!r.valid) {
            continue;
        }
        s.valid += 1;
        if (haveLast && r.stamp.counter < last) {
            s.backwards += 1;
        }
        haveLast = true;
        last = r.stamp.counter;
        if (seen.insert(r.stamp.counter).second && r.renderNanos >= r.stamp.captureNanos) {
            latencies.push_back(static_cast<double>(r.renderNanos - r.stamp.captureNanos) / 1e6);
        }
    }
    s.distinct = seen.size();
    if (!seen.empty()) {
        s.firstCounter = *seen.begin();
        s.lastCounter = *seen.rbegin();
        s.missing = static_cast<u64>(s.lastCounter - s.firstCounter) + 1 - s.distinct;
    }
    std::sort(latencies.begin(), latencies.end());
    s.medianMs = percentile(latencies, 0.5);
    s.p99Ms = percentile(latencies, 0.99);
    s.maxMs = latencies.empty() ? 0.0 : latencies.back();
    return s;
}

std::string StampSummary::text() const {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "%llu frames, %llu with a valid stamp (%.1f %%), counters %u..%u: %llu shown, %llu missing "
                  "(%.2f %% shown), %llu backwards; latency median %.1f ms, p99 %.1f ms, max %.1f ms",
                  static_cast<unsigned long long>(records), static_cast<unsigned long long>(valid),
                  validFraction() * 100.0, firstCounter, lastCounter, static_cast<unsigned long long>(distinct),
                  static_cast<unsigned long long>(missing), shownFraction() * 100.0,
                  static_cast<unsigned long long>(backwards), medianMs, p99Ms, maxMs);
    return line;
}

namespace {

// A probe log only grows while its run lasts, and the tests read it again
// every few milliseconds while they wait for a picture: the records of each
// file's complete lines are kept, and a read parses only what was written
// since. A file that shrank, is another file now (device, inode) or whose
// bytes before the kept end changed is read again from its start.
struct ParsedProbeLog {
    dev_t device = 0;
    ino_t inode = 0;
    std::streamoff parsed = 0; // bytes of complete lines parsed
    std::string lastBytes;     // the bytes just before `parsed`
    std::vector<ProbeRecord> records;
};

std::mutex& parsed_logs_mutex() {
    static std::mutex guard; // guards parsed_logs()
    return guard;
}

std::map<std::string, ParsedProbeLog>& parsed_logs() {
    static std::map<std::string, ParsedProbeLog> logs;
    return logs;
}

void parse_probe_lines(std::string_view text, std::vector<ProbeRecord>* records) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        ProbeRecord r;
        if (parse_probe_record(line, &r)) {
            records->push_back(std::move(r));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

} // namespace

std::vector<ProbeRecord> read_probe_log(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    struct stat st {};
    if (!in || ::stat(path.c_str(), &st) != 0) {
        return {};
    }
    std::lock_guard lock(parsed_logs_mutex());
    ParsedProbeLog& log = parsed_logs()[path];
    bool same = log.device == st.st_dev && log.inode == st.st_ino && st.st_size >= log.parsed;
    if (same && !log.lastBytes.empty()) {
        std::string before(log.lastBytes.size(), '\0');
        in.seekg(log.parsed - static_cast<std::streamoff>(before.size()));
        same = static_cast<bool>(in.read(before.data(), static_cast<std::streamsize>(before.size()))) &&
               before == log.lastBytes;
    }
    if (!same) {
        log = ParsedProbeLog{};
        log.device = st.st_dev;
        log.inode = st.st_ino;
    }
    in.clear();
    in.seekg(log.parsed);
    const std::string fresh{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Complete lines are kept; a line still being written is parsed for this
    // read only, as a whole read of the file would.
    const std::size_t complete = fresh.rfind('\n') == std::string::npos ? 0 : fresh.rfind('\n') + 1;
    parse_probe_lines(std::string_view(fresh).substr(0, complete), &log.records);
    if (complete > 0) {
        log.parsed += static_cast<std::streamoff>(complete);
        const std::size_t keep = std::min<std::size_t>(complete, 64);
        log.lastBytes = fresh.substr(complete - keep, keep);
    }
    std::vector<ProbeRecord> records = log.records;
    parse_probe_lines(std::string_view(fresh).substr(complete), &records);
    return records;
}

} // namespace Kavo::e2e
