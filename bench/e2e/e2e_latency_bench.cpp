// Glass-to-glass latency (a bench program, run by hand): one stamped source
// (1280x720, 60 fps by default, appsrc into shmsink) feeds, at the same time,
//   1. the reference chain: shmsrc ! x264enc tune=zerolatency (ultrafast,
//      4 Mbit/s) ! rtph264pay ! udpsink into udpsrc ! rtph264depay !
//      avdec_h264 ! appsink on 127.0.0.1, timed when a frame reaches the
//      appsink;
//   2. ours: a headless streamer (loopback_streamer.qproj at these settings)
//      reading the same shmsink, sending over LLTP through a counting relay
//      to a headless player (loopback_player.qproj), whose stamp probe times
//      each shown frame when the GPU has finished drawing it.
// Both run side by side, through the same hand-off, for --seconds (30) after
// both have shown a first picture and settled for a second. For each it
// prints the median and 99th percentile from capture to appsink or render,
// the share of source frames shown, the time to the first picture and the
// mean bitrate on the wire, and the differences (goal: ours within one frame
// of the chain's, which stops at decode); for ours also the CPU seconds each
// program had used when the player's first picture was seen.
//
//   e2e_latency_bench [--seconds 30] [--width 1280] [--height 720] [--fps 60] [--kbps 4000] [--chain-only]
//                     [--program PATH] [--keep-logs]
// --program runs another build's program (A/B in one session); --keep-logs
// keeps the run's folder (both programs' logs, for a start-up timeline).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "e2e/loopback_projects.h"
#include "e2e/reference_chain.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_source.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/stamp/stamp_probe.h"
#include "net/relay/lossy_relay.h"
#include "utils/temp_folder.h"

