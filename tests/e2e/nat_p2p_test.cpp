// Peer-to-peer through two NATs as users meet them: the streamer and the
// player each behind a router namespace that masquerades (the source port
// kept unless it clashes with an entry of the router's table), a STUN server
// on the network between the routers, peer-to-peer on both links with that
// server. Short P2P sessions of two links of the link library meet directly,
// and the program pair's stream takes the punched path, survives a flushed
// router table and a restart of the player.
//
// Under the test command a missing tool or root fails the test, naming it;
// run by hand without them, it is skipped (support/requirement.h).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/impaired_pair.h"
#include "e2e/stamped_feed.h"
#include "net/link/link.h"
#include "net/p2p/p2p_test_support.h"
#include "net/p2p/session.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::e2e {
namespace {

using Side = ImpairedNetwork::Side;

bool lacks_host_support(const std::string& why) {
    return why.find("need root") != std::string::npos || why.find("not installed") != std::string::npos;
}

// The ports the player's router forwards to the player for the library
// links (the pair's own link uses 47000): one per attempt in turn, so that
// a datagram of the last attempt's sender still on its way (delayed between
// the routers) does not become the next receiver's peer.
constexpr u16 kFirstReceiverPort = 47002;
constexpr int kReceiverPorts = 8;

i64 steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One attempt: a sender link behind the streamer's NAT towards the player's
// router, a receiver link behind the player's NAT, both with P2P on; both
// keep sending (negotiation messages leave with the link's sends). The
// seconds from the later of the two starts until both use a direct path,
// or a negative value when they did not within `bound`.
struct Attempt {
    double seconds = -1.0;
    std::string status; // both links' status texts at the end
    std::string error;
};

Attempt meet(const ImpairedNetwork& network, const std::string& stun, u16 receiverPort, std::chrono::seconds bound) {
    using namespace net::link;
    Attempt result;
    std::atomic<bool> stop{false};
    std::atomic<i64> started[2] = {0, 0};
    std::atomic<i64> direct[2] = {0, 0};
    std::string texts[2];
    std::string errors[2];
    auto end = [&](int k) {
        network.inNamespace(k == 0 ? Side::Streamer : Side::Player, [&] {
            LinkConfig config;
            config.uuid[0] = static_cast<u8>(1 + k);
            if (k == 0) {
                config.bind_address = net::SocketAddress(*net::IpAddress::parse_v4(ImpairedNetwork::kStreamerAddress), 0);
                config.destination =
                    std::string(ImpairedNetwork::kPlayerPublicAddress) + ":" + std::to_string(receiverPort);
            } else {
                config.bind_address =
                    net::SocketAddress(*net::IpAddress::parse_v4(ImpairedNetwork::kPlayerAddress), receiverPort);
            }
            config.p2p = P2pConfig{stun, {}};
            auto made = Link::create(config, std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>(),
                                     p2p::make_p2p_negotiator_starter());
            if (!made.ok()) {
                errors[k] = made.error().text();
                stop = true;
                return;
            }
            std::unique_ptr<Link> link = std::move(*made);
            started[k] = steady_ns();
            const std::vector<std::uint8_t> ping = {0x50, 0x01};
            while (!stop) {
                link->send(ping, NetworkPacketType::Audio);
                if (direct[k] == 0 && link->has_p2p_connection()) {
                    direct[k] = steady_ns();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2)); // the pace of the pings
            }
            texts[k] = link->status().text();
        });
    };
    std::thread a(end, 0);
    std::thread b(end, 1);
    const auto until = std::chrono::steady_clock::now() + bound + std::chrono::seconds(5);
    while (!stop && std::chrono::steady_clock::now() < until) {
        if (started[0] != 0 && started[1] != 0) {
            const i64 later = std::max(started[0].load(), started[1].load());
            if (direct[0] != 0 && direct[1] != 0) {
                break;
            }
            if (steady_ns() - later > std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // polling the links' states
    }
    stop = true;
    a.join();
    b.join();
    result.error = errors[0] + errors[1];
    result.status = "streamer side: " + texts[0] + " | player side: " + texts[1];
    if (direct[0] != 0 && direct[1] != 0) {
        const i64 later = std::max(started[0].load(), started[1].load());
        const i64 both = std::max(direct[0].load(), direct[1].load());
        const double seconds = static_cast<double>(both - later) / 1e9;
        if (seconds <= std::chrono::duration<double>(bound).count()) {
            result.seconds = seconds;
        }
    }
    return result;
}

TEST(NatP2p, TwoLinksBehindTheirOwnNatsMeetDirectlyWithinFiveSeconds) {
    std::string why;
    auto network = ImpairedNetwork::createBehindNats(&why);
    if (!network && lacks_host_support(why)) {
        KAVO_MISSING(why);
    }
    ASSERT_NE(network, nullptr) << why;
    std::unique_ptr<net::link::p2p::test::StunResponder> stun;
    network->inNamespace(Side::BetweenNats, [&] {
        stun = std::make_unique<net::link::p2p::test::StunResponder>(
            net::link::p2p::test::StunResponder::Mode::Answer, false, ImpairedNetwork::kBetweenNatsAddress);
    });
    ASSERT_NE(stun, nullptr);
    constexpr int kAttempts = 10;
    int attempts = 0;
    for (double delayMs : {0.0, 40.0}) {
        Impairment between;
        between.delayMs = delayMs;
        ASSERT_TRUE(network->apply(between, &why)) << why;
        int met = 0;
        std::string lines;
        for (int i = 0; i < kAttempts; ++i) {
            const u16 port = static_cast<u16>(kFirstReceiverPort + (attempts++ % kReceiverPorts));
            const Attempt attempt = meet(*network, stun->text(), port, std::chrono::seconds(5));
            ASSERT_TRUE(attempt.error.empty()) << attempt.error;
            met += attempt.seconds >= 0.0;
            char line[64];
            std::snprintf(line, sizeof(line), "%.2f", attempt.seconds);
            lines += std::string(attempt.seconds >= 0.0 ? line : "not met") + (attempt.seconds >= 0.0 ? " s" : "") +
                     (attempt.seconds >= 0.0 ? "" : " (" + attempt.status + ")") + "; ";
        }
        std::printf("%.0f ms between the NATs: %d of %d attempts met directly within 5 s: %s\n", delayMs, met,
                    kAttempts, lines.c_str());
        EXPECT_GE(met, 9) << delayMs << " ms between the NATs: " << lines;
    }
}

// The pair behind the NATs with P2P on both links.
class NatP2pPair : public test::TempFolderTest {
    friend struct NatP2pPairAccess;
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        std::string why;
        if (!gstreamer_ready({"shmsink", "shmsrc", "appsrc"}, &why)) {
            KAVO_MISSING(why);
        }
    }

    std::unique_ptr<ImpairedPair> startPair(bool p2p, bool encrypted = false) {
        std::string why;
        std::string output;
        const LoopbackVariant variant = small_variant();
        auto pair = ImpairedPair::startBehindNats(root(), variant, p2p, &why, encrypted);
        if (!pair && lacks_host_support(why)) {
            missing_ = why;
            return nullptr;
        }
        EXPECT_NE(pair, nullptr) << why;
        if (pair && !pair->network().runIn(Side::PlayerNat, {"conntrack", "--version"}, &output)) {
            missing_ = "conntrack is not installed (scripts/install-deps.sh installs it): " + output;
            return nullptr;
        }
        // Counts what crosses between the routers to the link's own port.
        if (pair && !pair->network().runIn(Side::BetweenNats, {"iptables", "-w", "-I", "FORWARD", "-p", "udp",
                                                                "--dport", "47000"},
                                           &output)) {
            ADD_FAILURE() << "counting rule: " << output;
            return nullptr;
        }
        return pair;
    }

    // Bytes that went to the link's own port between the routers so far.
    static u64 ownPathBytes(ImpairedPair& pair) {
        std::string output;
        pair.network().runIn(Side::BetweenNats, {"iptables", "-w", "-L", "FORWARD", "-v", "-x", "-n"}, &output);
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            unsigned long long packets = 0;
            unsigned long long bytes = 0;
            if (line.find("dpt:47000") != std::string::npos &&
                std::sscanf(line.c_str(), " %llu %llu", &packets, &bytes) == 2) {
                return bytes;
            }
        }
        return 0;
    }

