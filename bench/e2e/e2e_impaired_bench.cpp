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
// jitter, jitter with 5 % of datagrams delivered twice and 2 % lost, a 2 s
// blackout) it prints for each: the share of the window's source frames
// shown, the pictures shown damaged or coded coarsely (each held against its
// source frame over the whole picture), the longest time without a new picture, the latency
// median and p99 (capture to the player's GPU finish, or to the chain's
// appsink), and for the blackout the time and the source frames from its end
// to the first new picture. Under a rate cap at half the stream's bitrate
// (ours only: the chains send at a fixed rate) it prints the rate the
// streamer offered to the link (its namespace's IP output, before the cap's
// queue) over time, when it settled under the cap, what was shown after
// that, and when it was back at its full rate once the cap was lifted.
//
// With --links 2 the streamer sends over two bonded links (two veth pairs,
// one bonding group with dynamic bonding, --redundancy links of repair
// redundancy) and the conditions are the bonded ones: both links clean, 5
// and 80 ms of delay, the first link losing 30 %, the first link cut for 4 s,
// the faster of the 5 and 80 ms links losing 30 %; per condition also what
// each link carried and the streamer's bitrate factors.
//
//   e2e_impaired_bench [--seconds 20] [--width 640] [--height 360] [--fps 30] [--kbps 4000]
//                      [--only NAME[,NAME...]] [--no-chains] [--fec-amount F] [--program PATH] [--keep-logs]
//                      [--links 1|2] [--redundancy R] [--encrypted]
// --encrypted runs the pair over the encrypted link (a key pair made for each
// side), as users deploy it across networks they do not own.
// The rebinding condition runs last on a pair of its own behind two
// masquerading routers (ImpairedNetwork::createBehindNats; the streamer
// sends to the player's router, which forwards the link's port): 1 s into
// its window the streamer's router rebinds (its table flushed, new ports),
// as a cellular or NAT'd uplink does; it prints what the others do, the
// streamer's factor 10 s after the rebinding and the first of its lines
// with a round trip measured again (ours only: the chains run on the
// network without routers).
// --fec-amount replaces the shipped streamer project's repair share (what a
// setting would cost and win); --program runs another build's program.
// Condition names: clean, loss1, loss5, loss10, loss20, bursts, jitter, duplicates, blackout, cap, rebinding; with
// --links 2: bonded, delay5-80, loss30, cut, lossyfast.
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
#include "utils/temp_folder.h"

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
    int links = 1;
    int redundancy = 1;
    bool encrypted = false;
};

struct Condition {
    const char* name;
    Impairment impairment;
    std::vector<Impairment> perLink; // bonded conditions: one per link
};

std::vector<Condition> conditions() {
    std::vector<Condition> list;
    list.push_back({"clean", Impairment{}, {}});
    for (double p : {0.01, 0.05, 0.10, 0.20}) {
        Impairment i;
        i.loss = p;
        static const char* names[] = {"loss1", "loss5", "loss10", "loss20"};
        list.push_back({names[list.size() - 1], i, {}});
    }
    Impairment bursts;
    // 2.5 % lost in bursts of 5 datagrams on average: a burst starts with
    // probability b where b * 5 / (1 + b * 5) = 0.025.
    bursts.burstStart = 0.025 / (5.0 * 0.975);
    bursts.burstMean = 5;
    list.push_back({"bursts", bursts, {}});
    Impairment jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 10;
    list.push_back({"jitter", jitter, {}});
    // What a real network does now and then and a link must take: datagrams
    // delivered twice, late and out of order, some lost.
    Impairment duplicates;
    duplicates.delayMs = 20;
    duplicates.jitterMs = 10;
    duplicates.duplicate = 0.05;
    duplicates.loss = 0.02;
    list.push_back({"duplicates", duplicates, {}});
    Impairment blackout;
    blackout.blackout = true;
    list.push_back({"blackout", blackout, {}});
    list.push_back({"cap", Impairment{}, {}}); // the rate is set from the stream's
    return list;
}

