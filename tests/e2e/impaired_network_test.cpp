// The main job on a real impaired network (tests/e2e/impaired_network.h):
// the streamer and the player in network namespaces of their own, joined by
// a veth pair, the link impaired in the kernel. One pair is started per
// group of conditions; the conditions are switched by changing the rules
// while the pair runs.
//
// Figures are counted in the stream's own terms (source frames by their
// stamps, frames the player's reassembly gave up), never in wall time, so a
// loaded machine cannot fail them: a condition that must cost nothing
// brings to the player 95 % of the frames the streamer put out in its
// window, shown or passed over for a newer picture (costs_nothing_fault):
// what a machine too slow for every frame passes over at either end is
// counted in the window itself. Where a condition must cost no frame, the
// frames the player's reassembly gave up say so too.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/impaired_pair.h"
#include "e2e/stamped_feed.h"
#include "support/log_figures.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::e2e {
namespace {

// Datagrams from the streamer's side to the player's through the link, as
// numbered by their sender, in the order they arrived (each counted once per
// arrival: duplicates show twice). Waits until nothing came for 300 ms after
// the last datagram was sent (the link holds datagrams at most the delay
// given, far below that).
std::vector<u32> send_through(ImpairedNetwork& net, int count) {
    using Side = ImpairedNetwork::Side;
    const int rx = net.openSocket(Side::Player, AF_INET, SOCK_DGRAM);
    const int tx = net.openSocket(Side::Streamer, AF_INET, SOCK_DGRAM);
    EXPECT_GE(rx, 0);
    EXPECT_GE(tx, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(48000);
    inet_pton(AF_INET, ImpairedNetwork::kPlayerAddress, &to.sin_addr);
    EXPECT_EQ(::bind(rx, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 0);
    int size = 8 << 20;
    ::setsockopt(rx, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
    std::vector<u32> got;
    auto drain = [&](int timeoutMs) {
        for (pollfd p{rx, POLLIN, 0}; ::poll(&p, 1, timeoutMs) > 0; p.revents = 0) {
            u32 n = 0;
            if (::recv(rx, &n, sizeof(n), 0) == sizeof(n)) {
                got.push_back(n);
            }
        }
    };
    for (int i = 0; i < count; ++i) {
        const u32 n = static_cast<u32>(i);
        ::sendto(tx, &n, sizeof(n), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        if (i % 50 == 49) {
            drain(1); // a datagram a few hundred microseconds apart, as a stream's packets
        }
    }
    drain(300);
    ::close(rx);
    ::close(tx);
    return got;
}

u64 out_of_order(const std::vector<u32>& got) {
    u64 n = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        n += got[i] < got[i - 1];
    }
    return n;
}

// The harness itself: each impairment does to real datagrams what it says,
// switched on a running link, and the namespaces are gone afterwards.
TEST(ImpairedNetwork, ImpairsRealDatagramsAsToldAndLeavesNothingBehind) {
    std::string why;
    auto net = ImpairedNetwork::create(&why);
    if (!net && (why.find("need root") != std::string::npos || why.find("not installed") != std::string::npos)) {
        KAVO_MISSING(why);
    }
    ASSERT_NE(net, nullptr) << why;
    const std::string streamerNs = net->namespaceName(ImpairedNetwork::Side::Streamer);
    constexpr int kCount = 2000;

    std::vector<u32> got = send_through(*net, kCount);
    EXPECT_EQ(got.size(), static_cast<size_t>(kCount)) << "clean";
    EXPECT_EQ(out_of_order(got), 0u) << "clean";

    Impairment loss;
    loss.loss = 0.2; // each end drops its incoming datagrams: the player's end here
    ASSERT_TRUE(net->apply(loss, &why)) << why;
    got = send_through(*net, kCount);
    // 400 expected lost; 3.4 standard deviations either way.
    EXPECT_GT(got.size(), static_cast<size_t>(kCount - 460)) << "20 % loss";
    EXPECT_LT(got.size(), static_cast<size_t>(kCount - 340)) << "20 % loss";
    EXPECT_EQ(net->droppedByRules(), kCount - got.size());

    Impairment blackout;
    blackout.blackout = true;
    ASSERT_TRUE(net->apply(blackout, &why)) << why;
    EXPECT_TRUE(send_through(*net, 200).empty()) << "blackout";

    Impairment jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 10;
    jitter.duplicate = 0.05;
    ASSERT_TRUE(net->apply(jitter, &why)) << why;
    got = send_through(*net, kCount);
    EXPECT_GT(out_of_order(got), 50u) << "+-10 ms of jitter reorders datagrams sent microseconds apart";
    EXPECT_GT(got.size(), static_cast<size_t>(kCount + 40)) << "5 % duplicates";
    std::vector<bool> seen(kCount, false);
    for (u32 n : got) {
        seen[n] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << "jitter loses nothing";

    Impairment bursts;
    bursts.burstStart = 0.01;
    bursts.burstMean = 5;
    ASSERT_TRUE(net->apply(bursts, &why)) << why;
    got = send_through(*net, kCount);
    std::vector<bool> arrived(kCount, false);
    for (u32 n : got) {
        arrived[n] = true;
    }
    u64 lost = 0;
    u64 runs = 0;
    for (int i = 0; i < kCount; ++i) {
        lost += !arrived[i];
        runs += !arrived[i] && (i == 0 || arrived[i - 1]);
    }
    ASSERT_GT(runs, 0u) << "bursts";
    EXPECT_GT(static_cast<double>(lost) / runs, 2.5) << lost << " lost in " << runs << " runs";

    ASSERT_TRUE(net->apply(Impairment{}, &why)) << why;
    EXPECT_EQ(send_through(*net, 500).size(), 500u) << "clean again";

    net.reset();
    EXPECT_FALSE(std::filesystem::exists("/run/netns/" + streamerNs)) << "the namespace outlived its network";
}

class ImpairedLink : public test::TempFolderTest {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        std::string why;
        if (!gstreamer_ready({"shmsink", "shmsrc", "appsrc"}, &why)) {
            KAVO_MISSING(why);
        }
    }

    // Null, the test skipped or failed, when the pair cannot start. A test
    // that starts a pair after another gives it a `folder` of its own below
    // the test's (its probe log, projects and keys apart from the first's).
    std::unique_ptr<ImpairedPair> startPair(const LoopbackVariant& variant, int links = 1, bool encrypted = false,
                                            std::vector<std::string> environment = {},
                                            const std::string& folder = {}) {
        std::string why;
        std::string home = root();
        if (!folder.empty()) {
            home += "/" + folder;
            std::error_code failed;
            std::filesystem::create_directories(home, failed);
            EXPECT_FALSE(failed) << home << ": " << failed.message();
        }
        auto pair = ImpairedPair::start(home, variant, &why, links, {}, encrypted, std::move(environment));
        if (!pair && (why.find("need root") != std::string::npos || why.find("not installed") != std::string::npos)) {
            skip(why);
            return nullptr;
        }
        EXPECT_NE(pair, nullptr) << why;
        return pair;
    }
    void skip(const std::string& why) { KAVO_MISSING(why); }

    // Whether a window's condition may regulate the stream's rate down
    // (off_pictures_fault): a start, loss, a cap, a blackout and what
    // follows them may; a clean window after the start, jitter and a link
    // of a bonded group that the others make good may not.
    enum class Rate { MayFall, Kept };

    WindowFigures measure(ImpairedPair& pair, const Impairment& impairment, u32 frames, Rate rate = Rate::MayFall) {
        return measure(pair, std::vector<Impairment>(static_cast<size_t>(pair.network().links()), impairment), frames,
                       rate);
    }
    WindowFigures measure(ImpairedPair& pair, const std::vector<Impairment>& perLink, u32 frames,
                          Rate rate = Rate::MayFall) {
        std::string why;
        WindowFigures w = pair.measure(perLink, frames, &why);
        return checked(std::move(w), why, perLink, rate);
    }
    // The same, going on past `frames` until `awaited` holds (ImpairedPair::measureUntil).
    WindowFigures measureUntil(ImpairedPair& pair, const Impairment& impairment, u32 frames, u32 boundFrames,
                               const std::function<bool()>& awaited, bool* held) {
        std::string why;
        WindowFigures w = pair.measureUntil(impairment, frames, boundFrames, awaited, held, &why);
        return checked(std::move(w), why,
                       std::vector<Impairment>(static_cast<size_t>(pair.network().links()), impairment),
                       Rate::MayFall);
    }
    WindowFigures checked(WindowFigures w, const std::string& why, const std::vector<Impairment>& perLink, Rate rate) {
        EXPECT_TRUE(why.empty()) << why;
        // Whatever the link does, every picture shown is its source frame's.
        EXPECT_EQ(off_pictures_fault(w, rate == Rate::MayFall), "");
        if (!w.coarse.empty()) {
            std::printf("    %s%s\n", w.coarseText.c_str(),
                        w.startPointAtLowRate ? " (after a start point at a regulated-down rate)" : "");
        }
        std::string text;
        for (const Impairment& i : perLink) {
            text += (text.empty() ? "" : " / ") + i.text();
        }
        std::printf("%-28s %s\n", text.c_str(), w.text().c_str());
        std::fflush(stdout);
        return w;
    }

    // The clean window's figures the checks after a cap go on from.
    struct CapFigures {
        WindowFigures clean;
        double full = 0.0; // Mbit/s, its median second
        double fullest = 0.0; // Mbit/s, its highest second
        double fullFactor = 0.0; // its median factor
        double fullAsked = 0.0; // Mbit/s, the median second's rate asked of the encoder
    };
    // The start and a clean window on a running pair, sampled from then on.
    void cleanBeforeCaps(ImpairedPair& pair, CapFigures* figures);
    // A rate cap at `share` of the stream's bitrate on a running pair for
    // `frames` source frames, then its lift (see
    // ARateCapIsMetWithinThreeSecondsAndItsLiftAsFast).
    void capAndLift(ImpairedPair& pair, const LoopbackVariant& variant, const CapFigures& figures, double share,
                    u32 frames, const std::string& row);
};

using test::figures_after;

// Mbit/s the streamer offered over a span of samples, or link k carried (k >= 0).
double rate_between(const std::vector<TrafficSample>& t, size_t from, size_t to, int link = -1) {
    if (t.empty() || to <= from || to >= t.size()) {
        return 0.0;
    }
    return link < 0 ? offered_mbit(t[from], t[to]) : link_mbit(t[from], t[to], link);
}

// The sample `seconds` before sample i (the first one when none is that old).
size_t sample_before(const std::vector<TrafficSample>& t, size_t i, double seconds) {
    size_t j = i;
    while (j > 0 && t[i].seconds - t[j].seconds < seconds) {
        --j;
    }
    return j;
}

// The streamer's once-a-second "bitrate factor F" figures, each placed at
// the first traffic sample that saw its line in the log (when and at which
// source frame it was logged, within the sampling period).
struct LoggedFactor {
    double seconds = 0.0;
    u32 counter = 0;
    double factor = 0.0;
};
// The streamer's once-a-second lines with the factor and the rate asked of
// the encoder over the second before ("asked of the encoder R Mbps"), each
// placed by its own time stamp (UTC, milliseconds) at the first traffic
// sample taken at or after it: the streamer's log reaches the harness in
// blocks, seconds late at times.
struct LoggedSecond {
    size_t sample = 0;
    u32 counter = 0;
    double factor = 0.0;
    double askedMbit = 0.0;
};
std::vector<LoggedSecond> logged_seconds(const std::string& log, const std::vector<TrafficSample>& t) {
    const std::string head = ", bitrate factor ";
    const std::string asked = ", asked of the encoder ";
    // The samples' clock (steady) against the wall clock of the stamps.
    const double wallLessSteady =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::vector<LoggedSecond> out;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        const size_t end = std::min(log.find('\n', at), log.size());
        const size_t a = log.find(asked, at);
        std::tm stamp{};
        double second = 0.0;
        if (a >= end || std::sscanf(log.c_str() + start, "%d-%d-%dT%d:%d:%lfZ", &stamp.tm_year, &stamp.tm_mon,
                                    &stamp.tm_mday, &stamp.tm_hour, &stamp.tm_min, &second) != 6) {
            continue;
        }
        stamp.tm_year -= 1900;
        stamp.tm_mon -= 1;
        const double steady = static_cast<double>(timegm(&stamp)) + second - wallLessSteady;
        size_t i = 0;
        while (i < t.size() && t[i].seconds < steady) {
            ++i;
        }
        if (i == t.size()) {
            break;
        }
        out.push_back({i, t[i].sourceCounter, std::atof(log.c_str() + at + head.size()),
                       std::atof(log.c_str() + a + asked.size())});
    }
    return out;
}

std::vector<LoggedFactor> logged_factors(const std::string& log, const std::vector<TrafficSample>& t) {
    const std::string head = ", bitrate factor ";
    std::vector<LoggedFactor> out;
    size_t i = 0;
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        while (i < t.size() && t[i].streamerLogSize <= at) {
            ++i;
        }
        if (i == t.size()) {
            break;
        }
        out.push_back({t[i].seconds, t[i].sourceCounter, std::atof(log.c_str() + at + head.size())});
    }
    return out;
}

// The factors logged from source frame `first` up to `end`.
std::vector<double> factors_between(const std::vector<LoggedFactor>& f, u32 first, u32 end) {
    std::vector<double> out;
    for (const LoggedFactor& x : f) {
        if (x.counter >= first && x.counter < end) {
            out.push_back(x.factor);
        }
    }
    return out;
}

std::string joined_figures(const std::vector<double>& v) {
    std::string text;
    char one[32];
    for (double x : v) {
        std::snprintf(one, sizeof(one), "%s%.2f", text.empty() ? "" : " ", x);
        text += one;
    }
    return text;
}

// Each shown picture against the source's frame of its stamp, over the whole
// picture: the largest difference of a cell's mean colour (frame_stamp.h's
// grid) outside the stamp's corner, with the picture's counter. Pictures
// without a grid are left out.
struct PictureMismatch {
    u32 counter = 0;
    int worst = 0;
};

std::vector<PictureMismatch> picture_mismatches(const std::vector<ProbeRecord>& records, u32 first, u32 end,
                                                SourceGrids& grids) {
    std::vector<PictureMismatch> out;
    for (const ProbeRecord& r : records) {
        if (!r.valid || r.stamp.counter < first || r.stamp.counter >= end) {
            continue;
        }
        const int worst = grids.mismatch(r.grid, r.stamp.counter);
        if (worst >= 0) {
            out.push_back({r.stamp.counter, worst});
        }
    }
    return out;
}

std::string mismatch_text(std::vector<PictureMismatch> m) {
    if (m.empty()) {
        return "no picture with a grid";
    }
    std::vector<int> w;
    for (const PictureMismatch& x : m) {
        w.push_back(x.worst);
    }
    std::sort(w.begin(), w.end());
    std::sort(m.begin(), m.end(), [](const PictureMismatch& a, const PictureMismatch& b) { return a.worst > b.worst; });
    char line[256];
    std::snprintf(line, sizeof(line), "%zu pictures, a cell's colour off by median %d, 99th %d, most %d; worst at",
                  w.size(), w[w.size() / 2], w[w.size() * 99 / 100], w.back());
    std::string text = line;
    for (size_t i = 0; i < m.size() && i < 8; ++i) {
        text += " " + std::to_string(m[i].counter) + ":" + std::to_string(m[i].worst);
    }
    return text;
}

// Loss, then a blackout, on one running pair (the shipped projects' repair
// settings). Checked in the stream's own terms:
//   - at 5 % random loss each way, the player shows at least 95 % of the
//     source frames it showed on the clean link just before, and no run of
//     more than 15 source frames (0.5 s) goes without a new picture beyond
//     the longest such run of the clean link;
//   - under bursts of 30 datagrams lost on the way to the player (about one
//     frame in eight the repair cannot rebuild; two spells of 5 s), no run
//     of more than 30 source frames (1 s) goes without a new picture and at
//     least half the clean run's frames show in each spell: each lost frame
//     costs a start point one round trip later, not a refresh wave (the
//     picture gone for most of the window);
//   - after a 2 s blackout the first new picture is of a source frame at
//     most 9 frames (0.3 s) after the first one pushed once the link was
//     clean again.
TEST_F(ImpairedLink, ALostFrameCostsAMomentAndABlackoutLittleMore) {
    auto pair = startPair(small_variant());
    if (!pair) {
        return;
    }
    measure(*pair, Impairment{}, 60); // the start
    const WindowFigures clean = measure(*pair, Impairment{}, 300, Rate::Kept);
    Impairment loss;
    loss.loss = 0.05;
    const WindowFigures lossy = measure(*pair, loss, 300);
    EXPECT_GT(lossy.droppedByRules, 0u);
    EXPECT_EQ(costs_nothing_fault(lossy), "") << "clean: " << clean.text() << "\nlossy: " << lossy.text();
    EXPECT_LE(lossy.longestDarkFrames, std::max<u32>(15, clean.longestDarkFrames))
        << "clean: " << clean.text() << "\nlossy: " << lossy.text();

    // Bursts of 30 datagrams lost on the way to the player (the reports
    // still come back): frames the repair cannot rebuild, about one in
    // eight. In two spells of 150 frames (5 s), 90 clean frames between:
    // the regulator takes the lost packets for a loss penalty, and over 10 s
    // of such bursts on end its factor walked down to its floor (0.00 once
    // in 18 runs, 8 s in), where the pictures are too coarse for their stamps
    // to be read. A spell measures a lost frame's cost at the stream's rate.
    Impairment heavy;
    heavy.burstStart = 0.003;
    heavy.burstMean = 30;
    heavy.streamOnly = true;
    u64 lost = 0;
    u64 held = 0;
    for (int spell = 0; spell < 2; ++spell) {
        if (spell > 0) {
            measure(*pair, Impairment{}, 90);
        }
        const size_t logFrom = pair->streamer().log().size();
        const WindowFigures heavyLoss = measure(*pair, heavy, 150);
        held += heavyLoss.lossesAfter.heldBack - heavyLoss.lossesBefore.heldBack;
        lost += heavyLoss.givenUp() + (heavyLoss.lossesAfter.neverArrived - heavyLoss.lossesBefore.neverArrived);
        double lowest = 1.0;
        for (const StreamerSecond& second : streamer_seconds(pair->streamer().log(), logFrom)) {
            lowest = std::min(lowest, second.factor);
        }
        std::printf("bursts, spell %d: the streamer's lowest bitrate factor %.2f\n", spell + 1, lowest);
        EXPECT_LE(heavyLoss.longestDarkFrames, std::max<u32>(30, clean.longestDarkFrames)) << heavyLoss.text();
        EXPECT_GE(heavyLoss.shownShare(), 0.5 * clean.shownShare()) << "clean: " << clean.text() << "\nbursts: "
                                                                    << heavyLoss.text();
    }
    std::printf("bursts of 30: %llu frames lost after repair, %llu pictures held back\n",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(held));
    ASSERT_GE(lost, 10u) << "the bursts left the repair little to give up";

    Impairment blackout;
    blackout.blackout = true;
    const WindowFigures dark = measure(*pair, blackout, 60);
    u32 firstAfter = 0;
    for (const ProbeRecord& r : pair->records()) {
        if (r.valid && r.stamp.counter >= dark.cleanAgainCounter &&
            (firstAfter == 0 || r.stamp.counter < firstAfter)) {
            firstAfter = r.stamp.counter;
        }
    }
    ASSERT_GT(firstAfter, 0u) << "no picture after the blackout";
    std::printf("blackout: the first picture after it is source frame %u, %u frames after its end\n", firstAfter,
                firstAfter - dark.cleanAgainCounter);
    EXPECT_LE(firstAfter - dark.cleanAgainCounter, 9u) << "source frames after the blackout's end before the first shown";
    std::string why;
    EXPECT_TRUE(pair->stop(&why)) << why;
}

// +-10 ms of jitter (20 ms delay each way), nothing lost, frames 33 ms
// apart: no frame is given up (the player's reassembly waits for a frame's
// late packets once a newer frame came whole), and the player shows as many
// frames as on the clean link. The streamer sends one repair packet a frame
// (the least repair there is): a frame is then whole only with nearly all
// of its packets, so its latest packet decides, as without repair.
TEST_F(ImpairedLink, JitterCostsNoFrame) {
    LoopbackVariant leastRepair = small_variant();
    leastRepair.fecAmount = 0.0f;
    auto pair = startPair(leastRepair);
    if (!pair) {
        return;
    }
    measure(*pair, Impairment{}, 60);
    const WindowFigures clean = measure(*pair, Impairment{}, 300, Rate::Kept);
    Impairment jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 10;
    const WindowFigures jittery = measure(*pair, jitter, 450, Rate::Kept);
    EXPECT_EQ(jittery.givenUp(), 0u) << "frames given up under jitter: " << jittery.text();
    EXPECT_EQ(jittery.lossesAfter.gaps, jittery.lossesBefore.gaps) << "frames missing before the decoder";
    EXPECT_EQ(costs_nothing_fault(jittery), "") << "clean: " << clean.text() << "\njitter: "
                                                               << jittery.text();
    std::string why;
    EXPECT_TRUE(pair->stop(&why)) << why;
}

// Datagrams of one IP length that left a side's namespace, counted by a
// rule without a verdict on its OUTPUT chain. A handshake initiation is 148
// bytes of UDP payload (176 of IP), a response 92 (120); transport data is
// 32 plus a multiple of 16, never either.
constexpr int kInitiationIpLength = 176;
constexpr int kResponseIpLength = 120;

// Counts the side's UDP datagrams of an IP length that it sends (OUTPUT) or receives (INPUT).
bool count_length(const ImpairedNetwork& net, ImpairedNetwork::Side side, int length, std::string* why,
                  const std::string& chain = "OUTPUT") {
    if (!net.runIn(side, {"iptables", "-w", "-A", chain, "-p", "udp", "-m", "length", "--length",
                          std::to_string(length)})) {
        *why = "iptables could not add a counting rule";
        return false;
    }
    return true;
}

u64 counted(const ImpairedNetwork& net, ImpairedNetwork::Side side, int length, const std::string& chain = "OUTPUT") {
    std::string out;
    if (!net.runIn(side, {"iptables", "-w", "-L", chain, "-v", "-x", "-n"}, &out)) {
        return 0;
    }
    const std::string tail = "length " + std::to_string(length);
    size_t from = 0;
    while (from < out.size()) {
        const size_t end = std::min(out.find('\n', from), out.size());
        std::string line = out.substr(from, end - from);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
            line.pop_back();
        }
        if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
            return std::strtoull(line.c_str(), nullptr, 10);
        }
        from = end + 1;
    }
    return 0;
}

