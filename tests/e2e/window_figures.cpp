#include "e2e/window_figures.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

#include "kavo_zirodava/stamp/frame_stamp.h"

namespace Kavo::e2e {

PlayerLosses last_player_losses(const std::string& log) {
    PlayerLosses l;
    const size_t at = log.rfind("Player losses: ");
    if (at == std::string::npos) {
        return l;
    }
    unsigned long long v[9] = {};
    std::sscanf(
        log.c_str() + at,
        "Player losses: %llu frames never arrived, %llu unrepaired, %llu trimmed, %llu datagrams over the "
        "receive queue, %llu frame gaps, %llu dropped at the decoder, %llu skipped by the decoder to catch "
        "up, %llu decode errors, %llu pictures held back",
        &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
    l.neverArrived = v[0];
    l.unrepaired = v[1];
    l.trimmed = v[2];
    l.queueOverflows = v[3];
    l.gaps = v[4];
    l.decoderDropped = v[5];
    l.skipped = v[6];
    l.decodeErrors = v[7];
    l.heldBack = v[8];
    return l;
}

namespace {

// A record that showed a source frame newer than every one shown before it.
struct NewPicture {
    size_t index = 0; // in the records
    u32 counter = 0;
    u64 renderNanos = 0;
};

std::vector<NewPicture> new_pictures(const std::vector<ProbeRecord>& records) {
    std::vector<NewPicture> out;
    for (size_t i = 0; i < records.size(); ++i) {
        const ProbeRecord& r = records[i];
        if (r.valid && (out.empty() || r.stamp.counter > out.back().counter)) {
            out.push_back({i, r.stamp.counter, r.renderNanos});
        }
    }
    return out;
}

// When source frame `counter` was due on the player's output: its capture
// time (the source's frame period on from the nearest frame shown) plus the
// median latency. False when fewer than two frames were shown.
struct DueClock {
    bool known = false;
    double periodNanos = 0.0;
    double anchorCapture = 0.0;
    u32 anchorCounter = 0;
    double latencyNanos = 0.0;

    double due(u32 counter) const {
        return anchorCapture +
               (static_cast<double>(counter) - static_cast<double>(anchorCounter)) * periodNanos +
               latencyNanos;
    }
};

DueClock due_clock(const std::vector<ProbeRecord>& records, u32 first, double medianLatencyMs) {
    const ProbeRecord* lowest = nullptr;
    const ProbeRecord* highest = nullptr;
    const ProbeRecord* nearest = nullptr;
    std::vector<double> latencies;
    for (const ProbeRecord& r : records) {
        if (!r.valid) {
            continue;
        }
        if (lowest == nullptr || r.stamp.counter < lowest->stamp.counter) {
            lowest = &r;
        }
        if (highest == nullptr || r.stamp.counter > highest->stamp.counter) {
            highest = &r;
        }
        const auto distance = [first](u32 c) {
            return c > first ? c - first : first - c;
        };
        if (nearest == nullptr || distance(r.stamp.counter) < distance(nearest->stamp.counter)) {
            nearest = &r;
        }
        if (r.renderNanos >= r.stamp.captureNanos) {
            latencies.push_back(static_cast<double>(r.renderNanos - r.stamp.captureNanos));
        }
    }
    DueClock clock;
    if (lowest == nullptr || highest->stamp.counter == lowest->stamp.counter ||
        highest->stamp.captureNanos <= lowest->stamp.captureNanos) {
        return clock;
    }
    clock.known = true;
    clock.periodNanos = static_cast<double>(highest->stamp.captureNanos - lowest->stamp.captureNanos) /
                        static_cast<double>(highest->stamp.counter - lowest->stamp.counter);
    clock.anchorCapture = static_cast<double>(nearest->stamp.captureNanos);
    clock.anchorCounter = nearest->stamp.counter;
    if (medianLatencyMs > 0.0) {
        clock.latencyNanos = medianLatencyMs * 1e6;
    } else if (!latencies.empty()) {
        std::nth_element(latencies.begin(),
                         latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() / 2),
                         latencies.end());
        clock.latencyNanos = latencies[latencies.size() / 2];
    }
    return clock;
}

// The pictures the player's decoders handed over in records (from, to]:
// the rises of its running count, which starts again from nothing when the
// player does; and of them those passed over, beyond the one picture each
// render could show: the pictures handed over between two renders less one.
struct Decoded {
    u64 total = 0;
    u64 passedOver = 0;
};
Decoded decoded_between(const std::vector<ProbeRecord>& records, size_t from, size_t to) {
    Decoded d;
    u64 last = records[from].decoded;
    for (size_t i = from + 1; i <= to; ++i) {
        const u64 now = records[i].decoded;
        if (now == 0) {
            continue; // not counted on this record
        }
        const u64 rise = now >= last ? now - last : now;
        d.total += rise;
        d.passedOver += rise > 1 ? rise - 1 : 0;
        last = now;
    }
    return d;
}

} // namespace

WindowFigures window_figures(const std::vector<ProbeRecord>& records, u32 first, u32 end, u64 readAtNanos) {
    WindowFigures w;
    w.first = first;
    w.end = end;
    // Each counter's first showing.
    std::map<u32, u64> firstShown;
    std::vector<ProbeRecord> inWindow;
    for (const ProbeRecord& r : records) {
        if (!r.valid || r.stamp.counter < first || r.stamp.counter >= end) {
            continue;
        }
        inWindow.push_back(r);
        firstShown.emplace(r.stamp.counter, r.renderNanos);
    }
    w.shown = firstShown.size();
    u32 previous = first;
    bool any = false;
    for (const auto& [counter, nanos] : firstShown) {
        const u32 dark = counter - (any ? previous + 1 : first);
        w.longestDarkFrames = std::max(w.longestDarkFrames, dark);
        previous = counter;
        any = true;
    }
    w.longestDarkFrames = std::max(w.longestDarkFrames, any ? end - previous - 1 : end - first);
    w.latency = summarize_stamps(inWindow);

    // In time: between the new pictures of the window, in render order, and
    // from the window's start up to the first of them and from the last of
    // them up to the window's end.
    const std::vector<NewPicture> pictures = new_pictures(records);
    const NewPicture* before = nullptr;
    const NewPicture* after = nullptr;
    std::vector<const NewPicture*> within;
    for (const NewPicture& p : pictures) {
        if (p.counter < first) {
            before = &p;
        } else if (p.counter < end) {
            within.push_back(&p);
        } else if (after == nullptr) {
            after = &p;
        }
    }
    const DueClock clock = due_clock(records, first, w.latency.medianMs);
    double startAt = clock.known ? clock.due(first) : -1.0;
    if (before != nullptr) {
        startAt = std::max(startAt, static_cast<double>(before->renderNanos));
    }
    double endAt = clock.known ? clock.due(end) : std::numeric_limits<double>::infinity();
    if (after != nullptr) {
        endAt = std::min(endAt, static_cast<double>(after->renderNanos));
    } else if (!records.empty() || readAtNanos != 0) {
        // Nothing known past the log's reading: a player that rendered
        // nothing after its last new picture was dark up to then.
        const double known = std::max(records.empty() ? 0.0 : static_cast<double>(records.back().renderNanos),
                                      static_cast<double>(readAtNanos));
        endAt = std::min(endAt, known);
    }
    std::vector<double> marks;
    if (startAt >= 0.0) {
        marks.push_back(startAt);
    }
    for (const NewPicture* p : within) {
        marks.push_back(static_cast<double>(p->renderNanos));
    }
    if (endAt != std::numeric_limits<double>::infinity()) {
        marks.push_back(endAt);
    }
    for (size_t i = 1; i < marks.size(); ++i) {
        w.longestDarkS = std::max(w.longestDarkS, (marks[i] - marks[i - 1]) / 1e9);
    }

    // Decoded but never shown: the pictures handed over from the window's
    // first new picture on, against its frames shown. The count at a render
    // holds that render's own picture: from the first of the window's to
    // the first after it the window's pictures are as many (one off at each
    // end, swapped), and up to its last one more. Of them, those a newer
    // picture replaced before a render came are passed over (a render loop
    // too slow for every picture); the rest came with a render to show
    // them, and were lost.
    if (!within.empty()) {
        const size_t from = within.front()->index;
        const size_t to = after != nullptr ? after->index : within.back()->index;
        const bool counted = records[from].decoded != 0 && records[to].decoded != 0;
        const Decoded d = decoded_between(records, from, to);
        const u64 decoded = d.total + (after != nullptr ? 0 : 1);
        if (counted && decoded > w.shown) {
            const u64 unshown = std::min<u64>(decoded - w.shown, (end - first) - w.shown);
            w.decodedUnshown = std::min(unshown, d.passedOver);
            w.decodedLost = unshown - w.decodedUnshown;
        }
    }
    return w;
}

u64 frames_put_out(const std::vector<ProbeRecord>& streamerRecords, u32 first, u32 end) {
    std::vector<u32> counters;
    for (const ProbeRecord& r : streamerRecords) {
        if (r.valid && r.stamp.counter >= first && r.stamp.counter < end) {
            counters.push_back(r.stamp.counter);
        }
    }
    std::sort(counters.begin(), counters.end());
    return static_cast<u64>(std::unique(counters.begin(), counters.end()) - counters.begin());
}

bool output_scaled_down(const std::string& streamerLog, size_t from, size_t to, i32 width, i32 height) {
    for (size_t at = streamerLog.find("Output (", from); at != std::string::npos && at < to;
         at = streamerLog.find("Output (", at + 1)) {
        int w = 0;
        int h = 0;
        if (std::sscanf(streamerLog.c_str() + at, "Output (%dx%d", &w, &h) == 2 && (w < width || h < height)) {
            return true;
        }
    }
    return false;
}

std::string costs_nothing_fault(const WindowFigures& w) {
    std::string fault;
    if (w.broughtShare() < kBroughtFloor) {
        char line[160];
        std::snprintf(line, sizeof(line), "%.1f %% of the frames put out brought to the player, under %.0f %%",
                      w.broughtShare() * 100.0, kBroughtFloor * 100.0);
        fault = line;
    }
    if (w.outputScaledDown) {
        fault += std::string(fault.empty() ? "" : "; ") +
                 "the streamer's output went below the stream's size (a quality mode that skips frames)";
    }
    return fault;
}

WindowFigures judged_window_figures(const std::string& probeLog, u32 first, u32 end, SourceGrids& grids) {
    const u64 readAt = stamp_clock_nanos();
    const std::vector<ProbeRecord> records = read_probe_log(probeLog);
    WindowFigures w = window_figures(records, first, end, readAt);
    judge_pictures(records, grids, &w);
    return w;
}

void judge_pictures(const std::vector<ProbeRecord>& records, SourceGrids& grids, WindowFigures* w) {
    OffPictures off = split_off_pictures(pictures_off_their_frames(records, w->first, w->end, grids));
    w->damaged = std::move(off.damaged);
    w->coarse = std::move(off.coarse);
    w->damagedText = off_pictures_text(w->damaged, "damaged", grids);
    w->coarseText = off_pictures_text(w->coarse, "coarse", grids);
}

bool start_point_at_low_rate(const std::string& streamerLog, size_t from, size_t to) {
    const std::string head = ", bitrate factor ";
    bool havePrevious = false;
    double previousFactor = 1.0;
    unsigned long long previousPoints = 0;
    for (size_t at = streamerLog.find(head); at != std::string::npos && at < to;
         at = streamerLog.find(head, at + 1)) {
        double factor = 0.0;
        double roundTrip = 0.0;
        unsigned long long points = 0;
        if (std::sscanf(streamerLog.c_str() + at,
                        ", bitrate factor %lf, round trip %lf ms, %llu start points", &factor, &roundTrip,
                        &points) != 3) {
            continue;
        }
        if (at >= from && havePrevious && points > previousPoints &&
            std::min(factor, previousFactor) < kRegulatedDownFactor) {
            return true;
        }
        havePrevious = true;
        previousFactor = factor;
        previousPoints = points;
    }
    return false;
}

std::string off_pictures_fault(const WindowFigures& w, bool rateMayFall) {
    std::string fault;
    if (!w.damaged.empty()) {
        fault = w.damagedText;
    }
    if (!w.coarse.empty() && !(rateMayFall && w.startPointAtLowRate)) {
        fault +=
            (fault.empty() ? "" : "\n") + w.coarseText +
            (rateMayFall ? " (no start point at a regulated-down rate while the window's frames went out)"
                         : " (in a window whose condition costs the stream's rate nothing)");
    }
    return fault;
}

std::string WindowFigures::text() const {
    char line[900];
    // A count of the window's reports; a player started again counts from nothing.
    const auto during = [](u64 before, u64 after) {
        return static_cast<unsigned long long>(after >= before ? after - before : after);
    };
    std::snprintf(
        line, sizeof(line),
        "%llu of %u source frames shown (%.1f %%; %llu more decoded and passed over, %llu decoded and lost "
        "before a render; %llu put out by the streamer), longest dark %u frames / %.2f s, latency median %.1f ms "
        "p99 %.1f ms, %llu frames given up, %llu datagrams dropped by the rules, %zu damaged and %zu coarse "
        "pictures; the player's reports about the window: %llu frames never arrived, %llu skipped by the decoder "
        "to catch up, %llu dropped at the decoder, %llu pictures held back",
        static_cast<unsigned long long>(shown), end - first, shownShare() * 100.0,
        static_cast<unsigned long long>(decodedUnshown), static_cast<unsigned long long>(decodedLost),
        static_cast<unsigned long long>(sent), longestDarkFrames, longestDarkS, latency.medianMs, latency.p99Ms,
        static_cast<unsigned long long>(givenUp()), static_cast<unsigned long long>(droppedByRules), damaged.size(),
        coarse.size(), during(lossesBefore.neverArrived, lossesAfter.neverArrived),
        during(lossesBefore.skipped, lossesAfter.skipped),
        during(lossesBefore.decoderDropped, lossesAfter.decoderDropped),
        during(lossesBefore.heldBack, lossesAfter.heldBack));
    return line;
}

} // namespace Kavo::e2e