    // Waits until the stream goes over the punched path: a second of the
    // stream (30 source frames) carries less than 20 kB to the link's own
    // port (keep-alives and negotiation; the stream alone is 500 kB a
    // second). The seconds it took, or a negative value after the bound.
    static double awaitPunchedPath(ImpairedPair& pair, double boundSeconds) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(boundSeconds)) {
            const u64 before = ownPathBytes(pair);
            const u32 from = pair.source().feed().nextCounter();
            while (pair.source().feed().nextCounter() < from + 30) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling the source's counter
            }
            if (ownPathBytes(pair) - before < 20000) {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        }
        return -1.0;
    }

    // The longest time without a new picture in a window of 150 source
    // frames in which a router (the player's unless told) rebinds after 30
    // of them: its connection table flushed, every new mapping on another
    // external port (a masquerade to a block of ports no mapping held put
    // first: whether a flush alone moves a port depends on which side's
    // datagram reaches the router first; rebindRouter). `streamerLogAt`,
    // when given: the length of the streamer's log
    // at the rebinding (its once-a-second lines after it follow it);
    // `between`: what lies between the routers meanwhile.
    static WindowFigures reboundRouter(ImpairedPair& pair, std::string* why, Side router = Side::PlayerNat,
                                       size_t* streamerLogAt = nullptr, const Impairment& between = {}) {
        std::atomic<bool> flushed{false};
        std::string failed;
        const u32 at = pair.source().feed().nextCounter() + 30;
        std::thread flusher([&] {
            while (pair.source().feed().nextCounter() < at) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polling the source's counter
            }
            flushed = pair.network().rebindRouter(router, &failed);
            if (streamerLogAt != nullptr) {
                *streamerLogAt = pair.streamer().log().size();
            }
        });
        WindowFigures figures = pair.measure(between, 150, why, true);
        flusher.join();
        // A rebinding is a blackout of the path: the rate may fall.
        EXPECT_EQ(off_pictures_fault(figures, true), "") << "across the rebinding";
        if (!flushed) {
            *why += " (the table was not flushed: " + failed + ")";
        }
        return figures;
    }

    std::string missing_; // what the machine lacks for the pair
};