// The encrypted link (the shipped projects, a key pair for each side, the
// streamer's rekey time shortened to 5 s), one pair for all of it:
//   - under +-10 ms of jitter (20 ms delay each way, nothing lost: real
//     reordering of the sealed datagrams) the player brings at least 95 %
//     of the frames the streamer put out to its render thread;
//   - under 5 % random loss each way, with the keys renewed meanwhile (the
//     player's handshake responses counted), no frame is given up and 95 %
//     of the frames put out come to the player;
//   - a player ended with SIGTERM and started again at once shows its first
//     picture within 3 s of its render loop's start (its program's own
//     start left out): it answers the streamer's data
//     for the session it no longer has with a handshake of its own, which
//     the streamer answers (its responses counted where the player receives
//     them, by the first picture), and that session brings the picture: by
//     then the player has answered no handshake of the streamer's. The
//     restart follows a rekey of the streamer's (the player's response to
//     it seen), so the streamer's next one is a whole rekey time away. With
//     the player's handshake taken out the streamer's 5 s rekey alone brings
//     the new player its keys, which it answers: once the restart fell 3 s
//     before that rekey, and its first picture came near the 3 s bound.
TEST_F(ImpairedLink, TheEncryptedLinkTakesJitterRekeysUnderLossAndARestartedPlayerAtOnce) {
    auto pair = startPair(small_variant(), 1, true, {"KAVO_TEST_TUNNEL_REKEY_AFTER_MS=5000"});
    if (!pair) {
        return;
    }
    using Side = ImpairedNetwork::Side;
    std::string why;
    ASSERT_TRUE(count_length(pair->network(), Side::Player, kInitiationIpLength, &why)) << why;
    ASSERT_TRUE(count_length(pair->network(), Side::Player, kResponseIpLength, &why)) << why;
    ASSERT_TRUE(count_length(pair->network(), Side::Player, kResponseIpLength, &why, "INPUT")) << why;
    ASSERT_TRUE(count_length(pair->network(), Side::Player, kInitiationIpLength, &why, "INPUT")) << why;
    ASSERT_TRUE(count_length(pair->network(), Side::Streamer, kResponseIpLength, &why, "INPUT")) << why;
    measure(*pair, Impairment{}, 60); // the start
    const WindowFigures clean = measure(*pair, Impairment{}, 300, Rate::Kept);
    Impairment jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 10;
    const WindowFigures jittery = measure(*pair, jitter, 450, Rate::Kept);
    EXPECT_EQ(jittery.givenUp(), 0u) << "frames given up under jitter: " << jittery.text();
    EXPECT_EQ(costs_nothing_fault(jittery), "") << "clean: " << clean.text() << "\njitter: "
                                                               << jittery.text();

    // What a missing rekey leaves to tell: each end's handshake messages
    // seen at the player's end (which end stopped: the streamer sending
    // initiations, or the player answering them, or starting its own),
    // whether each program still runs, and the lines of both programs'
    // tunnels from the lossy window on.
    const size_t streamerLogFrom = pair->streamer().log().size();
    const size_t playerLogFrom = pair->player().log().size();
    const auto tunnelTrail = [&] {
        const auto n = [&](int length, const char* chain) {
            return std::to_string(counted(pair->network(), Side::Player, length, chain));
        };
        std::string text = "at the player's end so far: " + n(kInitiationIpLength, "INPUT") +
                           " handshake initiations of the streamer's came in and " + n(kResponseIpLength, "OUTPUT") +
                           " responses went out (" +
                           std::to_string(counted(pair->network(), Side::Streamer, kResponseIpLength, "INPUT")) +
                           " reached the streamer); " + n(kInitiationIpLength, "OUTPUT") +
                           " initiations of the player's own went out and " + n(kResponseIpLength, "INPUT") +
                           " responses came in; the streamer " +
                           (pair->streamer().running() ? "runs" : "has ended") + ", the player " +
                           (pair->player().running() ? "runs" : "has ended");
        for (const auto& [name, log, from] : {std::tuple<const char*, std::string, size_t>{
                                                  "streamer", pair->streamer().log(), streamerLogFrom},
                                              {"player", pair->player().log(), playerLogFrom}}) {
            for (size_t at = log.find("net::tunnel", from); at != std::string::npos;
                 at = log.find("net::tunnel", at + 1)) {
                const size_t begin = log.rfind('\n', at) + 1;
                const size_t end = std::min(log.find('\n', at), log.size());
                text += std::string("\n    ") + name + ": " + log.substr(begin, end - begin);
                at = end;
            }
        }
        return text;
    };
    // The lossy window goes on until a rekey completed in it (a response of
    // the player's reached the streamer: counted behind the loss at the
    // streamer's end), so its figures always hold one. The streamer tries
    // every 5.25 s or so, again 5 s after an attempt whose initiation or
    // response was lost (1 in 10 at 5 % each way): 300 frames (10 s, one or
    // two attempts) saw no response of the player's once in 140 runs; up to
    // 1500 (nine attempts or more) miss a completed one under once in 10^9.
    const u64 responsesBefore = counted(pair->network(), Side::Player, kResponseIpLength);
    const u64 completedBefore = counted(pair->network(), Side::Streamer, kResponseIpLength, "INPUT");
    Impairment loss;
    loss.loss = 0.05;
    constexpr u32 kLossyFrames = 300;
    constexpr u32 kLossyBoundFrames = 1500;
    bool rekeyed = false;
    const WindowFigures lossy = measureUntil(
        *pair, loss, kLossyFrames, kLossyBoundFrames,
        [&] { return counted(pair->network(), Side::Streamer, kResponseIpLength, "INPUT") > completedBefore; },
        &rekeyed);
    const u64 rekeys = counted(pair->network(), Side::Player, kResponseIpLength) - responsesBefore;
    const u64 completed = counted(pair->network(), Side::Streamer, kResponseIpLength, "INPUT") - completedBefore;
    std::printf("rekeys under 5 %% loss over %u source frames: %llu handshake responses of the player, %llu of "
                "them reached the streamer\n",
                lossy.end - lossy.first, static_cast<unsigned long long>(rekeys),
                static_cast<unsigned long long>(completed));
    EXPECT_TRUE(rekeyed) << "no rekey completed (a response of the player's at the streamer) within "
                         << kLossyBoundFrames << " source frames of 5 % loss; " << tunnelTrail();
    EXPECT_GT(lossy.droppedByRules, 0u);
    EXPECT_EQ(lossy.givenUp(), 0u) << "frames given up across the rekeys: " << lossy.text();
    EXPECT_EQ(lossy.lossesAfter.neverArrived, lossy.lossesBefore.neverArrived) << lossy.text();
    EXPECT_EQ(costs_nothing_fault(lossy), "") << "clean: " << clean.text() << "\nlossy: "
                                                             << lossy.text();

    // A rekey of the streamer's: the player's response to it.
    const u64 responsesBeforeRekey = counted(pair->network(), Side::Player, kResponseIpLength);
    const auto rekeyBound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counted(pair->network(), Side::Player, kResponseIpLength) == responsesBeforeRekey &&
           std::chrono::steady_clock::now() < rekeyBound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // polling the rule's counter
    }
    ASSERT_GT(counted(pair->network(), Side::Player, kResponseIpLength), responsesBeforeRekey)
        << "no rekey of the streamer's within 30 s; " << tunnelTrail();
    const u64 initiationsBefore = counted(pair->network(), Side::Player, kInitiationIpLength);
    const u64 answersBefore = counted(pair->network(), Side::Player, kResponseIpLength, "INPUT");
    const u64 ownResponsesBefore = counted(pair->network(), Side::Player, kResponseIpLength);
    const u64 streamerInitiationsBefore = counted(pair->network(), Side::Player, kInitiationIpLength, "INPUT");
    // The counters the moment the first picture of the new player shows.
    u64 answersAtPicture = 0;
    u64 ownResponsesAtPicture = 0;
    u64 streamerInitiationsAtPicture = 0;
    double sinceLoop = 0.0;
    const auto restart = pair->restartPlayer(60.0, &why, &sinceLoop, [&] {
        answersAtPicture = counted(pair->network(), Side::Player, kResponseIpLength, "INPUT") - answersBefore;
        ownResponsesAtPicture = counted(pair->network(), Side::Player, kResponseIpLength) - ownResponsesBefore;
        streamerInitiationsAtPicture =
            counted(pair->network(), Side::Player, kInitiationIpLength, "INPUT") - streamerInitiationsBefore;
    });
    ASSERT_TRUE(restart) << why << "\nplayer:\n" << pair->player().log();
    const double firstPicture = *restart;
    const u64 initiated = counted(pair->network(), Side::Player, kInitiationIpLength) - initiationsBefore;
    char handshakes[480];
    std::snprintf(handshakes, sizeof(handshakes),
                  "first picture %.2f s after its new start, %.2f s after its render loop started; %llu handshake "
                  "initiations of its own, %llu answered by the streamer and %llu of the streamer's (%llu reached "
                  "it) answered by it when the picture showed",
                  firstPicture, sinceLoop, static_cast<unsigned long long>(initiated),
                  static_cast<unsigned long long>(answersAtPicture),
                  static_cast<unsigned long long>(ownResponsesAtPicture),
                  static_cast<unsigned long long>(streamerInitiationsAtPicture));
    std::printf("restarted player: %s\n", handshakes);
    EXPECT_GE(initiated, 1u) << "the restarted player did not answer the data of the lost session with a handshake: "
                             << handshakes;
    EXPECT_GE(answersAtPicture, 1u) << "the first picture came before the streamer answered the player's handshake: "
                                    << handshakes;
    EXPECT_EQ(ownResponsesAtPicture, 0u)
        << "the first picture came from a handshake of the streamer's, which the restarted player answered, not from "
           "its own: "
        << handshakes;
    // What the lost session costs: from the new player's render loop start
    // (its program's own start left out: the whole restart took 5.5-7.9 s
    // beside a load of 155, 0.5 s on a quiet machine; it is printed).
    EXPECT_LE(sinceLoop, 3.0) << handshakes;
    EXPECT_TRUE(pair->stop(&why)) << why;
}

