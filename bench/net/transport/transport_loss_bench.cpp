// Share of frames that arrive intact through the whole transport with its
// default settings (see tests/network/transport_loop.h), under burst loss
// (Gilbert-Elliott: bursts of 20 ms on average, 3% of the time) and random
// loss, with forward error correction off (the default) and on. Each run
// lets the regulator settle (at most 5 s), then counts 20 s of frames.
//
// Beside each run, at the same time, the same frames go through bare sockets
// and two relays with the same loss (bare_frame_path.h): once ("bare", the
// share a path with no recovery at all keeps) and on both links ("bare x2",
// the copies the transport's default links send, without anything else). A run fails (exit status 1) when the
// transport's links never came up, when it handed on a frame that is not
// what was sent, or when a bare send or receive failed.
//
//   kavo_net_transport_loss_bench [--all] [--seconds N]
// Without --all only the burst-loss runs; with it the random-loss ones too.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bare_frame_path.h"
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
    std::printf("%-18s %-4s %-9s %9s %8s %9s %8s %10s %8s\n", "loss", "fec", "path", "settled_s", "frames",
                "intact_%", "corrupt", "unaccounted", "lost_%");
    int status = 0;
    for (const Run& run : runs) {
        Kavo::test::TransportLoopOptions options;
        options.loss = run.loss;
        options.measure_seconds = seconds;
        options.adjust = [&](Kavo::Config::ZirodavaBandwidthControlSettings& s) { s.use_fec = run.use_fec; };
        kavo_bench::BareFramePath once(options.loss, options.reorder, options.seed, false);
        kavo_bench::BareFramePath twice(options.loss, options.reorder, options.seed, true);
        options.on_frame_sent = [&](const std::vector<Kavo::u8>& frame, Kavo::i32 maxPacketSize, bool measured) {
            once.send(frame, maxPacketSize, measured);
            twice.send(frame, maxPacketSize, measured);
        };
        const Kavo::test::TransportLoopResult r = Kavo::test::run_transport_loop(options);
        const kavo_bench::BarePathResult bares[] = {once.finish(), twice.finish()};
        const unsigned long long unaccounted = r.sent - r.tail > r.accounted ? r.sent - r.tail - r.accounted : 0;
        std::printf("%-18s %-4s %-9s %9.1f %8llu %9.2f %8llu %10llu %8.2f\n", run.loss_name,
                    run.use_fec ? "on" : "off", "transport", r.settled_after_s,
                    static_cast<unsigned long long>(r.measured), 100.0 * r.intact_fraction(),
                    static_cast<unsigned long long>(r.corrupt), unaccounted,
                    100.0 * static_cast<double>(r.relay_dropped) /
                        static_cast<double>(std::max<Kavo::u64>(1, r.relay_dropped + r.relay_forwarded)));
        for (std::size_t i = 0; i < 2; ++i) {
            const kavo_bench::BarePathResult& b = bares[i];
            std::printf("%-18s %-4s %-9s %9s %8llu %9.2f %8s %10s %8.2f\n", run.loss_name, "-",
                        i == 0 ? "bare" : "bare x2", "-", static_cast<unsigned long long>(b.measured),
                        100.0 * b.intact_fraction(), "-", "-",
                        100.0 * static_cast<double>(b.relay_dropped) /
                            static_cast<double>(std::max<Kavo::u64>(1, b.relay_dropped + b.relay_forwarded)));
        }
        if (r.measured == 0 || r.relay_forwarded == 0) {
            std::fprintf(stderr, "ERROR: the transport's links did not come up or carried nothing\n");
            status = 1;
        }
        if (r.corrupt != 0) {
            std::fprintf(stderr, "ERROR: the transport handed on %llu frames unlike what was sent\n",
                         static_cast<unsigned long long>(r.corrupt));
            status = 1;
        }
        for (const kavo_bench::BarePathResult& b : bares) {
            if (!b.error.empty() || b.measured != r.measured) {
                std::fprintf(stderr, "ERROR: bare path: %s (%llu measured frames against %llu)\n",
                             b.error.empty() ? "frame counts differ" : b.error.c_str(),
                             static_cast<unsigned long long>(b.measured),
                             static_cast<unsigned long long>(r.measured));
                status = 1;
            }
        }
    }
    return status;
}