// The fixture's steps for the tests' shared bodies.
struct NatP2pPairAccess {
    static double awaitPunchedPath(ImpairedPair& pair, double boundSeconds) {
        return NatP2pPair::awaitPunchedPath(pair, boundSeconds);
    }
    static WindowFigures reboundRouter(ImpairedPair& pair, std::string* why, Side router, size_t* streamerLogAt,
                                       const Impairment& between) {
        return NatP2pPair::reboundRouter(pair, why, router, streamerLogAt, between);
    }
};

// The lines of a log that hold `text`.
std::string lines_with(const std::string& log, const std::string& text) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

TEST_F(NatP2pPair, TheStreamTakesThePunchedPathAndARebindingOrAPlayerRestartCostsAtMostTwoSeconds) {
    auto pair = startPair(true);
    if (!missing_.empty()) {
        KAVO_MISSING(missing_);
    }
    ASSERT_NE(pair, nullptr);
    const double punched = awaitPunchedPath(*pair, 60.0);
    ASSERT_GE(punched, 0.0) << "the stream never left the link's own path";
    std::printf("the stream on the punched path %.1f s after the first picture\n", punched);

    // The link's own path blocked between the routers: the pictures still come.
    std::string why;
    std::string output;
    const std::vector<std::string> block = {"-p", "udp", "-m", "multiport", "--ports", "47000", "-j", "DROP"};
    std::vector<std::string> insert = {"iptables", "-w", "-I", "FORWARD", "1"};
    insert.insert(insert.end(), block.begin(), block.end());
    ASSERT_TRUE(pair->network().runIn(Side::BetweenNats, insert, &output)) << output;
    const bool flowed = pair->awaitFreshStamp(30, 20.0, &why);
    std::vector<std::string> remove = {"iptables", "-w", "-D", "FORWARD"};
    remove.insert(remove.end(), block.begin(), block.end());
    ASSERT_TRUE(pair->network().runIn(Side::BetweenNats, remove, &output)) << output;
    EXPECT_TRUE(flowed) << "with the link's own path blocked: " << why;

    const WindowFigures flushed = reboundRouter(*pair, &why);
    ASSERT_GT(flushed.end, flushed.first) << why;
    std::printf("the player's router rebound (table flushed, new ports): %s\n", flushed.text().c_str());
    // In source frames too: a dark run reaching the window's end has no
    // render time after it.
    EXPECT_LE(flushed.longestDarkS, 2.0) << flushed.text();
    EXPECT_LE(flushed.longestDarkFrames, 60u) << flushed.text();
    const double back = awaitPunchedPath(*pair, 60.0);
    std::printf("the punched path back %.1f s after that window\n", back);
    EXPECT_GE(back, 0.0) << "the stream did not go back to a punched path";

    double sinceLoop = 0.0;
    const auto restart = pair->restartPlayer(60.0, &why, &sinceLoop);
    ASSERT_TRUE(restart.has_value()) << why;
    std::printf("player restart: first picture %.2f s after the new start, %.2f s after its render loop started\n",
                *restart, sinceLoop);
    // What the link costs: from the new player's render loop start (its
    // program's own start, longer on a busy machine, left out; the whole
    // figure is printed and held by the bench).
    EXPECT_LE(sinceLoop, 2.0) << "the whole restart: " << *restart << " s";
    EXPECT_TRUE(pair->stop(&why)) << why;
}

