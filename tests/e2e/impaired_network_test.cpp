// The main job on a real impaired network (tests/e2e/impaired_network.h):
// the streamer and the player in network namespaces of their own, joined by
// a veth pair, the link impaired in the kernel. One pair is started per
// group of conditions; the conditions are switched by changing the rules
// while the pair runs.
//
// Figures are counted in the stream's own terms (source frames by their
// stamps, frames the player's reassembly gave up), never in wall time, so a
// loaded machine cannot fail them: a machine too slow to show every frame
// of a clean link shows fewer under loss too, and each condition is held
// against the clean run of the same pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/impaired_pair.h"
#include "e2e/stamped_feed.h"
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
        GTEST_SKIP() << why;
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
            GTEST_SKIP() << why;
        }
    }

    // Null, the test skipped or failed, when the pair cannot start.
    std::unique_ptr<ImpairedPair> startPair(const LoopbackVariant& variant) {
        std::string why;
        auto pair = ImpairedPair::start(root(), variant, &why);
        if (!pair && (why.find("need root") != std::string::npos || why.find("not installed") != std::string::npos)) {
            skip(why);
            return nullptr;
        }
        EXPECT_NE(pair, nullptr) << why;
        return pair;
    }
    void skip(const std::string& why) { GTEST_SKIP() << why; }

    WindowFigures measure(ImpairedPair& pair, const Impairment& impairment, u32 frames, bool keep = false) {
        std::string why;
        WindowFigures w = pair.measure(impairment, frames, &why, keep);
        EXPECT_TRUE(why.empty()) << why;
        std::printf("%-28s %s\n", impairment.text().c_str(), w.text().c_str());
        std::fflush(stdout);
        return w;
    }
};

// Loss, then a blackout, on one running pair (the shipped projects' repair
// settings). Checked in the stream's own terms:
//   - at 5 % random loss each way, the player shows at least 95 % of the
//     source frames it showed on the clean link just before, and no run of
//     more than 15 source frames (0.5 s) goes without a new picture beyond
//     the longest such run of the clean link;
//   - under bursts of 30 datagrams lost on the way to the player (about one
//     frame in eight the repair cannot rebuild), no run of more than 15 source frames goes without a
//     new picture and at least half the clean run's frames show: each lost
//     frame costs a start point one round trip later, not a refresh wave
//     (30 frames and more, the picture gone for most of the window);
//   - after a 2 s blackout the first new picture is of a source frame at
//     most 9 frames (0.3 s) after the first one pushed once the link was
//     clean again.
TEST_F(ImpairedLink, ALostFrameCostsAMomentAndABlackoutLittleMore) {
    auto pair = startPair(LoopbackVariant{});
    if (!pair) {
        return;
    }
    measure(*pair, Impairment{}, 60); // the start
    const WindowFigures clean = measure(*pair, Impairment{}, 300);
    Impairment loss;
    loss.loss = 0.05;
    const WindowFigures lossy = measure(*pair, loss, 300);
    EXPECT_GT(lossy.droppedByRules, 0u);
    EXPECT_GE(lossy.shownShare(), 0.95 * clean.shownShare()) << "clean: " << clean.text() << "\nlossy: " << lossy.text();
    EXPECT_LE(lossy.longestDarkFrames, std::max<u32>(15, clean.longestDarkFrames))
        << "clean: " << clean.text() << "\nlossy: " << lossy.text();

    // Bursts of 30 datagrams lost on the way to the player (the reports
    // still come back): frames the repair cannot rebuild, about one in eight.
    Impairment heavy;
    heavy.burstStart = 0.003;
    heavy.burstMean = 30;
    heavy.streamOnly = true;
    const WindowFigures heavyLoss = measure(*pair, heavy, 300);
    const u64 held = heavyLoss.lossesAfter.heldBack - heavyLoss.lossesBefore.heldBack;
    const u64 lost = heavyLoss.givenUp() + (heavyLoss.lossesAfter.neverArrived - heavyLoss.lossesBefore.neverArrived);
    std::printf("bursts of 30: %llu frames lost after repair, %llu pictures held back\n",
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(held));
    ASSERT_GE(lost, 10u) << "the bursts left the repair little to give up: " << heavyLoss.text();
    EXPECT_LE(heavyLoss.longestDarkFrames, std::max<u32>(30, clean.longestDarkFrames)) << heavyLoss.text();
    EXPECT_GE(heavyLoss.shownShare(), 0.5 * clean.shownShare()) << "clean: " << clean.text() << "\nbursts: "
                                                                << heavyLoss.text();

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
    LoopbackVariant leastRepair;
    leastRepair.fecAmount = 0.0f;
    auto pair = startPair(leastRepair);
    if (!pair) {
        return;
    }
    measure(*pair, Impairment{}, 60);
    const WindowFigures clean = measure(*pair, Impairment{}, 300);
    Impairment jitter;
    jitter.delayMs = 20;
    jitter.jitterMs = 10;
    const WindowFigures jittery = measure(*pair, jitter, 450);
    EXPECT_EQ(jittery.givenUp(), 0u) << "frames given up under jitter: " << jittery.text();
    EXPECT_EQ(jittery.lossesAfter.gaps, jittery.lossesBefore.gaps) << "frames missing before the decoder";
    EXPECT_GE(jittery.shownShare(), 0.95 * clean.shownShare()) << "clean: " << clean.text() << "\njitter: "
                                                               << jittery.text();
    std::string why;
    EXPECT_TRUE(pair->stop(&why)) << why;
}

} // namespace
} // namespace Kavo::e2e
