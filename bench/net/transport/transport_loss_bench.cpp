// Share of frames that arrive intact through the whole transport with its
// default settings (see tests/network/transport_loop.h), under burst loss
// (Gilbert-Elliott: bursts of 20 ms on average, 3% of the time) and random
// loss, with forward error correction off (the default) and on. Each run
// lets the regulator settle (at most 5 s), then counts 20 s of frames.
//
//   kavo_net_transport_loss_bench [--all] [--seconds N]
// Without --all only the burst-loss runs; with it the random-loss ones too.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "network/transport_loop.h"

namespace {

using net::lltp::test::LossModel;

struct Run {
    const char* loss_name;
    LossModel loss;
    bool use_fec;
};

} // namespace

int main(int argc, char** argv) {
    bool all = false;
    double seconds = 20.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all") == 0) {
            all = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::stod(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--all] [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    std::vector<Run> runs = {
        {"bursts 20 ms, 3%", LossModel::bursts(0.020, 0.03), false},
        {"bursts 20 ms, 3%", LossModel::bursts(0.020, 0.03), true},
    };
    if (all) {
        runs.push_back({"random 1%", LossModel::random(0.01), false});
        runs.push_back({"random 1%", LossModel::random(0.01), true});
        runs.push_back({"random 5%", LossModel::random(0.05), false});
        runs.push_back({"random 5%", LossModel::random(0.05), true});
    }
    std::printf("%-18s %-4s %9s %8s %9s %8s %10s %8s\n", "loss", "fec", "settled_s", "frames", "intact_%",
                "corrupt", "unaccounted", "lost_%");
    for (const Run& run : runs) {
        Kavo::test::TransportLoopOptions options;
        options.loss = run.loss;
        options.measure_seconds = seconds;
        options.adjust = [&](Kavo::Config::ZirodavaBandwidthControlSettings& s) { s.use_fec = run.use_fec; };
        const Kavo::test::TransportLoopResult r = Kavo::test::run_transport_loop(options);
        const unsigned long long unaccounted = r.sent - r.tail > r.accounted ? r.sent - r.tail - r.accounted : 0;
        std::printf("%-18s %-4s %9.1f %8llu %9.2f %8llu %10llu %8.2f\n", run.loss_name, run.use_fec ? "on" : "off",
                    r.settled_after_s, static_cast<unsigned long long>(r.measured), 100.0 * r.intact_fraction(),
                    static_cast<unsigned long long>(r.corrupt), unaccounted,
                    100.0 * static_cast<double>(r.relay_dropped) /
                        static_cast<double>(r.relay_dropped + r.relay_forwarded));
    }
    return 0;
}