// The same events on the plain link through the same NATs, for the figures
// beside it (run by hand: --gtest_filter=NatP2pPair.*WithoutP2p*).
TEST_F(NatP2pPair, WithoutP2pARebindingAndAPlayerRestartCost) {
    auto pair = startPair(false);
    if (!missing_.empty()) {
        KAVO_MISSING(missing_);
    }
    ASSERT_NE(pair, nullptr);
    std::string why;
    const WindowFigures flushed = reboundRouter(*pair, &why);
    std::printf("plain link, the player's router rebound (table flushed, new ports): %s\n", flushed.text().c_str());
    const auto restart = pair->restartPlayer(60.0, &why);
    ASSERT_TRUE(restart.has_value()) << why;
    std::printf("plain link, player restart: first picture %.2f s after the new start\n", *restart);
    EXPECT_TRUE(pair->stop(&why)) << why;
}

std::string seconds_text(const std::vector<StreamerSecond>& seconds) {
    std::string text;
    char one[48];
    for (const StreamerSecond& s : seconds) {
        std::snprintf(one, sizeof(one), "%s%.2f/%.1f ms", text.empty() ? "" : " ", s.factor, s.roundTripMs);
        text += one;
    }
    return text;
}

// The encrypted link behind the two NATs (10 ms each way between them, so
// that each round trip the streamer measures is a figure of its own): the
// streamer's router rebinds, then the player's, each while the stream runs.
// Each rebinding costs at most 2 s without a new picture; within 5 of the
// streamer's once-a-second lines after it the round trip is measured again
// (a figure other than the one before: without feedback it stands still);
// 10 s after it the factor is above 0.9, and with P2P the stream is on a
// punched path again. Every datagram of each side goes to where the other's
// authenticated datagrams come from: the player's answers once went to the
// streamer's old public address for good.
void expect_rebindings_followed(ImpairedPair& pair, bool p2p) {
    std::string why;
    Impairment between;
    between.delayMs = 10;
    ASSERT_TRUE(pair.network().apply(between, &why)) << why;
    (void)pair.measure(between, 90, &why, true); // the streamer's figures settle before the first rebinding
    if (p2p) {
        const double punched = NatP2pPairAccess::awaitPunchedPath(pair, 60.0);
        ASSERT_GE(punched, 0.0) << "the stream never left the link's own path";
    }
    struct Rebinding {
        const char* what;
        Side router;
    } rebindings[] = {{"the streamer's router", Side::StreamerNat}, {"the player's router", Side::PlayerNat}};
    for (const Rebinding& r : rebindings) {
        SCOPED_TRACE(r.what);
        size_t logAt = 0;
        const WindowFigures w = NatP2pPairAccess::reboundRouter(pair, &why, r.router, &logAt, between);
        ASSERT_GT(w.end, w.first) << why;
        std::printf("%s%s rebound (table flushed, new ports): %s\n", p2p ? "P2P, " : "", r.what, w.text().c_str());
        EXPECT_LE(w.longestDarkS, 2.0) << w.text();
        EXPECT_LE(w.longestDarkFrames, 60u) << w.text();
        // 10 s after the rebinding (1 s into the window): 6 s more.
        const WindowFigures after = pair.measure(between, 180, &why, true);
        ASSERT_GT(after.end, after.first) << why;
        // What follows the blackout: the rate may still be climbing back.
        EXPECT_EQ(off_pictures_fault(after, true), "") << "after the rebinding";
        const std::vector<StreamerSecond> seconds = streamer_seconds(pair.streamer().log(), logAt);
        std::printf("  the streamer's seconds after it (factor/round trip): %s\n", seconds_text(seconds).c_str());
        ASSERT_GE(seconds.size(), 10u) << "fewer than 10 of the streamer's lines in the 10 s after the rebinding";
        const std::vector<StreamerSecond> before = streamer_seconds(pair.streamer().log().substr(0, logAt));
        ASSERT_FALSE(before.empty()) << "no line of the streamer's before the rebinding";
        bool measured = false;
        double last = before.back().roundTripMs;
        for (size_t i = 0; i < 5 && i < seconds.size(); ++i) {
            measured = measured || seconds[i].roundTripMs != last;
            last = seconds[i].roundTripMs;
        }
        EXPECT_TRUE(measured) << "no new round trip within 5 s of the rebinding: " << seconds_text(seconds);
        EXPECT_GT(seconds[9].factor, 0.9) << "10 s after the rebinding: " << seconds_text(seconds);
        if (p2p) {
            const double back = NatP2pPairAccess::awaitPunchedPath(pair, 3.0);
            EXPECT_GE(back, 0.0) << "the stream not on a punched path 10 s after the rebinding";
        }
    }
    // The streamer's new public port made the player's tunnel move its peer, and said so.
    const std::string moves = lines_with(pair.player().log(), "is now at");
    std::printf("the player's log lines of its peer:\n%s\n", moves.c_str());
    EXPECT_NE(moves.find("an authenticated"), std::string::npos) << "the player's tunnel named no move of its peer";
}