void ImpairedLink::cleanBeforeCaps(ImpairedPair& pair, CapFigures* figures) {
    pair.startSampling(0.1);
    measure(pair, Impairment{}, 60); // the start
    const WindowFigures clean = measure(pair, Impairment{}, 150, Rate::Kept);
    const std::vector<TrafficSample> t = pair.traffic();
    std::vector<double> seconds;
    for (size_t i = sample_at_counter(t, clean.first) + 10; i < sample_at_counter(t, clean.end); ++i) {
        seconds.push_back(rate_between(t, i - 10, i));
    }
    ASSERT_FALSE(seconds.empty()) << "no traffic samples of the clean window";
    std::sort(seconds.begin(), seconds.end());
    std::vector<double> cleanFactors = factors_between(logged_factors(pair.streamer().log(), t), clean.first, clean.end);
    ASSERT_FALSE(cleanFactors.empty()) << "no factor logged in the clean window";
    std::sort(cleanFactors.begin(), cleanFactors.end());
    figures->clean = clean;
    figures->full = seconds[seconds.size() / 2];
    figures->fullest = seconds.back();
    figures->fullFactor = cleanFactors[cleanFactors.size() / 2];
    // The rate asked of the encoder over the clean window's seconds (each
    // line's second within the window).
    std::vector<double> asked;
    for (const LoggedSecond& s : logged_seconds(pair.streamer().log(), t)) {
        if (s.counter >= clean.first + 30 && s.counter <= clean.end) {
            asked.push_back(s.askedMbit);
        }
    }
    ASSERT_FALSE(asked.empty()) << "no rate asked of the encoder logged in the clean window";
    std::sort(asked.begin(), asked.end());
    figures->fullAsked = asked[asked.size() / 2];
}

