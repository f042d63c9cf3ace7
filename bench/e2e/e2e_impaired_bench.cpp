// The main job on a real impaired network beside the two chains a user
// would otherwise take (a bench program, run by hand, as root): one stamped
// source feeds, at the same time and over the same impaired link
// (tests/e2e/impaired_network.h: two network namespaces, a veth pair, loss
// by iptables, jitter, duplicates and bursts by the NFQUEUE verdict engine,
// blackouts),
//   1. ours: the streamer and the player as scripts/run.sh starts them (the
//      shipped loopback projects, addresses moved to the link's);
//   2. the bare RTP chain of the latency bench (x264 zerolatency, RTP over
//      UDP, no repair);
//   3. the same coded stream over SRT (srtsink into srtsrc, 120 ms latency:
//      retransmission within its window).
// Per condition (clean, 1 %, 5 %, 10 %, 20 % random loss, bursts, +-10 ms
// jitter, a 2 s blackout) it prints for each: the share of the window's
// source frames shown, the longest time without a new picture, the latency
// median and p99 (capture to the player's GPU finish, or to the chain's
// appsink), and for the blackout the time and the source frames from its end
// to the first new picture.
//
//   e2e_impaired_bench [--seconds 20] [--width 640] [--height 360] [--fps 30] [--kbps 4000]
//                      [--only NAME[,NAME...]] [--no-chains] [--fec-amount F] [--program PATH] [--keep-logs]
// --fec-amount replaces the shipped streamer project's repair share (what a
// setting would cost and win); --program runs another build's program.
// Condition names: clean, loss1, loss5, loss10, loss20, bursts, jitter, blackout.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "e2e/impaired_pair.h"
#include "e2e/reference_chain.h"
#include "e2e/stamped_feed.h"