TEST_F(NatP2pPair, TheEncryptedLinkFollowsARebindingOfEitherRouter) {
    auto pair = startPair(false, true);
    if (!missing_.empty()) {
        KAVO_MISSING(missing_);
    }
    ASSERT_NE(pair, nullptr);
    expect_rebindings_followed(*pair, false);

    // The streamer's process and its uplink come back together (a station
    // restarted while its router took new ports): a new session of the key
    // the player knows, from an address it has not met. The player takes it
    // and names the move; its new session once started at the new address
    // silently.
    std::string why;
    const size_t playerFrom = pair->player().log().size();
    pair->killStreamer();
    ASSERT_TRUE(pair->network().rebindRouter(Side::StreamerNat, &why)) << why;
    ASSERT_TRUE(pair->startStreamer(&why)) << why;
    ASSERT_TRUE(pair->awaitFreshStamp(30, 20.0, &why))
        << "after the restart behind the rebound router: " << why;
    // Its line may wait in the logger's buffer for a few seconds more.
    const auto movedLines = [&] {
        return lines_with(pair->player().log().substr(playerFrom), "is now at");
    };
    (void)pair->player().awaitCondition(
        [&] { return movedLines().find("an authenticated") != std::string::npos; }, 20.0);
    const std::string moves = movedLines();
    std::printf("the player's log lines of its peer after the streamer's restart:\n%s\n", moves.c_str());
    EXPECT_NE(moves.find("an authenticated"), std::string::npos)
        << "the player's tunnel named no move to the restarted streamer's address";
    EXPECT_TRUE(pair->stop(&why)) << why;
}