void ImpairedLink::capAndLift(ImpairedPair& pair, const LoopbackVariant& variant, const CapFigures& figures,
                              double share, u32 frames, const std::string& row) {
    SCOPED_TRACE(row);
    std::printf("%s:\n", row.c_str());
    const WindowFigures& clean = figures.clean;
    const double full = figures.full;
    Impairment cap;
    cap.rateMbit = share * static_cast<double>(variant.bitrate) / 1e6;
    const WindowFigures capped = measure(pair, cap, frames);
    measure(pair, Impairment{}, 150); // the lift, and the seconds logged from 3 s after it
    const std::vector<TrafficSample> t = pair.traffic();
    const u32 settleBy = capped.first + 90;
    const size_t lift = sample_at_counter(t, capped.cleanAgainCounter);
    double worst = 0.0;
    u32 worstAt = 0;
    for (size_t i = sample_at_counter(t, settleBy); i < lift; ++i) {
        const size_t from = sample_before(t, i, 1.0);
        if (t[from].sourceCounter < settleBy) {
            continue;
        }
        const double rate = rate_between(t, from, i);
        if (rate > worst) {
            worst = rate;
            worstAt = t[i].sourceCounter;
        }
    }
    std::printf("full rate %.2f Mbit/s; under the %.1f Mbit/s cap from 3 s on: the highest second %.2f Mbit/s (up to "
                "source frame %u of %u..%u)\n",
                full, cap.rateMbit, worst, worstAt, capped.first, capped.end);
    EXPECT_GT(full, 1.5 * cap.rateMbit) << "the clean window's rate: the cap would not cap it";
    EXPECT_GT(worst, 0.0) << "no second sampled under the cap";
    EXPECT_LT(worst, cap.rateMbit) << "a second from 3 s after the cap on went out at or above it";
    WindowFigures settled = window_figures(pair.records(), settleBy, capped.end);
    settled.sent = pair.putOut(settleBy, capped.end);
    settled.outputScaledDown = pair.outputScaledDown(t[sample_at_counter(t, settleBy)].streamerLogSize,
                                                     t[sample_at_counter(t, capped.end)].streamerLogSize);
    std::printf("under the cap from 3 s on: %s\n", settled.text().c_str());
    SourceGrids grids(variant.width, variant.height);
    std::printf("whole pictures, clean: %s\n",
                mismatch_text(picture_mismatches(pair.records(), clean.first, clean.end, grids)).c_str());
    // The whole of each picture shown from 3 s after the cap on against the
    // source's frame of its stamp (not only the stamp's corner): coding moves
    // a cell's mean colour by a few levels (3 on a clean link, at most 11
    // under the cap), a picture partly another's by far more (the source's
    // frames differ by about 19 from one to the next, other pictures by
    // 100 and more).
    const std::vector<PictureMismatch> whole =
        picture_mismatches(pair.records(), settleBy, capped.end, grids);
    std::printf("whole pictures, under the cap from 3 s on: %s\n", mismatch_text(whole).c_str());
    std::printf("unreadable stamps, clean and under the cap: %s\n",
                unreadable_text(pair.records(), clean.first, capped.end, grids).c_str());
    std::fflush(stdout);
    EXPECT_GE(whole.size(), settled.shown / 2) << "pictures with their grid under the cap from 3 s on";
    // Settled under the cap, the rate falls no further: no picture is off its frame.
    WindowFigures settledPictures = settled;
    judge_pictures(pair.records(), grids, &settledPictures);
    EXPECT_EQ(off_pictures_fault(settledPictures, false), "") << "under the cap from 3 s on";
    EXPECT_EQ(costs_nothing_fault(settled), "")
        << "clean: " << clean.text() << "\nunder the cap from 3 s on: " << settled.text();
    const std::vector<double> cappedFactors =
        factors_between(logged_factors(pair.streamer().log(), t), settleBy, capped.end);
    ASSERT_GE(cappedFactors.size(), 5u) << "factors logged under the cap from 3 s on";
    double mean = 0.0;
    for (double f : cappedFactors) {
        mean += f / static_cast<double>(cappedFactors.size());
    }
    std::printf("factors under the cap from 3 s on: %s (mean %.3f)\n", joined_figures(cappedFactors).c_str(), mean);
    const std::string& log = pair.streamer().log();
    const size_t capLog = t[sample_at_counter(t, capped.first)].streamerLogSize;
    const size_t liftLog = t[lift].streamerLogSize;
    // The streamer's once-a-second figures and its cuts, from the cap to its lift.
    for (size_t from = log.rfind('\n', capLog) + 1; from < liftLog;) {
        const size_t to = std::min(log.find('\n', from), log.size());
        const std::string line = log.substr(from, to - from);
        if (line.find(", bitrate factor ") != std::string::npos || line.find("The link is full") != std::string::npos) {
            std::printf("    streamer: %s\n", line.c_str());
        }
        from = to + 1;
    }
    for (double f : cappedFactors) {
        EXPECT_NEAR(f, mean, 0.2 * mean) << "a factor under the cap from 3 s on, all: "
                                         << joined_figures(cappedFactors);
    }

    // The raw figure: the first half second at 90 % of the clean window's rate.
    i64 back = -1;
    for (size_t i = lift + 5; i < t.size(); ++i) {
        if (rate_between(t, i - 5, i) >= 0.9 * full) {
            back = static_cast<i64>(t[i].sourceCounter) - static_cast<i64>(capped.cleanAgainCounter);
            break;
        }
    }
    std::printf("back at 90 %% of the full rate %lld source frames after the lift\n", static_cast<long long>(back));
    // The lift's own events, from 90 source frames after it on: the
    // regulator's factor back (every factor logged at least 0.9), and each
    // second logged then out on the link at 90 % of the full rate as the
    // streamer asked it of the encoder in that second: the clean window's
    // median second times the second's asked rate over the clean window's.
    // The asked rate is the factor times the frames the render loop began
    // times the bits each was given (bitrate over 60 frames a second times
    // 60 over the loop's averaged rate): on a busy machine the loop's rate
    // moves by a quarter within a second, faster than its average follows,
    // and the stream's rate at a factor of 1 with it.
    const u32 liftedBy = capped.cleanAgainCounter + 90;
    std::string lifted;
    size_t checked = 0;
    for (const LoggedSecond& s : logged_seconds(log, t)) {
        if (s.counter < liftedBy) {
            continue;
        }
        const size_t from = sample_before(t, s.sample, 1.0);
        const double rate = rate_between(t, from, s.sample);
        const double asked = full * s.askedMbit / std::max(1e-9, figures.fullAsked);
        char text[96];
        std::snprintf(text, sizeof(text), "[at %u: factor %.2f, %.2f Mbit/s out, %.2f asked] ", s.counter, s.factor,
                      rate, asked);
        lifted += text;
        EXPECT_GE(s.factor, 0.9) << "a factor logged from 90 source frames after the lift on";
        EXPECT_GE(rate, 0.9 * asked) << "a second logged from 90 source frames after the lift on: " << text;
        ++checked;
    }
    std::printf("from 90 source frames after the lift on (the clean window's median second %.2f Mbit/s asked "
                "%.2f of the encoder): %s\n",
                full, figures.fullAsked, lifted.c_str());
    EXPECT_GE(checked, 1u) << "no second logged from 90 source frames after the lift on";
}