namespace {

using namespace Kavo;
using namespace Kavo::e2e;

struct Options {
    int seconds = 30;
    i32 width = 1280;
    i32 height = 720;
    i32 fps = 60;
    i32 kbps = 4000;
    bool chainOnly = false;
    bool keepLogs = false;
};

// After both show a picture, a second to settle before the window opens.
constexpr u64 kSettleNanos = 1000000000ull;
// Longest wait for a first picture.
constexpr double kFirstPictureBoundSeconds = 90.0;

// What one side did within the measured window.
struct SideFigures {
    StampSummary latency;        // records rendered within the window
    double shown = 0.0;          // source frames of the window shown at least once
    double firstPictureS = -1.0; // from the source's start; < 0: none
    double meanMbit = 0.0;       // on the wire during the window
};

std::vector<ProbeRecord> within(const std::vector<ProbeRecord>& records, u64 from, u64 to) {
    std::vector<ProbeRecord> out;
    for (const ProbeRecord& r : records) {
        if (r.renderNanos >= from && r.renderNanos < to) {
            out.push_back(r);
        }
    }
    return out;
}

// Source frames counters [first, end) pushed during the window that any record shows.
double shown_share(const std::vector<ProbeRecord>& records, u32 first, u32 end) {
    if (end <= first) {
        return 0.0;
    }
    std::set<u32> seen;
    for (const ProbeRecord& r : records) {
        if (r.valid && r.stamp.counter >= first && r.stamp.counter < end) {
            seen.insert(r.stamp.counter);
        }
    }
    return static_cast<double>(seen.size()) / static_cast<double>(end - first);
}

double first_picture_seconds(const std::vector<ProbeRecord>& records, u64 start) {
    for (const ProbeRecord& r : records) {
        if (r.valid && r.renderNanos >= start) {
            return static_cast<double>(r.renderNanos - start) / 1e9;
        }
    }
    return -1.0;
}

// CPU seconds (user + system) a process has used so far; < 0 when unreadable.
double process_cpu_seconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        return -1.0;
    }
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    // Fields 14 and 15 (utime, stime) follow the command name, which may hold spaces.
    const char* p = std::strrchr(buffer, ')');
    if (n == 0 || p == nullptr) {
        return -1.0;
    }
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) {
        return -1.0;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool any_valid(const std::vector<ProbeRecord>& records) {
    return std::any_of(records.begin(), records.end(), [](const ProbeRecord& r) { return r.valid; });
}

void print_side(const char* name, const SideFigures& f) {
    std::printf(
        "%-34s median %6.1f ms  p99 %6.1f ms  shown %5.1f %%  first picture %5.2f s  mean %5.2f Mbit/s  "
        "(%llu frames rendered)\n",
        name, f.latency.medianMs, f.latency.p99Ms, f.shown * 100.0, f.firstPictureS, f.meanMbit,
        static_cast<unsigned long long>(f.latency.records));
}

int run(const Options& o) {
    // Removed when the run ends, unless the logs are kept or the run failed.
    const std::string home = test::make_temp_folder("e2e_bench");
    if (home.empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    if (!o.keepLogs) {
        test::remove_at_exit(home);
    }
    std::string error;
    const std::string socket = home + "/source.sock";
    auto source = StampedSource::create(socket, o.width, o.height, o.fps, &error);
    if (!source) {
        std::fprintf(stderr, "stamped source: %s\n", error.c_str());
        return 1;
    }
    const std::string reader = StampedSource::reader_pipeline(socket, o.width, o.height, o.fps);

    ReferenceChainOptions chainOptions;
    chainOptions.width = o.width;
    chainOptions.height = o.height;
    chainOptions.fps = o.fps;
    chainOptions.bitrateKbps = o.kbps;
    chainOptions.keyframeInterval = o.fps; // the streamer refreshes once a second (intra refresh period)
    chainOptions.sourcePipeline = reader;
    auto chain = ReferenceChain::create(chainOptions, &error);
    if (!chain) {
        std::fprintf(stderr, "reference chain: %s\n", error.c_str());
        return 1;
    }
    std::printf("reference chain:\n  %s\n  %s\n", chain->senderPipeline().c_str(),
                chain->receiverPipeline().c_str());

    LoopbackVariant v;
    v.width = o.width;
    v.height = o.height;
    v.fps = o.fps;
    v.bitrate = static_cast<i64>(o.kbps) * 1000;
    v.sourcePipeline = reader;
    v.playerListenPort = free_udp_port();
    v.streamerPort = free_udp_port();
    // A relay that loses nothing sits before the player: it counts the bytes on the wire.
    net::relay::LossyRelay relay(v.playerListenPort, net::relay::RelayOptions{});
    if (!relay.ok()) {
        std::fprintf(stderr, "the counting relay cannot bind\n");
        return 1;
    }
    v.playerPort = relay.port();
    if (!write_streamer_variant(home + "/streamer.qproj", v, &error) ||
        !write_player_variant(home + "/player.qproj", v, &error)) {
        std::fprintf(stderr, "projects: %s\n", error.c_str());
        return 1;
    }
    const std::string stamps = home + "/stamps.log";
    std::printf("ours: streamer %s, player %s, source pipeline:\n  %s\n", (home + "/streamer.qproj").c_str(),
                (home + "/player.qproj").c_str(), reader.c_str());

    const u64 start = stamp_clock_nanos();
    source->feed().start();
    SideFigures chainFigures;
    SideFigures ours;
    bool oursOk = true;
    {
        std::unique_ptr<test::Program> streamer;
        std::unique_ptr<test::Program> player;
        if (!o.chainOnly) {
            // The streamer first, past its single-instance check: the player,
            // started with --multiple-streamers, would otherwise hold the lock
            // and the streamer would be refused.
            streamer = std::make_unique<test::Program>(
                home, std::vector<std::string>{"--headless", "--project", home + "/streamer.qproj"});
            if (!streamer->awaitLog("GitHash: ", 60.0)) {
                std::fprintf(stderr, "ours: the streamer did not get past its start:\n%s\n",
                             streamer->err().c_str());
                return 1;
            }
            // The operator station: --player, its control link switched on.
            if (!enable_player_control_link(test::Program::nextDataDir(home))) {
                std::fprintf(stderr, "ours: the player's control link settings could not be written\n");
                return 1;
            }
            player = std::make_unique<test::Program>(
                home,
                std::vector<std::string>{"--headless", "--multiple-streamers", "--player", "--project",
                                         home + "/player.qproj"},
                std::vector<std::string>{std::string(kStampProbeLogVariable) + "=" + stamps});
        }
        // Until both show a picture, then a second more.
        const auto bound =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(kFirstPictureBoundSeconds);
        // CPU of both programs when the player's first picture is seen (polled
        // every 20 ms): unlike the wall-clock time it stays comparable on a
        // loaded machine.
        double streamerCpu = -1.0;
        double playerCpu = -1.0;
        bool oursShown = o.chainOnly;
        while (std::chrono::steady_clock::now() < bound && (!any_valid(chain->records()) || !oursShown)) {
            if (!oursShown && any_valid(read_probe_log(stamps))) {
                streamerCpu = process_cpu_seconds(streamer->pid());
                playerCpu = process_cpu_seconds(player->pid());
                oursShown = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!o.chainOnly) {
            std::printf("CPU to the first picture: streamer %.2f s, player %.2f s\n", streamerCpu, playerCpu);
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(kSettleNanos));

        const u64 windowStart = stamp_clock_nanos();
        const u32 firstCounter = source->feed().nextCounter();
        const u64 chainBytes0 = chain->receivedBytes();
        const u64 oursBytes0 = relay.forwarded_bytes();
        std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
        const u64 windowEnd = stamp_clock_nanos();
        const u32 endCounter = source->feed().nextCounter();
        const double window = static_cast<double>(windowEnd - windowStart) / 1e9;
        chainFigures.meanMbit =
            static_cast<double>(chain->receivedBytes() - chainBytes0) * 8.0 / window / 1e6;
        ours.meanMbit = static_cast<double>(relay.forwarded_bytes() - oursBytes0) * 8.0 / window / 1e6;
        // A late frame of the window still counts as shown: a moment to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        const std::vector<ProbeRecord> chainRecords = chain->records();
        chainFigures.latency = summarize_stamps(within(chainRecords, windowStart, windowEnd));
        chainFigures.shown = shown_share(chainRecords, firstCounter, endCounter);
        chainFigures.firstPictureS = first_picture_seconds(chainRecords, start);

        if (player) {
            player->signal(SIGTERM);
            streamer->signal(SIGTERM);
            const int ps = player->waitExit(30.0);
            const int ss = streamer->waitExit(30.0);
            if (ps != 0 || ss != 0) {
                std::fprintf(stderr, "ours: exit statuses streamer %d, player %d (logs in %s)\n", ss, ps,
                             home.c_str());
            }
            const std::vector<ProbeRecord> oursRecords = read_probe_log(stamps);
            ours.latency = summarize_stamps(within(oursRecords, windowStart, windowEnd));
            ours.shown = shown_share(oursRecords, firstCounter, endCounter);
            ours.firstPictureS = first_picture_seconds(oursRecords, start);
            if (ours.latency.valid == 0) {
                std::fprintf(
                    stderr,
                    "ours: the player logged no valid stamp in the window (%llu probe lines in %s): is the "
                    "render loop's stamp probe wired and the stream shown?\n",
                    static_cast<unsigned long long>(oursRecords.size()), stamps.c_str());
                oursOk = false;
            }
        }
    }
    source->feed().stop();

    std::printf("%dx%d at %d fps, %d kbit/s H.264, side by side for %d s\n", o.width, o.height, o.fps, o.kbps,
                o.seconds);
    print_side("reference chain (to appsink)", chainFigures);
    if (!o.chainOnly && oursOk) {
        print_side("ours (to the player's GPU finish)", ours);
        const double frameMs = 1000.0 / o.fps;
        std::printf(
            "median: ours %.1f ms, chain %.1f ms, difference %.1f ms (goal: within one frame, %.1f ms)\n",
            ours.latency.medianMs, chainFigures.latency.medianMs,
            ours.latency.medianMs - chainFigures.latency.medianMs, frameMs);
        std::printf("p99:    ours %.1f ms, chain %.1f ms, difference %.1f ms\n", ours.latency.p99Ms,
                    chainFigures.latency.p99Ms, ours.latency.p99Ms - chainFigures.latency.p99Ms);
        std::printf("shown:  ours %.1f %%, chain %.1f %% of the source's frames\n", ours.shown * 100.0,
                    chainFigures.shown * 100.0);
    }
    if (o.keepLogs) {
        std::printf("logs kept in %s\n", home.c_str());
    } else if (!oursOk) {
        test::keep_at_exit(home);
    }
    return oursOk ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: e2e_latency_bench [--seconds N] [--width W] [--height H] [--fps F] [--kbps K] "
                         "[--chain-only] [--program PATH] [--keep-logs]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--chain-only") {
            o.chainOnly = true;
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
            // Another build's program (its own resources beside it), for an A/B run.
            test::Program::programPath() = argv[++i];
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
    if (!gstreamer_ready({"x264enc", "avdec_h264", "shmsink", "shmsrc"}, &why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    return run(o);
}
