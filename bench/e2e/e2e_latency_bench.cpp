// Glass-to-glass latency (a bench program, run by hand): the same stamped
// frames (1280x720, 60 fps by default) go through
//   1. the reference chain: x264enc tune=zerolatency (ultrafast, 4 Mbit/s)
//      ! rtph264pay ! udpsink into udpsrc ! rtph264depay ! avdec_h264 !
//      appsink on 127.0.0.1, measured from the stamp's capture time to the
//      appsink;
//   2. ours: the stamped source (shmsink) read by a headless streamer
//      (loopback_streamer.qproj at these settings) that sends over LLTP to a
//      headless player (loopback_player.qproj), whose stamp probe logs the
//      render time of every stamp it shows;
// one after the other in the same run, each for --seconds (30), and prints
// the median and 99th percentile of each and the difference of the medians
// (goal: ours within one frame of the chain's, which stops at decode).
//
//   e2e_latency_bench [--seconds 30] [--width 1280] [--height 720] [--fps 60] [--kbps 4000] [--chain-only]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/loopback_projects.h"
#include "e2e/reference_chain.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_source.h"
#include "kavo_zirodava/program_process.h"
#include "kavo_zirodava/stamp/stamp_probe.h"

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
};

// Drops the first second (start-up: first keyframe, pipelines settling).
constexpr u64 kWarmUpNanos = 1000000000ull;

bool measure_chain(const Options& o, StampSummary* out) {
    ReferenceChainOptions chainOptions;
    chainOptions.width = o.width;
    chainOptions.height = o.height;
    chainOptions.fps = o.fps;
    chainOptions.bitrateKbps = o.kbps;
    chainOptions.keyframeInterval = o.fps; // the streamer refreshes once a second (intra refresh period)
    std::string error;
    auto chain = ReferenceChain::create(chainOptions, &error);
    if (!chain) {
        std::fprintf(stderr, "reference chain: %s\n", error.c_str());
        return false;
    }
    std::printf("reference chain:\n  %s\n  %s\n", chain->senderPipeline().c_str(), chain->receiverPipeline().c_str());
    const u64 start = stamp_clock_nanos();
    chain->feed().start();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds) + std::chrono::nanoseconds(kWarmUpNanos));
    chain->feed().stop();
    *out = summarize_stamps(chain->records(), start + kWarmUpNanos);
    return true;
}

// Ours: stamped source -> streamer -> LLTP on loopback -> player -> probe log.
bool measure_ours(const Options& o, StampSummary* out) {
    const std::string home =
        (std::filesystem::temp_directory_path() / ("kavo_e2e_bench_" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    std::string error;
    auto source = StampedSource::create(home + "/source.sock", o.width, o.height, o.fps, &error);
    if (!source) {
        std::fprintf(stderr, "stamped source: %s\n", error.c_str());
        return false;
    }
    LoopbackVariant v;
    v.width = o.width;
    v.height = o.height;
    v.fps = o.fps;
    v.bitrate = static_cast<i64>(o.kbps) * 1000;
    v.sourcePipeline = StampedSource::reader_pipeline(home + "/source.sock", o.width, o.height, o.fps);
    v.playerListenPort = free_udp_port();
    v.playerPort = v.playerListenPort;
    v.streamerPort = free_udp_port();
    if (!write_streamer_variant(home + "/streamer.qproj", v, &error) ||
        !write_player_variant(home + "/player.qproj", v, &error)) {
        std::fprintf(stderr, "projects: %s\n", error.c_str());
        return false;
    }
    const std::string stamps = home + "/stamps.log";
    std::printf("ours: streamer %s, player %s, source pipeline:\n  %s\n", (home + "/streamer.qproj").c_str(),
                (home + "/player.qproj").c_str(), v.sourcePipeline.c_str());
    source->feed().start();
    const u64 start = stamp_clock_nanos();
    {
        // The streamer first, past its single-instance check: the player,
        // started with --multiple-streamers, would otherwise hold the lock
        // and the streamer would be refused.
        test::Program streamer(home, {"--headless", "--project", home + "/streamer.qproj"});
        if (!streamer.awaitLog("GitHash: ", 60.0)) {
            std::fprintf(stderr, "ours: the streamer did not get past its start:\n%s\n", streamer.err().c_str());
            return false;
        }
        test::Program player(home, {"--headless", "--multiple-streamers", "--project", home + "/player.qproj"},
                             {std::string(kStampProbeLogVariable) + "=" + stamps});
        std::this_thread::sleep_for(std::chrono::seconds(o.seconds) + std::chrono::nanoseconds(kWarmUpNanos));
        player.signal(SIGTERM);
        streamer.signal(SIGTERM);
        const int ps = player.waitExit(30.0);
        const int ss = streamer.waitExit(30.0);
        if (ps != 0 || ss != 0) {
            std::fprintf(stderr, "ours: exit statuses streamer %d, player %d (logs in %s)\n", ss, ps, home.c_str());
        }
    }
    source->feed().stop();
    *out = summarize_stamps(read_probe_log(stamps), start + kWarmUpNanos);
    if (out->valid == 0) {
        std::fprintf(stderr,
                     "ours: the player logged no valid stamp (%llu probe lines in %s): is the render loop's stamp "
                     "probe wired and the stream shown?\n",
                     static_cast<unsigned long long>(out->records), stamps.c_str());
        return false;
    }
    std::filesystem::remove_all(home);
    return true;
}

int usage() {
    std::fprintf(stderr, "usage: e2e_latency_bench [--seconds N] [--width W] [--height H] [--fps F] [--kbps K] "
                         "[--chain-only]\n");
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
        if (i + 1 >= argc) {
            return usage();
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
    std::printf("%dx%d at %d fps, %d kbit/s H.264, %d s each\n", o.width, o.height, o.fps, o.kbps, o.seconds);
    StampSummary chain;
    if (!measure_chain(o, &chain)) {
        return 1;
    }
    std::printf("reference chain (capture to appsink): %s\n", chain.text().c_str());
    if (o.chainOnly) {
        return 0;
    }
    StampSummary ours;
    const bool oursOk = measure_ours(o, &ours);
    if (oursOk) {
        std::printf("ours (capture to the player's render): %s\n", ours.text().c_str());
        const double frameMs = 1000.0 / o.fps;
        std::printf("median: ours %.1f ms, chain %.1f ms, difference %.1f ms (goal: within one frame, %.1f ms)\n",
                    ours.medianMs, chain.medianMs, ours.medianMs - chain.medianMs, frameMs);
        std::printf("p99:    ours %.1f ms, chain %.1f ms\n", ours.p99Ms, chain.p99Ms);
    }
    return oursOk ? 0 : 1;
}