// The shipped projects under a rate cap at half the stream's bitrate (tc tbf
// on the streamer's side; each cap of the table is lifted before the next),
// over the encrypted link and the plain one, each a pair of its own (the
// encrypted link's datagrams carry the tunnel's overhead besides the
// stream's bytes, under the same cap); then, on the
// plain link's pair, a single delay spike, a blackout longer than the
// streamer's wait for feedback before it sends key frames alone, and losses
// the repair cannot make good. Checked in the stream's own terms, source
// frames (the rate is what the streamer's namespace offered to the link,
// before the cap's queue, sampled every 0.1 s; the factor is the
// streamer's once-a-second figure), for each cap (10 s) on each link:
//   - from 90 source frames (3 s) after the cap came until it was lifted,
//     the rate over every second is under the cap (the regulator once swung
//     between starving the stream and overrunning the link; the encrypted
//     link's seconds went to 2.05 Mbit/s under a cap of 2, its factor held
//     by a ceiling that took the repair packets the cap dropped for
//     delivered), and every factor logged then lies within 20 % of their
//     mean (the cut to what the link delivers and the climb once took
//     turns, 0.16 and 0.40 a second apart; later the ceiling's rise went
//     on to the cap and the next cut, 0.19 to 0.30 and back; on a busy
//     machine a first cut measured among the frames the cap's queue starved
//     went to 0.16, and the losses of the frames behind that queue held it
//     there for 4 s before the rise to 0.30);
//   - at least 95 % as many of those frames are shown as of the clean
//     window before, each picture whole;
//   - from 90 source frames after the lift on, every factor logged is back
//     at 0.9 and each second logged goes out at 90 % of the clean window's
//     rate as the streamer asked it of the encoder in that second (the
//     controllers alone once took ten seconds and more; the losses of the
//     frames the cap's queue held when it went once held the climb for a
//     second);
//   - each picture the streamer coded is one slice (on eight cores the
//     encoder cut a picture into five, and at the cap's onset the player
//     showed a picture whose last slice, starved, was two frames old);
//   - after the stream's datagrams were held 0.85 s for half a second
//     (nothing lost), every factor logged from 90 source frames (3 s) after
//     on is at least 80 % of the last one before;
//   - from 1 s into a 12 s blackout until the reports are back, no second
//     goes out above the rate regulated before it (the clean window's
//     highest second at the factor then), and from 4 s into it none above a
//     quarter of that (the factor halves each second from 1 s on: a quarter
//     at 3 s, the second after 4 s leaves room for a busy machine's late
//     frames): the streamer once went on into the dead link at its full
//     rate, key frames alone in the end;
//   - with frames lost after repair, the streamer's once-a-second report
//     shows the regulator's loss penalty (the player's lost packets weigh in
//     its bandwidth controller).
namespace {

// The coded slices of an H.264 stream in Annex B form, and of them those that
// do not begin their picture (first_mb_in_slice above 0: the slice header's
// first bit is 0).
struct CodedSlices {
    u64 slices = 0;
    u64 later = 0;
};

CodedSlices coded_slices(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CodedSlices c;
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            const int type = b[i + 3] & 0x1F;
            if (type == 1 || type == 5) {
                ++c.slices;
                c.later += (b[i + 4] & 0x80) == 0 ? 1 : 0;
            }
            i += 3;
        }
    }
    return c;
}

} // namespace