std::vector<Condition> bonded_conditions() {
    std::vector<Condition> list;
    list.push_back({"bonded", {}, {Impairment{}, Impairment{}}});
    Impairment fast;
    fast.delayMs = 5;
    Impairment slow;
    slow.delayMs = 80;
    list.push_back({"delay5-80", {}, {fast, slow}});
    Impairment lossy;
    lossy.loss = 0.3;
    list.push_back({"loss30", {}, {lossy, Impairment{}}});
    Impairment cut;
    cut.blackout = true;
    list.push_back({"cut", {}, {cut, Impairment{}}});
    // A wired or Wi-Fi link turned lossy beside a cellular one: the faster
    // of the 5 and 80 ms links loses 30 % each way.
    Impairment lossyFast = fast;
    lossyFast.loss = 0.3;
    list.push_back({"lossyfast", {}, {lossyFast, slow}});
    return list;
}

// The sample taken at or just after `seconds` (the last one when none).
size_t sample_at(const std::vector<TrafficSample>& t, double seconds) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].seconds >= seconds) {
            return i;
        }
    }
    return t.empty() ? 0 : t.size() - 1;
}

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The bitrate factors of the streamer's once-a-second lines after `from`.
std::vector<double> factors_after(const std::string& log, size_t from) {
    std::vector<double> out;
    for (size_t at = log.find("bitrate factor ", from); at != std::string::npos;
         at = log.find("bitrate factor ", at + 1)) {
        out.push_back(std::atof(log.c_str() + at + 15));
    }
    return out;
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
    if (r.side == "ours") {
        std::printf("  %s; %s", r.figures.damagedText.c_str(), r.figures.coarseText.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The rate cap at half the stream's bitrate for the window, then lifted:
// when the offered rate settled under the cap (every 0.5 s window after
// that under it until the lift), the frames shown after that, and when a
// 0.5 s window was at 90 % of the full rate again after the lift.
bool run_cap(const Options& o, ImpairedPair& pair, u32 frames, double fullMbit, std::vector<Row>& rows) {
    std::string why;
    Impairment cap;
    cap.rateMbit = o.kbps / 2000.0;
    const size_t logFrom = pair.streamer().log().size();
    const u32 first = pair.source().feed().nextCounter();
    WindowFigures capped = pair.measure(cap, frames, &why);
    const std::vector<double> factorsCapped = factors_after(pair.streamer().log(), logFrom);
    const size_t liftedLog = pair.streamer().log().size();
    pair.measure(Impairment{}, static_cast<u32>(5 * o.fps), &why);
    if (!why.empty()) {
        std::fprintf(stderr, "cap: %s\n", why.c_str());
        return false;
    }
    const std::vector<TrafficSample> t = pair.traffic();
    // The cap came with the window's first source frame and went with the
    // first one pushed after the window (the pair then still waits for the
    // player's pictures and report).
    const size_t on = sample_at_counter(t, capped.first);
    const size_t off = sample_at_counter(t, capped.cleanAgainCounter);
    const double capOn = t.empty() ? 0.0 : t[on].seconds;
    const double capOff = t.empty() ? 0.0 : t[off].seconds;
    // 0.5 s windows (five samples) ending at each sample.
    auto window = [&](size_t end) { return end >= 5 ? offered_mbit(t[end - 5], t[end]) : 0.0; };
    size_t settled = off;
    for (size_t i = off - 1; i >= on + 5; --i) {
        if (window(i) >= cap.rateMbit) {
            break;
        }
        settled = i - 5;
    }
    double peak = 0.0;
    double sum = 0.0;
    for (size_t i = on + 5; i < off && i < t.size(); ++i) {
        peak = std::max(peak, window(i));
    }
    if (off > on) {
        sum = offered_mbit(t[std::min(settled, off)], t[off]);
    }
    size_t back = 0;
    for (size_t i = off + 5; i < t.size(); ++i) {
        if (window(i) >= 0.9 * fullMbit) {
            back = i;
            break;
        }
    }
    const bool didSettle = settled < off;
    const u32 settledCounter = didSettle ? t[settled].sourceCounter : capped.end;
    const WindowFigures after = pair.figures(std::max(first, settledCounter), capped.end);
    std::printf("cap       ours   %.2f Mbit/s cap: offered %s%.2f s after it came (%u source frames)%s, then %.2f "
                "Mbit/s; peak 0.5 s window %.2f Mbit/s; shown after settling %.1f %% (%s)\n",
                cap.rateMbit, didSettle ? "under it " : "never under it for good, ",
                didSettle ? t[settled].seconds - capOn : capOff - capOn,
                didSettle ? t[settled].sourceCounter - first : capped.end - first, didSettle ? "" : " (the window)",
                sum, peak, after.shownShare() * 100.0, after.text().c_str());
    std::printf("          ours   back at 90 %% of the full %.2f Mbit/s %s",
                fullMbit, back != 0 ? "" : "never within 5 s of the lift");
    if (back != 0) {
        std::printf("%.2f s after the lift", t[back].seconds - capOff);
    }
    std::printf("\n          ours   bitrate factors under the cap:");
    for (double f : factorsCapped) {
        std::printf(" %.2f", f);
    }
    std::printf("\n          ours   after the lift:");
    for (double f : factors_after(pair.streamer().log(), liftedLog)) {
        std::printf(" %.2f", f);
    }
    std::printf("\n          ours   offered Mbit/s per 0.5 s from the cap on:");
    for (size_t i = on + 5; i < t.size(); i += 5) {
        std::printf(" %.1f%s", window(i), i >= off && i < off + 5 ? " |" : "");
    }
    std::printf("\n");
    Row row{"cap", "ours", after};
    rows.push_back(row);
    return true;
}

// A bonded condition: the window under the links' impairments, what each
// link carried, and for a cut link when the picture came back after the
// cut and when the link carried the stream again after it.
bool run_bonded(const Options& o, ImpairedPair& pair, const Condition& c, u32 frames, double fullMbit,
                std::vector<Row>& rows) {
    std::string why;
    const bool cut = c.perLink[0].blackout;
    const u32 windowFrames = cut ? static_cast<u32>(4 * o.fps) : frames;
    ImpairedNetwork& net = pair.network();
    const double from = steady_seconds();
    const u32 first = pair.source().feed().nextCounter();
    const size_t logFrom = pair.streamer().log().size();
    if (!net.apply(c.perLink, &why)) {
        std::fprintf(stderr, "%s: %s\n", c.name, why.c_str());
        return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(windowFrames * 0.2 + 60.0);
    while (pair.source().feed().nextCounter() < first + windowFrames && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double to = steady_seconds();
    const u32 end = pair.source().feed().nextCounter();
    // Clean again (the cut link back); 3 s more.
    pair.measure(Impairment{}, static_cast<u32>(3 * o.fps), &why);
    const double after = steady_seconds();
    const std::vector<TrafficSample> t = pair.traffic();
    const size_t a = sample_at(t, from + 1.0); // the first second settles
    const size_t b = sample_at(t, to);
    WindowFigures w = pair.figures(first + static_cast<u32>(o.fps), end);
    std::printf("%-9s ours   shown %5.1f %%  longest dark %5.2f s  latency median %6.1f ms  p99 %6.1f ms; links "
                "carried %.2f + %.2f = %.2f Mbit/s (offered %.2f; the full rate on one clean link %.2f); %s; %s\n",
                c.name, w.shownShare() * 100.0, w.longestDarkS, w.latency.medianMs, w.latency.p99Ms,
                link_mbit(t[a], t[b], 0), link_mbit(t[a], t[b], 1), link_mbit(t[a], t[b], 0) + link_mbit(t[a], t[b], 1),
                offered_mbit(t[a], t[b]), fullMbit, w.damagedText.c_str(), w.coarseText.c_str());
    std::printf("          ours   per 0.5 s, link 0 / link 1 Mbit/s:");
    for (size_t i = sample_at(t, from) + 5; i < t.size() && t[i].seconds <= after; i += 5) {
        std::printf(" %.1f/%.1f%s", link_mbit(t[i - 5], t[i], 0), link_mbit(t[i - 5], t[i], 1),
                    t[i].seconds >= to && t[i - 5].seconds < to ? " |" : "");
    }
    std::printf("\n          ours   bitrate factors:");
    for (double f : factors_after(pair.streamer().log(), logFrom)) {
        std::printf(" %.2f", f);
    }
    std::printf("\n");
    if (cut) {
        // Back on the other link: the first picture of a source frame pushed after the cut began, from then.
        const WindowFigures all = window_figures(pair.records(), first, end);
        std::printf("          ours   cut: longest dark %.2f s (%u source frames) while the link was cut", all.longestDarkS,
                    all.longestDarkFrames);
        // The cut link in use again: the first 0.5 s window after the cut in which it carried a third of the full rate.
        size_t back = 0;
        for (size_t i = sample_at(t, to) + 5; i < t.size(); ++i) {
            if (link_mbit(t[i - 5], t[i], 0) > fullMbit / 3.0) {
                back = i;
                break;
            }
        }
        if (back != 0) {
            std::printf("; the cut link carried a third of the full rate again %.2f s after it came up\n",
                        t[back].seconds - to);
        } else {
            std::printf("; the cut link did not carry a third of the full rate within 3 s of coming up\n");
        }
        w = all;
    }
    rows.push_back({c.name, "ours", w});
    return true;
}

// The streamer's router rebinds 1 s into the window, on a pair of its own
// behind two NATs (10 ms each way between the routers, so that each round
// trip is a figure of its own).
bool run_rebinding(const Options& o, const std::string& home, LoopbackVariant variant, std::vector<Row>& rows) {
    std::string why;
    std::error_code made;
    std::filesystem::create_directories(home, made);
    std::unique_ptr<ImpairedPair> pair = ImpairedPair::startBehindNats(home, variant, false, &why, o.encrypted);
    if (!pair) {
        std::fprintf(stderr, "rebinding: %s\n", why.c_str());
        return false;
    }
    Impairment between;
    between.delayMs = 10;
    pair->measure(between, static_cast<u32>(3 * o.fps), &why, true); // settled, the streamer's lines begun
    const u32 frames = static_cast<u32>(std::max(o.seconds, 13) * o.fps);
    const u32 at = pair->source().feed().nextCounter() + static_cast<u32>(o.fps);
    size_t logAt = 0;
    bool rebound = false;
    std::thread rebinder([&] {
        while (pair->source().feed().nextCounter() < at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string failed;
        rebound = pair->network().rebindRouter(ImpairedNetwork::Side::StreamerNat, &failed);
        logAt = pair->streamer().log().size();
    });
    const WindowFigures w = pair->measure(between, frames, &why, true);
    rebinder.join();
    if (!why.empty() || !rebound) {
        std::fprintf(stderr, "rebinding: %s%s\n", why.c_str(), rebound ? "" : " (the router did not rebind)");
        return false;
    }
    const std::vector<StreamerSecond> seconds = streamer_seconds(pair->streamer().log(), logAt);
    const std::vector<StreamerSecond> before = streamer_seconds(pair->streamer().log().substr(0, logAt));
    int measuredAgain = -1;
    double last = before.empty() ? -1.0 : before.back().roundTripMs;
    for (size_t i = 0; i < seconds.size(); ++i) {
        if (seconds[i].roundTripMs != last) {
            measuredAgain = static_cast<int>(i) + 1;
            break;
        }
        last = seconds[i].roundTripMs;
    }
    Row row{"rebinding", "ours", w};
    print_row(row);
    char factor10[16] = "(no line)";
    if (seconds.size() >= 10) {
        std::snprintf(factor10, sizeof(factor10), "%.2f", seconds[9].factor);
    }
    std::printf("          ours   the streamer's factor 10 s after the rebinding %s; its round trip measured again in "
                "line %d after it (-1: none); factor/round trip per second:",
                factor10, measuredAgain);
    for (const StreamerSecond& second : seconds) {
        std::printf(" %.2f/%.1f", second.factor, second.roundTripMs);
    }
    std::printf("\n");
    rows.push_back(row);
    if (!pair->stop(&why)) {
        std::fprintf(stderr, "rebinding: %s\n", why.c_str());
        return false;
    }
    return true;
}

// The bench in `home`: 0 when every part ran and both programs ended cleanly.
int run_in(const Options& o, const std::string& home) {
    LoopbackVariant variant;
    variant.width = o.width;
    variant.height = o.height;
    variant.fps = o.fps;
    variant.bitrate = static_cast<i64>(o.kbps) * 1000;
    if (o.fecAmount >= 0.0) {
        variant.fecAmount = static_cast<float>(o.fecAmount);
    }
    variant.groupFecRedundancy = o.redundancy;
    std::string why;
    std::unique_ptr<ImpairedPair> pair = ImpairedPair::start(home, variant, &why, o.links, {}, o.encrypted);
    if (!pair) {
        std::fprintf(stderr, "ours: %s\n", why.c_str());
        return 1;
    }
    ImpairedNetwork& net = pair->network();
    std::unique_ptr<ReferenceChain> chains[2];
    const char* chainNames[2] = {"rtp", "srt"};
    const bool chainsOn = o.chains && o.links == 1;
    if (chainsOn) {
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
           (chainsOn && (!anyValid(chains[0]->records()) || !anyValid(chains[1]->records())))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("%dx%d at %d fps, %d kbit/s, %d s per condition%s; source frames counted by their stamps\n",
                o.width, o.height, o.fps, o.kbps, o.seconds, o.encrypted ? ", the encrypted link" : "");

    const u32 frames = static_cast<u32>(o.seconds * o.fps);
    std::vector<Row> rows;
    pair->startSampling(0.1);
    // The full rate: what the streamer offers on the clean link (1 s windows, the median of five).
    double fullMbit = 0.0;
    {
        const double from = steady_seconds();
        pair->measure(Impairment{}, static_cast<u32>(5 * o.fps), &why);
        const std::vector<TrafficSample> t = pair->traffic();
        std::vector<double> rates;
        for (size_t i = sample_at(t, from); i + 10 < t.size(); i += 10) {
            rates.push_back(offered_mbit(t[i], t[i + 10]));
        }
        std::sort(rates.begin(), rates.end());
        fullMbit = rates.empty() ? 0.0 : rates[rates.size() / 2];
        std::printf("full rate on the clean link%s: %.2f Mbit/s offered\n", o.links > 1 ? "s" : "", fullMbit);
    }
    const std::vector<Condition> list = o.links > 1 ? bonded_conditions() : conditions();
    for (const Condition& c : list) {
        if (!o.only.empty() && o.only.count(c.name) == 0) {
            continue;
        }
        // A clean second between conditions: the next one starts from a settled stream.
        pair->measure(Impairment{}, static_cast<u32>(o.fps), &why);
        why.clear();
        if (!c.perLink.empty()) {
            if (!run_bonded(o, *pair, c, frames, fullMbit, rows)) {
                return 1;
            }
            continue;
        }
        if (std::string(c.name) == "cap") {
            if (!run_cap(o, *pair, frames, fullMbit, rows)) {
                return 1;
            }
            continue;
        }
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
            Row row{c.name, "ours", pair->figures(first, end)};
            recovery(pair->records(), row);
            rows.push_back(row);
            print_row(row);
            for (int k = 0; chainsOn && k < 2; ++k) {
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
        for (int k = 0; chainsOn && k < 2; ++k) {
            Row chainRow{c.name, chainNames[k], window_figures(chains[k]->records(), first, end)};
            rows.push_back(chainRow);
            print_row(chainRow);
        }
    }
    const bool rebinding = o.links == 1 && (o.only.empty() || o.only.count("rebinding") != 0);
    if (rebinding) {
        // Its own pair behind the routers, once this one's programs are gone.
        chains[0].reset();
        chains[1].reset();
        if (!pair->stop(&why)) {
            std::fprintf(stderr, "ours: %s\n", why.c_str());
            return 1;
        }
        pair.reset();
        if (!run_rebinding(o, home + "/rebinding", variant, rows)) {
            return 1;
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
    if (pair && !pair->stop(&why)) {
        std::fprintf(stderr, "ours: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

int run(const Options& o) {
    // Removed when the run ends, unless the logs are kept or the run failed.
    const std::string home = test::make_temp_folder("impaired_bench");
    if (home.empty()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    if (!o.keepLogs) {
        test::remove_at_exit(home);
    }
    const int status = run_in(o, home);
    if (o.keepLogs) {
        std::printf("logs kept in %s\n", home.c_str());
    } else if (status != 0) {
        test::keep_at_exit(home);
        std::fprintf(stderr, "logs kept in %s\n", home.c_str());
    }
    return status;
}

int usage() {
    std::fprintf(stderr, "usage: e2e_impaired_bench [--seconds N] [--width W] [--height H] [--fps F] [--kbps K] "
                         "[--only NAME,...] [--no-chains] [--fec-amount F] [--program PATH] [--keep-logs] "
                         "[--links 1|2] [--redundancy R] [--encrypted]\n");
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
        if (a == "--encrypted") {
            o.encrypted = true;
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
        if (a == "--redundancy") {
            o.redundancy = std::atoi(argv[++i]);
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
        } else if (a == "--links" && v <= 2) {
            o.links = v;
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