TEST_F(NatP2pPair, TheEncryptedLinkWithP2pFollowsARebindingOfEitherRouterAndPunchesAgain) {
    auto pair = startPair(true, true);
    if (!missing_.empty()) {
        KAVO_MISSING(missing_);
    }
    ASSERT_NE(pair, nullptr);
    expect_rebindings_followed(*pair, true);
    std::string why;
    EXPECT_TRUE(pair->stop(&why)) << why;
}

// A stranger on the public network sends transport-shaped 32-byte
// datagrams (a session index of its own in each) to the player's router,
// 2,000 a second, from before the encrypted player restarts until after its
// first picture: the restart costs what it costs without them (the first
// picture within 3 s of the new player's render loop start; its program's
// start, longer on a busy machine, left out), and the stranger gets at most
// one handshake a second back. The restarted player once took the
// stranger's address for the streamer's and stayed dark 15 s.
TEST_F(NatP2pPair, AStrangersDatagramsWhileTheEncryptedPlayerRestartsCostNothing) {
    auto pair = startPair(false, true);
    if (!missing_.empty()) {
        KAVO_MISSING(missing_);
    }
    ASSERT_NE(pair, nullptr);
    const int fd = pair->network().openSocket(Side::BetweenNats, AF_INET, SOCK_DGRAM | SOCK_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const net::SocketAddress bindTo(*net::IpAddress::parse_v4(ImpairedNetwork::kBetweenNatsAddress), 0);
    ASSERT_EQ(::bind(fd, bindTo.raw(), bindTo.raw_length()), 0) << std::strerror(errno);
    const net::SocketAddress player(*net::IpAddress::parse_v4(ImpairedNetwork::kPlayerPublicAddress),
                                    ImpairedPair::kPlayerPort);
    std::atomic<bool> flooding{true};
    std::atomic<u64> sent{0};
    std::atomic<u64> handshakes{0};
    std::atomic<u64> other{0};
    std::thread flood([&] {
        std::array<u8, 32> datagram{};
        datagram[0] = 4; // transport data
        const auto start = std::chrono::steady_clock::now();
        while (flooding) {
            // 20 every 10 ms: 2,000 a second.
            for (int i = 0; i < 20; ++i) {
                const u64 n = sent.fetch_add(1);
                std::memcpy(datagram.data() + 4, &n, 4);  // a session index of its own
                std::memcpy(datagram.data() + 8, &n, 8);  // and a counter
                ::sendto(fd, datagram.data(), datagram.size(), 0, player.raw(), player.raw_length());
            }
            std::array<u8, 2048> in{};
            for (ssize_t got; (got = ::recv(fd, in.data(), in.size(), 0)) > 0;) {
                (got == 148 ? handshakes : other).fetch_add(1);
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10) * (sent.load() / 20));
        }
    });
    const auto floodStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the flood before the restart, as the stream runs
    std::string why;
    double sinceLoop = 0.0;
    const auto restart = pair->restartPlayer(60.0, &why, &sinceLoop);
    const bool fresh = pair->awaitFreshStamp(30, 20.0, &why);
    flooding = false;
    flood.join();
    ::close(fd);
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    ASSERT_TRUE(restart.has_value()) << why << "\nplayer:\n" << pair->player().log();
    std::printf("under a stranger's %llu datagrams in %.1f s: first picture %.2f s after the new start, %.2f s after "
                "its render loop started; the stranger got %llu handshakes and %llu other datagrams\n",
                static_cast<unsigned long long>(sent.load()), floodSeconds, *restart, sinceLoop,
                static_cast<unsigned long long>(handshakes.load()), static_cast<unsigned long long>(other.load()));
    EXPECT_LE(sinceLoop, 3.0) << "the whole restart: " << *restart << " s";
    EXPECT_TRUE(fresh) << "the stream after the restart: " << why;
    EXPECT_LE(static_cast<double>(handshakes.load()), std::ceil(floodSeconds)) << "more than a handshake a second";
    EXPECT_EQ(other.load(), 0u) << "the stranger got other datagrams back";
    EXPECT_TRUE(pair->stop(&why)) << why;
}

} // namespace
} // namespace Kavo::e2e