TEST_F(ImpairedLink, ARateCapIsMetWithinThreeSecondsAndItsLiftAsFast) {
    const LoopbackVariant variant = small_variant();
    std::string why;
    // Each cap 10 s: 7 s of it from 3 s on, 7 of the factors logged.
    constexpr u32 kCapFrames = 300;
    const struct {
        double share; // of the stream's bitrate
        const char* name;
    } caps[] = {{0.5, "a cap at half the bitrate"}};
    // The streamer writes what it codes beside sending it.
    const auto coding = [&](const std::string& path) {
        LoopbackVariant v = variant;
        v.codedOutputPath = path;
        return v;
    };
    const auto allCaps = [&](ImpairedPair& pair, const std::string& link, const std::string& coded,
                             CapFigures* figures) {
        SCOPED_TRACE(link);
        std::printf("%s:\n", link.c_str());
        cleanBeforeCaps(pair, figures);
        if (HasFatalFailure()) {
            return;
        }
        for (const auto& cap : caps) {
            capAndLift(pair, variant, *figures, cap.share, kCapFrames, link + ", " + cap.name);
            if (HasFatalFailure()) {
                return;
            }
        }
        // Each picture the streamer coded, at the full rate, under the cap
        // and after it, is one slice: a picture in slices kept a band of an
        // older frame's where the cap's low rate starved its slice.
        const CodedSlices slices = coded_slices(coded);
        EXPECT_GT(slices.slices, 0u) << "no coded slice in " << coded;
        EXPECT_EQ(slices.later, 0u) << slices.later << " of the " << slices.slices
                                    << " slices the streamer coded begin below their picture's first block row";
    };
    {
        const std::string coded = root() + "/encrypted/coded.h264";
        auto sealed = startPair(coding(coded), 1, true, {}, "encrypted");
        if (!sealed) {
            return;
        }
        CapFigures sealedFigures;
        allCaps(*sealed, "the encrypted link", coded, &sealedFigures);
        if (HasFatalFailure()) {
            return;
        }
        EXPECT_TRUE(sealed->stop(&why)) << why;
    }
    const std::string coded = root() + "/coded.h264";
    auto pair = startPair(coding(coded));
    if (!pair) {
        return;
    }
    CapFigures capFigures;
    allCaps(*pair, "the plain link", coded, &capFigures);
    if (HasFatalFailure()) {
        return;
    }
    const WindowFigures& clean = capFigures.clean;
    const double fullest = capFigures.fullest;
    const double fullFactor = capFigures.fullFactor;
    std::vector<TrafficSample> t;

    // One delay spike: the stream's datagrams held 0.85 s for half a second.
    {
        Impairment spike;
        spike.delayMs = 850;
        spike.streamOnly = true;
        const WindowFigures spiked = measure(*pair, spike, 15);
        const WindowFigures afterSpike = measure(*pair, Impairment{}, 150);
        const std::vector<LoggedFactor> f = logged_factors(pair->streamer().log(), pair->traffic());
        const std::vector<double> before = factors_between(f, 0, spiked.first);
        ASSERT_FALSE(before.empty()) << "no factor logged before the spike";
        const std::vector<double> after = factors_between(f, spiked.first, afterSpike.end);
        const std::vector<double> settledAfter = factors_between(f, spiked.cleanAgainCounter + 90, afterSpike.end);
        std::printf("delay spike: factor %.2f before, then %s; %.2f %% of the clean window's frames shown after it\n",
                    before.back(), joined_figures(after).c_str(),
                    100.0 * afterSpike.shownShare() / std::max(1e-9, clean.shownShare()));
        ASSERT_GE(settledAfter.size(), 2u) << "factors logged from 3 s after the spike";
        for (double x : settledAfter) {
            EXPECT_GE(x, 0.8 * before.back()) << "a factor from 3 s after the spike on, all after it: "
                                              << joined_figures(after);
        }
    }

    // A blackout longer than the streamer waits for feedback before it
    // makes every frame a key frame, and 3 s after it.
    Impairment blackout;
    blackout.blackout = true;
    const WindowFigures dark = measure(*pair, blackout, 360);
    const WindowFigures afterDark = measure(*pair, Impairment{}, 90);
    {
        t = pair->traffic();
        const std::vector<LoggedFactor> f = logged_factors(pair->streamer().log(), t);
        const std::vector<double> before = factors_between(f, 0, dark.first);
        ASSERT_FALSE(before.empty()) << "no factor logged before the blackout";
        const double regulated = fullest * before.back() / fullFactor;
        // From 1 s into it until the reports are back (half a second after
        // its end), and the 3 s after it.
        const size_t darkFrom = sample_at_counter(t, dark.first + 30);
        const size_t feedbackBack = sample_at_counter(t, dark.cleanAgainCounter + 15);
        const size_t darkTo = sample_at_counter(t, dark.cleanAgainCounter + 90);
        const double blind = t[darkFrom].seconds;
        double highest = 0.0;
        double highestLater = 0.0; // from 4 s into it
        double highestAfter = 0.0;
        u32 highestAt = 0;
        std::vector<double> perSecond;
        for (size_t i = darkFrom; i <= darkTo && i < t.size(); ++i) {
            const size_t from = sample_before(t, i, 1.0);
            if (from < darkFrom || t[i].seconds - t[from].seconds < 0.9) {
                continue;
            }
            const double rate = rate_between(t, from, i);
            if ((i - darkFrom) % 10 == 0) {
                perSecond.push_back(rate);
            }
            if (i > feedbackBack) {
                highestAfter = std::max(highestAfter, rate);
                continue;
            }
            if (t[from].seconds - blind >= 3.0) {
                highestLater = std::max(highestLater, rate);
            }
            if (rate > highest) {
                highest = rate;
                highestAt = t[i].sourceCounter;
            }
        }
        std::printf("blackout: factor %.2f before it (%.2f Mbit/s regulated: the clean window's highest second at it); "
                    "from 1 s into it until 3 s after it, seconds of %s Mbit/s; the highest %.2f until the reports "
                    "came back (up to source frame %u of %u..%u, clean again at %u), %.2f from 4 s into it, %.2f after; "
                    "factors %s\n",
                    before.back(), regulated, joined_figures(perSecond).c_str(), highest, highestAt, dark.first,
                    dark.end, dark.cleanAgainCounter, highestLater, highestAfter,
                    joined_figures(factors_between(f, dark.first, afterDark.end)).c_str());
        EXPECT_GT(highest, 0.0) << "no second sampled in the blackout";
        EXPECT_LE(highest, regulated) << "a second from 1 s into the blackout on went out above the rate "
                                         "regulated before it";
        EXPECT_GT(highestLater, 0.0) << "no second sampled from 4 s into the blackout";
        EXPECT_LE(highestLater, 0.25 * regulated) << "a second from 4 s into the blackout on went out above a quarter "
                                                     "of the rate regulated before it";
    }

    // Bursts of 30 datagrams lost on the way to the player: frames the
    // repair cannot rebuild, whose lost packets the player reports.
    const size_t lossLog = pair->streamer().log().size();
    Impairment bursts;
    bursts.burstStart = 0.003;
    bursts.burstMean = 30;
    bursts.streamOnly = true;
    const WindowFigures lossy = measure(*pair, bursts, 150);
    const std::vector<double> penalties = figures_after(pair->streamer().log(), lossLog, "loss penalty ");
    const double highest = penalties.empty() ? 0.0 : *std::max_element(penalties.begin(), penalties.end());
    std::printf("frames given up under bursts: %llu; the streamer's loss penalty at most %.1f kB\n",
                static_cast<unsigned long long>(lossy.givenUp()), highest);
    ASSERT_GT(lossy.givenUp(), 0u) << "the bursts left the repair nothing to give up: " << lossy.text();
    EXPECT_GT(highest, 0.0) << "the player's lost packets never weighed in the regulator";
    EXPECT_TRUE(pair->stop(&why)) << why;
}

