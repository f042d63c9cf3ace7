// kavo_lossy_relay: the loopback tests' UDP relay as a program, between a
// streamer's link and a player's receiving link on 127.0.0.1. Datagrams to
// --listen go on to --target, losing --drop %, holding --reorder % behind
// the next one and, with --cap, leaving at most that many Mbit/s; answers go
// back unharmed. Runs until SIGINT or SIGTERM (or --seconds); prints its
// counts every second. Typing "cap N" on standard input changes the cap
// while it runs (0 lifts it).
//
//   kavo_lossy_relay --listen PORT --target PORT [--drop PCT] [--reorder PCT] [--cap MBPS] [--seed N] [--seconds N]
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "e2e/tool_support.h"
#include "net/relay/lossy_relay.h"

namespace {

using Kavo::e2e::parse_number;

std::string cap_text(double mbps) {
    if (mbps <= 0) {
        return "none";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f Mbit/s", mbps);
    return text;
}

int usage(const std::string& message) {
    std::fprintf(stderr,
                 "kavo_lossy_relay: %s\nusage: kavo_lossy_relay --listen PORT --target PORT [--drop PCT] "
                 "[--reorder PCT] [--cap MBPS] [--seed N] [--seconds N]\n",
                 message.c_str());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    double listen = -1;
    double target = -1;
    double drop = 0;
    double reorder = 0;
    double cap = 0;
    double seed = 1;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return usage("missing value after " + a);
        }
        const char* v = argv[++i];
        bool ok = false;
        if (a == "--listen") {
            ok = parse_number(v, 1, 65535, &listen);
        } else if (a == "--target") {
            ok = parse_number(v, 1, 65535, &target);
        } else if (a == "--drop") {
            ok = parse_number(v, 0, 100, &drop);
        } else if (a == "--reorder") {
            ok = parse_number(v, 0, 100, &reorder);
        } else if (a == "--cap") {
            ok = parse_number(v, 0, 100000, &cap);
        } else if (a == "--seed") {
            ok = parse_number(v, 0, 4294967295.0, &seed);
        } else if (a == "--seconds") {
            ok = parse_number(v, 0, 86400, &seconds);
        } else {
            return usage("unknown argument " + a);
        }
        if (!ok) {
            return usage("bad value for " + a + ": " + v);
        }
    }
    if (listen < 0 || target < 0) {
        return usage("--listen and --target are required");
    }
    Kavo::e2e::install_stop_signals();
    net::relay::RelayOptions options;
    options.loss = net::relay::LossModel::random(drop / 100.0);
    options.reorder = reorder / 100.0;
    options.seed = static_cast<net::relay::u32>(seed);
    options.cap_bits_per_second = cap * 1e6;
    options.listen_port = static_cast<net::relay::u16>(listen);
    net::relay::LossyRelay relay(static_cast<net::relay::u16>(target), options);
    if (!relay.ok()) {
        std::fprintf(stderr, "kavo_lossy_relay: cannot listen on 127.0.0.1:%d (taken?)\n", static_cast<int>(listen));
        return 1;
    }
    std::printf("kavo_lossy_relay: 127.0.0.1:%u -> 127.0.0.1:%d, drop %.2f %%, reorder %.2f %%, cap %s\n", relay.port(),
                static_cast<int>(target), drop, reorder, cap_text(cap).c_str());
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    auto nextReport = start + std::chrono::seconds(1);
    std::string input;
    int commands = STDIN_FILENO; // -1 once closed: poll then only waits
    while (!Kavo::e2e::stop_requested()) {
        pollfd p{commands, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof(buf));
            if (n <= 0) {
                // Standard input closed: no more commands, keep relaying.
                commands = -1;
            } else {
                input.append(buf, static_cast<size_t>(n));
                size_t eol;
                while ((eol = input.find('\n')) != std::string::npos) {
                    const std::string line = input.substr(0, eol);
                    input.erase(0, eol + 1);
                    double value = 0;
                    if (line.rfind("cap ", 0) == 0 && parse_number(line.c_str() + 4, 0, 100000, &value)) {
                        relay.set_cap(value * 1e6);
                        std::printf("kavo_lossy_relay: cap %s\n", cap_text(value).c_str());
                    } else {
                        std::printf("kavo_lossy_relay: unknown command \"%s\" (cap MBPS)\n", line.c_str());
                    }
                    std::fflush(stdout);
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextReport) {
            nextReport += std::chrono::seconds(1);
            std::printf("kavo_lossy_relay: forwarded %llu (%.2f MB), lost %llu, dropped at the cap %llu\n",
                        static_cast<unsigned long long>(relay.forwarded()), relay.forwarded_bytes() / 1e6,
                        static_cast<unsigned long long>(relay.dropped()),
                        static_cast<unsigned long long>(relay.cap_dropped()));
            std::fflush(stdout);
        }
        if (seconds > 0 && now - start >= std::chrono::duration<double>(seconds)) {
            break;
        }
    }
    return 0;
}
