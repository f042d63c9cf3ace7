#pragma once
// What a run of probe records says: how many frames showed a valid stamp,
// whether counters ever went back, how many source frames never showed, and
// the latency from capture to render (or to the reference chain's appsink).

#include <string>
#include <vector>

#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo::e2e {

struct StampSummary {
    u64 records = 0;       // rendered frames
    u64 valid = 0;         // with a valid stamp
    u64 distinct = 0;      // distinct counters among the valid ones
    u64 backwards = 0;     // valid stamps whose counter is below the one before
    u64 missing = 0;       // counters between the first and last seen that never showed
    u32 firstCounter = 0;
    u32 lastCounter = 0;
    double medianMs = 0.0; // latency of each counter's first showing
    double p99Ms = 0.0;
    double maxMs = 0.0;

    double validFraction() const { return records == 0 ? 0.0 : static_cast<double>(valid) / records; }
    // Source frames seen among those sent between the first and last seen.
    double shownFraction() const {
        const u64 span = distinct + missing;
        return span == 0 ? 0.0 : static_cast<double>(distinct) / span;
    }
    std::string text() const;
};

// Records whose render time is at or after fromNanos (0: all).
StampSummary summarize_stamps(const std::vector<ProbeRecord>& records, u64 fromNanos = 0);

// The records of a probe log file, in file order; lines of other forms are skipped.
std::vector<ProbeRecord> read_probe_log(const std::string& path);

} // namespace Kavo::e2e