// Two bonded links (one bonding group, dynamic bonding, one link of repair
// redundancy), the second sorting first in the group. Checked in the
// stream's own terms (what each link's device carried, sampled every 0.1 s,
// and source frames):
//   - clean, each link carries one full set of the frame's packets (the
//     stream plus its repair share), the least that survives either link's
//     loss: neither carries more than 15 % beyond the other (shares by the
//     player's noisy capacities once made one carry up to twenty);
//   - with 5 ms of delay on the first link and 80 ms on the second: from
//     two seconds in, at least 95 % as many source frames are shown as on
//     the clean links, at a median latency within 40 ms of theirs (the
//     faster link's, not the slower's), and each link carries a full set
//     (either can be lost: the faster once carried the stream and its repair
//     alone, the slower a probe);
//   - the faster of them cut, the delays kept: at most the frames on their
//     way at the cut given up, no run of more than 15 source frames (0.5 s)
//     without a new picture, and every bitrate factor the streamer reports
//     meanwhile above 0.5 (the cut once cost 4.6 s without a picture, 49
//     frames given up and the factor fell to nothing);
//   - the first link losing 30 %: at least 95 % as many frames shown;
//   - the first link cut for 4 s: no run of more than 60 source frames (2 s)
//     without a new picture, and within 30 source frames (1 s) of its
//     coming back the link carries half a full set's rate again.
TEST_F(ImpairedLink, TwoBondedLinksOfUnequalDelayShowTheStreamAtTheFasterOnesLatency) {
    LoopbackVariant variant = small_variant();
    variant.groupFecRedundancy = 1;
    variant.bonded.push_back({"", "", "00000000-0000-4000-8000-0000000000b1"});
    auto pair = startPair(variant, 2);
    if (!pair) {
        return;
    }
    pair->startSampling(0.1);
    const std::vector<Impairment> clean(2);
    measure(*pair, clean, 60); // the start
    const WindowFigures reference = measure(*pair, clean, 150, Rate::Kept);
    std::vector<TrafficSample> t = pair->traffic();
    const size_t a = sample_at_counter(t, reference.first);
    const size_t b = sample_at_counter(t, reference.end);
    const double link0 = rate_between(t, a, b, 0);
    const double link1 = rate_between(t, a, b, 1);
    const double fullSet = std::min(link0, link1);
    std::printf("clean: the links carried %.2f and %.2f Mbit/s\n", link0, link1);
    ASSERT_GT(fullSet, 1.0) << "a link carried nothing on the clean links";
    EXPECT_LE(std::max(link0, link1), 1.15 * fullSet) << "one link carried more than a full set";

    Impairment fast;
    fast.delayMs = 5;
    Impairment slow;
    slow.delayMs = 80;
    const WindowFigures delayed = measure(*pair, std::vector<Impairment>{fast, slow}, 240, Rate::Kept);
    t = pair->traffic();
    const u32 settled = delayed.first + 60;
    WindowFigures w = window_figures(pair->records(), settled, delayed.end);
    w.sent = pair->putOut(settled, delayed.end);
    w.outputScaledDown = pair->outputScaledDown(t[sample_at_counter(t, settled)].streamerLogSize,
                                                t[sample_at_counter(t, delayed.end)].streamerLogSize);
    const size_t c = sample_at_counter(t, settled);
    const size_t d = sample_at_counter(t, delayed.end);
    const double fastLink = rate_between(t, c, d, 0);
    const double slowLink = rate_between(t, c, d, 1);
    std::printf("5 / 80 ms: %s; the links carried %.2f + %.2f Mbit/s (a full set %.2f)\n", w.text().c_str(),
                fastLink, slowLink, fullSet);
    EXPECT_EQ(costs_nothing_fault(w), "") << "clean: " << reference.text() << "\n5 / 80: " << w.text();
    EXPECT_LE(w.latency.medianMs, reference.latency.medianMs + 40.0)
        << "clean: " << reference.text() << "\n5 / 80: " << w.text();
    EXPECT_GE(std::min(fastLink, slowLink), 0.85 * fullSet) << "a link carried less than a full set";
    EXPECT_LE(std::max(fastLink, slowLink), 1.15 * fullSet) << "a link carried more than a full set";

    Impairment fastCut = fast;
    fastCut.blackout = true;
    const size_t cutFastLog = pair->streamer().log().size();
    const WindowFigures withoutFast = measure(*pair, std::vector<Impairment>{fastCut, slow}, 150);
    const std::vector<double> factors = figures_after(pair->streamer().log(), cutFastLog, ", bitrate factor ");
    const double lowest = factors.empty() ? 0.0 : *std::min_element(factors.begin(), factors.end());
    std::printf("the faster link cut: %llu frames given up, at most %u source frames without a new picture, the "
                "lowest of %zu bitrate factors %.2f\n",
                static_cast<unsigned long long>(withoutFast.givenUp()), withoutFast.longestDarkFrames, factors.size(),
                lowest);
    // Only frames on their way at the cut: their packets on the faster link
    // began them, and the slower link's full set comes 75 ms later, past
    // the reorder window (at 30 frames a second, 3 at most).
    EXPECT_LE(withoutFast.givenUp(), 3u) << "with the faster link cut: " << withoutFast.text();
    EXPECT_LE(withoutFast.longestDarkFrames, 15u) << "with the faster link cut: " << withoutFast.text();
    ASSERT_FALSE(factors.empty()) << "the streamer reported no bitrate factor while the faster link was cut";
    EXPECT_GT(lowest, 0.5) << "the regulator fell with the faster link cut";

    Impairment lossy;
    lossy.loss = 0.3;
    const WindowFigures lossyLink = measure(*pair, std::vector<Impairment>{lossy, Impairment{}}, 150, Rate::Kept);
    EXPECT_EQ(lossyLink.givenUp(), 0u) << "30 % lost on one link, the other a full set: " << lossyLink.text();
    EXPECT_EQ(costs_nothing_fault(lossyLink), "")
        << "clean: " << reference.text() << "\n30 % lost on one link: " << lossyLink.text();

    Impairment cut;
    cut.blackout = true;
    const WindowFigures cutLink = measure(*pair, std::vector<Impairment>{cut, Impairment{}}, 120);
    EXPECT_LE(cutLink.longestDarkFrames, 60u) << "with one link cut: " << cutLink.text();
    measure(*pair, clean, 60);
    t = pair->traffic();
    i64 inUse = -1;
    for (size_t i = sample_at_counter(t, cutLink.cleanAgainCounter) + 5; i < t.size(); ++i) {
        if (rate_between(t, i - 5, i, 0) >= 0.5 * fullSet) {
            inUse = static_cast<i64>(t[i].sourceCounter) - static_cast<i64>(cutLink.cleanAgainCounter);
            break;
        }
    }
    std::printf("the cut link carried half a full set's rate again %lld source frames after it came back\n",
                static_cast<long long>(inUse));
    EXPECT_GE(inUse, 0) << "the cut link never carried the stream again";
    EXPECT_LE(inUse, 30) << "source frames after the cut link came back until it carried the stream again";
    std::string why;
    EXPECT_TRUE(pair->stop(&why)) << why;
}