namespace {

using namespace Kavo;
using namespace Kavo::e2e;

struct Options {
    int seconds = 20;
    i32 width = 640;
    i32 height = 360;
    i32 fps = 30;
    i32 kbps = 4000;
    std::set<std::string> only;
    bool chains = true;
    bool keepLogs = false;
    double fecAmount = -1.0; // < 0: the shipped project's
};

struct Condition {
    const char* name;
    Impairment impairment;
};

std::vector<Condition> conditions() {
    std::vector<Condition> list;
    list.push_back({"clean", Impairment{}});
    for (double p : {0.01, 0.05, 0.10, 0.20}) {
        Impairment i;
        i.loss = p;
        static const char* names[] = {"loss1", "loss5", "loss10", "loss20"};
        list.push_back({names[list.size() - 1], i});
    }
    Impairment bursts;
    // 2.5 % lost in bursts of 5 datagrams on average: a burst starts with
    // probability b where b * 5 / (1 + b * 5) = 0.025.
    bursts.burstStart = 0.025 / (5.0 * 0.975);
    bursts.burstMean = 5;
    list.push_back({"bursts", bursts});
    Impairment jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 10;
    list.push_back({"jitter", jitter});
    Impairment blackout;
    blackout.blackout = true;
    list.push_back({"blackout", blackout});
    return list;
}

// The first valid picture of a source frame pushed at or after `counter`: its render time, or 0.
u64 first_shown_at_or_after(const std::vector<ProbeRecord>& records, u32 counter, u32* shownCounter) {
    for (const ProbeRecord& r : records) {
        if (r.valid && r.stamp.counter >= counter) {
            *shownCounter = r.stamp.counter;
            return r.renderNanos;
        }
    }
    return 0;
}

struct Row {
    std::string condition;
    std::string side;
    WindowFigures figures;
    double recoveryS = -1.0;    // blackout only
    long recoveryFrames = -1;   // blackout only
};

void print_row(const Row& r) {
    std::printf("%-9s %-6s shown %5.1f %%  longest dark %5.2f s (%3u frames)  latency median %6.1f ms  p99 %6.1f ms",
                r.condition.c_str(), r.side.c_str(), r.figures.shownShare() * 100.0, r.figures.longestDarkS,
                r.figures.longestDarkFrames, r.figures.latency.medianMs, r.figures.latency.p99Ms);
    if (r.recoveryS >= 0.0) {
        std::printf("  back %.2f s (%ld frames) after the blackout", r.recoveryS, r.recoveryFrames);
    }
    std::printf("\n");
    std::fflush(stdout);
}

int run(const Options& o) {
    const std::string home =
        (std::filesystem::temp_directory_path() / ("kavo_impaired_bench_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    LoopbackVariant variant;
    variant.width = o.width;
    variant.height = o.height;
    variant.fps = o.fps;
    variant.bitrate = static_cast<i64>(o.kbps) * 1000;
    if (o.fecAmount >= 0.0) {
        variant.fecAmount = static_cast<float>(o.fecAmount);
    }
    std::string why;
    std::unique_ptr<ImpairedPair> pair = ImpairedPair::start(home, variant, &why);
    if (!pair) {
        std::fprintf(stderr, "ours: %s\n", why.c_str());
        return 1;
    }
    ImpairedNetwork& net = pair->network();
    std::unique_ptr<ReferenceChain> chains[2];
    const char* chainNames[2] = {"rtp", "srt"};
    if (o.chains) {
        for (int c = 0; c < 2; ++c) {
            ReferenceChainOptions co;
            co.width = o.width;
            co.height = o.height;
            co.fps = o.fps;
            co.bitrateKbps = o.kbps;
            co.keyframeInterval = o.fps; // the streamer refreshes once a second
            co.sourcePipeline = StampedSource::reader_pipeline(home + "/source.sock", o.width, o.height, o.fps);
            co.transport = c == 0 ? ReferenceChainOptions::Transport::Rtp : ReferenceChainOptions::Transport::Srt;
            co.srtLatencyMs = 120;
            co.receiverAddress = ImpairedNetwork::kPlayerAddress;
            co.inNamespace = [&net](bool receiver, const std::function<void()>& step) {
                net.inNamespace(receiver ? ImpairedNetwork::Side::Player : ImpairedNetwork::Side::Streamer, step);
            };
            chains[c] = ReferenceChain::create(co, &why);
            if (!chains[c]) {
                std::fprintf(stderr, "%s chain: %s\n", chainNames[c], why.c_str());
                return 1;
            }
            std::printf("%s chain:\n  %s\n  %s\n", chainNames[c], chains[c]->senderPipeline().c_str(),
                        chains[c]->receiverPipeline().c_str());
        }
    }
    // Every side shows pictures before the first condition.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto anyValid = [](const std::vector<ProbeRecord>& records) {
        return std::any_of(records.begin(), records.end(), [](const ProbeRecord& r) { return r.valid; });
    };
    while (std::chrono::steady_clock::now() < bound &&
           (o.chains && (!anyValid(chains[0]->records()) || !anyValid(chains[1]->records())))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%dx%d at %d fps, %d kbit/s, %d s per condition; source frames counted by their stamps\n",
                o.width, o.height, o.fps, o.kbps, o.seconds);

    const u32 frames = static_cast<u32>(o.seconds * o.fps);
    std::vector<Row> rows;
    for (const Condition& c : conditions()) {
        if (!o.only.empty() && o.only.count(c.name) == 0) {
            continue;
        }
        // A clean second between conditions: the next one starts from a settled stream.
        pair->measure(Impairment{}, static_cast<u32>(o.fps), &why);
        why.clear();
        const bool blackout = c.impairment.blackout;
        const u32 windowFrames = blackout ? static_cast<u32>(2 * o.fps) : frames;
        const u32 first = pair->source().feed().nextCounter();
        WindowFigures ours = pair->measure(c.impairment, windowFrames, &why);
        if (!why.empty()) {
            std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
            return 1;
        }
        u32 end = ours.end;
        if (blackout) {
            // The blackout ended at frame `end`: the window goes on 2 s clean
            // after it, and the time back counts from its end.
            const u64 endedAt = ours.cleanAgainNanos;
            pair->measure(Impairment{}, static_cast<u32>(2 * o.fps), &why);
            const u32 after = ours.cleanAgainCounter;
            end = pair->source().feed().nextCounter();
            auto recovery = [&](const std::vector<ProbeRecord>& records, Row& row) {
                u32 shown = 0;
                const u64 at = first_shown_at_or_after(records, after, &shown);
                if (at != 0) {
                    row.recoveryS = at > endedAt ? static_cast<double>(at - endedAt) / 1e9 : 0.0;
                    row.recoveryFrames = static_cast<long>(shown) - static_cast<long>(after);
                }
            };
            Row row{c.name, "ours", window_figures(pair->records(), first, end)};
            recovery(pair->records(), row);
            rows.push_back(row);
            print_row(row);
            for (int k = 0; o.chains && k < 2; ++k) {
                Row chainRow{c.name, chainNames[k], window_figures(chains[k]->records(), first, end)};
                recovery(chains[k]->records(), chainRow);
                rows.push_back(chainRow);
                print_row(chainRow);
            }
            continue;
        }
        Row row{c.name, "ours", ours};
        rows.push_back(row);
        print_row(row);
        std::printf("          ours:  %llu frames given up by the player's reassembly, %llu datagrams dropped by the "
                    "rules\n",
                    static_cast<unsigned long long>(ours.givenUp()),
                    static_cast<unsigned long long>(ours.droppedByRules));
        for (int k = 0; o.chains && k < 2; ++k) {
            Row chainRow{c.name, chainNames[k], window_figures(chains[k]->records(), first, end)};
            rows.push_back(chainRow);
            print_row(chainRow);
        }
    }
    std::printf("\n| condition | ours: shown, longest dark, median / p99 | RTP chain | SRT chain (120 ms) |\n"
                "|---|---|---|---|\n");
    for (size_t i = 0; i < rows.size();) {
        std::printf("| %s |", rows[i].condition.c_str());
        const std::string condition = rows[i].condition;
        for (; i < rows.size() && rows[i].condition == condition; ++i) {
            const Row& r = rows[i];
            std::printf(" %.1f %%, %.2f s, %.0f / %.0f ms", r.figures.shownShare() * 100.0, r.figures.longestDarkS,
                        r.figures.latency.medianMs, r.figures.latency.p99Ms);
            if (r.recoveryS >= 0.0) {
                std::printf(", back after %.2f s", r.recoveryS);
            }
            std::printf(" |");
        }
        std::printf("\n");
    }
    chains[0].reset();
    chains[1].reset();
    if (!pair->stop(&why)) {
        std::fprintf(stderr, "ours: %s (logs in %s)\n", why.c_str(), home.c_str());
    }
    pair.reset();
    if (o.keepLogs) {
        std::printf("logs kept in %s\n", home.c_str());
    } else {
        std::filesystem::remove_all(home);
    }
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: e2e_impaired_bench [--seconds N] [--width W] [--height H] [--fps F] [--kbps K] "
                         "[--only NAME,...] [--no-chains] [--fec-amount F] [--program PATH] [--keep-logs]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--no-chains") {
            o.chains = false;
            continue;
        }
        if (a == "--keep-logs") {
            o.keepLogs = true;
            continue;
        }
        if (i + 1 >= argc) {
            return usage();
        }
        if (a == "--program") {
            test::Program::programPath() = argv[++i];
            continue;
        }
        if (a == "--fec-amount") {
            o.fecAmount = std::atof(argv[++i]);
            continue;
        }
        if (a == "--only") {
            std::stringstream names(argv[++i]);
            for (std::string name; std::getline(names, name, ',');) {
                o.only.insert(name);
            }
            continue;
        }
        const int v = std::atoi(argv[++i]);
        if (v <= 0) {
            return usage();
        }
        if (a == "--seconds") {
            o.seconds = v;
        } else if (a == "--width") {
            o.width = v;
        } else if (a == "--height") {
            o.height = v;
        } else if (a == "--fps") {
            o.fps = v;
        } else if (a == "--kbps") {
            o.kbps = v;
        } else {
            return usage();
        }
    }
    std::string why;
    if (!gstreamer_ready({"x264enc", "avdec_h264", "shmsink", "shmsrc", "srtsrc", "srtsink"}, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    return run(o);
}
