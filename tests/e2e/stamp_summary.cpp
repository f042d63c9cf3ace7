#include "e2e/stamp_summary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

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

std::vector<ProbeRecord> read_probe_log(const std::string& path) {
    std::vector<ProbeRecord> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        ProbeRecord r;
        if (parse_probe_record(line, &r)) {
            records.push_back(r);
        }
    }
    return records;
}

} // namespace Kavo::e2e