// A bonded pair of a fast wired link (5 ms) and a slow cellular one (80 ms),
// one bonding group with one link of repair redundancy (each link carries a
// full set of every frame), the delays kept throughout. One row per link of
// the group, loss and direction (random loss on both ways, or on the way to
// the player only, the reports whole; on that way the link's delay too), and
// each link cut; two clean seconds between rows. In every row (4 s, 8 s
// where a link loses 30 %), in the stream's own terms:
//   - of the frames the streamer put out, at least 90 % as many shown as
//     in the clean window (or decoded and passed over for a newer picture,
//     as a starved render thread does), no run of more than 15 source
//     frames (0.5 s) without a new picture: a frame the fast link lost is
//     rebuilt from the slow link's set 75 ms later, not given up before it
//     comes (30 % on the fast link once showed 3 % of the frames, 17.8 s
//     dark in a 20 s window);
//   - every bitrate factor the streamer reports in the row above 0.5: loss
//     confined to one link while the other carries whole sets is no loss of
//     the stream (the factor once went to nothing within 3 s);
//   - at most the frames on their way at a cut or a loss's onset are given
//     up (the other link's set repairs the rest);
//   - a link losing 30 % carries at most a quarter of the other's rate over
//     the row's last 2 s: its share moved to the other link, down to the
//     probe (its full set lost a third of its packets, and the frames it
//     began waited for the other's), and within the 2 s after the row it
//     carries a full set again (as much as the other link).
// Where a link loses 30 % both ways the player's reports are cut once on
// both links (300 ms, 5.5 s into the row, its share moved by then), as a
// player held up on a busy machine, or its reports lost on one link and
// late on the other, leave the streamer without: no report reaching it is
// no news of either link, so the lossy link stays held back (a gap read as
// a cut of both once let it carry a full set for 0.7 s after it, 2.1 to
// 3.0 Mbit/s over the last 2 s) and the shares and sets of the last report
// stand through it (read as both links quiet, the group fell back to half
// a set a link without redundancy, and the lossy link's half cost frames).
TEST_F(ImpairedLink, ALossyOrCutLinkOfABondedPairCostsTheStreamNothing) {
    LoopbackVariant variant = small_variant();
    variant.groupFecRedundancy = 1;
    variant.bonded.push_back({"", "", "00000000-0000-4000-8000-0000000000b1"});
    auto pair = startPair(variant, 2);
    if (!pair) {
        return;
    }
    Impairment fast;
    fast.delayMs = 5;
    Impairment slow;
    slow.delayMs = 80;
    const std::vector<Impairment> delays{fast, slow};
    pair->startSampling(0.1);
    measure(*pair, delays, 90); // the start, and the shares settled on the delays
    const WindowFigures clean = measure(*pair, delays, 150);
    std::vector<TrafficSample> t = pair->traffic();
    const double fullSet = std::min(rate_between(t, sample_at_counter(t, clean.first), sample_at_counter(t, clean.end), 0),
                                    rate_between(t, sample_at_counter(t, clean.first), sample_at_counter(t, clean.end), 1));
    ASSERT_GT(fullSet, 1.0) << "a link carried nothing on the clean links";

    struct Row {
        int link;        // 0: the fast link, 1: the slow one
        double loss;     // random loss; 0 with `cut`
        bool cut;
        bool towardsPlayer;
    };
    const Row rows[] = {
        {0, 0.3, false, false}, {0, 0.3, false, true}, {0, 0.1, false, false}, {0, 0.1, false, true},
        {1, 0.3, false, false}, {1, 0.3, false, true}, {1, 0.1, false, false}, {1, 0.1, false, true},
        {0, 0.0, true, false},  {1, 0.0, true, false},
    };
    std::string table;
    for (const Row& row : rows) {
        std::vector<Impairment> links = delays;
        Impairment& hit = links[static_cast<size_t>(row.link)];
        hit.loss = row.loss;
        hit.blackout = row.cut;
        hit.streamOnly = row.towardsPlayer;
        const size_t logFrom = pair->streamer().log().size();
        // 8 s where the link loses 30 %: it carries its set until the
        // player's figure of it shows the loss (a second or two on a busy
        // machine), and the frames it begins meanwhile wait for the other
        // link's (a picture shown of two or three at a time).
        const u32 frames = row.loss >= 0.3 ? 240 : 120;
        WindowFigures w;
        if (row.loss >= 0.3 && !row.towardsPlayer) {
            constexpr u32 kCutAt = 165;
            constexpr auto kCut = std::chrono::milliseconds(300);
            // Everything the player sends, on both links, dropped at the
            // streamer's end (its own loopback aside).
            const std::vector<std::string> rule = {"PREROUTING", "!", "-i", "lo", "-j", "DROP"};
            const auto iptables = [&](const char* op) {
                std::vector<std::string> c = {"iptables", "-w", "-t", "raw", op};
                c.insert(c.end(), rule.begin(), rule.end());
                return pair->network().runIn(ImpairedNetwork::Side::Streamer, c);
            };
            std::chrono::steady_clock::duration cut{};
            bool cutSet = false;
            bool cutLifted = false;
            const auto cutReports = [&] {
                cutSet = iptables("-I");
                const auto from = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(kCut);
                cutLifted = iptables("-D");
                cut = std::chrono::steady_clock::now() - from;
            };
            std::string why;
            w = checked(pair->measure(links, frames, kCutAt, cutReports, &why), why, links, Rate::MayFall);
            std::printf("the player's reports were cut for %lld ms, %u source frames into the row\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(cut).count()),
                        kCutAt);
            ASSERT_TRUE(cutSet && cutLifted) << "the rule cutting the player's reports was not set or not lifted";
            ASSERT_GE(cut, kCut) << "the player's reports were not cut";
        } else {
            w = measure(*pair, links, frames);
        }
        const std::vector<double> factors = figures_after(pair->streamer().log(), logFrom, ", bitrate factor ");
        const double lowest = factors.empty() ? 0.0 : *std::min_element(factors.begin(), factors.end());
        char name[96];
        std::snprintf(name, sizeof(name), "%s link %s%s", row.link == 0 ? "fast" : "slow",
                      row.cut ? "cut" : (std::to_string(static_cast<int>(row.loss * 100)) + " % lost").c_str(),
                      row.towardsPlayer ? " (to the player)" : "");
        char line[256];
        std::snprintf(line, sizeof(line),
                      "%-36s %5.1f %% shown (%5.1f %% decoded), %3u frames dark, %3llu given up, factor >= %.2f\n", name,
                      100.0 * w.shownShare(), 100.0 * (w.shownShare() + w.unshownShare()), w.longestDarkFrames,
                      static_cast<unsigned long long>(w.givenUp()), lowest);
        table += line;
        // The frames the stream brought to the player's decoders, of those
        // the streamer put out: a picture decoded and passed over for a
        // newer one before the next render is what a machine starved of
        // time misses (a quiet one shows every frame a lossy link held back,
        // one a render), and it misses as many with a link cut as with
        // none; so is a source frame the streamer passed over before
        // encoding it (a row beside three busy processes a core put out 194
        // of 240, the clean window 146 of 150).
        EXPECT_GE(w.broughtShare(), 0.9 * clean.broughtShare())
            << name << "\nclean: " << clean.text() << "\n" << w.text();
        EXPECT_LE(w.longestDarkFrames, std::max<u32>(15, clean.longestDarkFrames)) << name << ": " << w.text();
        ASSERT_FALSE(factors.empty()) << name << ": no bitrate factor reported";
        EXPECT_GT(lowest, 0.5) << name << ", all factors: " << joined_figures(factors) << "\nthe streamer meanwhile:\n"
                               << pair->streamer().log().substr(logFrom);
        // Only the frames on their way at the cut or the loss's onset: the
        // other link's set repairs the rest.
        EXPECT_LE(w.givenUp(), 3u) << name << ": " << w.text();
        const WindowFigures after = measure(*pair, delays, 60); // two clean seconds between rows
        if (row.loss >= 0.3) {
            t = pair->traffic();
            const size_t end = sample_at_counter(t, w.end);
            const size_t from = sample_before(t, end, 2.0);
            const double lossy = rate_between(t, from, end, row.link);
            const double other = rate_between(t, from, end, 1 - row.link);
            std::printf("%s: over its last 2 s the links carried %.2f (lossy) and %.2f Mbit/s\n", name, lossy, other);
            EXPECT_LE(lossy, 0.25 * other) << name << ": the lossy link kept its share";
            // A full set again: as much as the other link carried meanwhile
            // (a set each), whatever the streamer put out (a starved one
            // put out 50 of the 60 frames, 5.2 Mbit/s on each link).
            const size_t back = sample_at_counter(t, after.end);
            const size_t backFrom = sample_before(t, back, 0.5);
            const double lossyBack = rate_between(t, backFrom, back, row.link);
            const double otherBack = rate_between(t, backFrom, back, 1 - row.link);
            EXPECT_GE(lossyBack, 0.85 * otherBack)
                << name << ": the link carried no full set 2 s after its loss ended (" << lossyBack << " against "
                << otherBack << " Mbit/s on the other; a full set on the clean links " << fullSet << ")";
        }
    }
    std::printf("bonded 5 / 80 ms, clean: %s\n%s", clean.text().c_str(), table.c_str());
    std::string why;
    EXPECT_TRUE(pair->stop(&why)) << why;
}

} // namespace
} // namespace Kavo::e2e
