// The pair as users deploy it: one row per configuration of the links (the
// schema's default bind "::" with an IPv4 destination, an IPv6 pair, a
// responder link on the streamer, the encrypted link, two bonded links of 5
// and 80 ms with group redundancy), each run once in network namespaces of
// its own (tests/e2e/impaired_pair.h). In each the loop closes as it must:
// the player shows frames, its feedback reaches the streamer's regulator
// (the streamer's report names a measured round trip), the operator's
// control records reach the control unit (its commands stop saying "No
// Control Messages"), and a stranger's one datagram to the player gets no
// datagram back; over bonded links, the faster one cut costs no more than
// the frames on their way.
//
// A configuration is a row of kDeployments: what it does to the streamer's
// and the player's link settings, who talks to the streamer before the
// player starts, and which addresses a host holds beside the harness's one
// (a link bound to "::" on a host of several addresses answers from the one
// its peer sent to).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/impaired_pair.h"
#include "e2e/stamped_feed.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

#include "../fakes/tpx/fake_control_unit.h"

namespace Kavo::e2e {
namespace {

using namespace std::chrono_literals;
using Side = ImpairedNetwork::Side;

// The bound of each wait for an event of the running pair (far above need).
constexpr double kEventBoundSeconds = 60.0;

// An address a side's end of link 0 holds beside its own, and how the other
// side reaches it: a host route for a /32 or /128, nothing for a link-local one.
struct SecondAddress {
    Side side;
    const char* cidr;
};

struct Deployment {
    const char* name;
    // The links' settings of the row (binds, destinations, modes), after the
    // harness has set the network's IPv4 addresses and ports.
    void (*configure)(LoopbackVariant& variant);
    // The family the stations reach each other in.
    bool ipv6 = false;
    // A stranger sends keep-alives to the streamer's link from before the
    // player starts to the end (a responder link hears it first).
    bool strangerTalksFirst = false;
    // The links encrypted (a key pair for each side).
    bool encrypted = false;
    // Bonded links, one veth pair each, with these one-way delays (ms) from
    // the start on; empty: one link, no delay.
    std::vector<int> bondedDelaysMs = {};
    // Addresses added before the player starts, and the side whose link
    // answers its peer from the one given (its log names it).
    std::vector<SecondAddress> secondAddresses = {};
    Side answeringSide = Side::Player;
    const char* answersFrom = nullptr;
};

void bind_everywhere(Config::LinkSettings& link) {
    link.bind_ip = "::";
}

const Deployment kDeployments[] = {
    {"DefaultBindWithAnIpv4Destination",
     [](LoopbackVariant& v) { v.editStreamerLink = [](Config::LinkSettings& link) { link.bind_ip = "::"; }; }},
    {"Ipv6Pair",
     [](LoopbackVariant& v) {
         v.editStreamerLink = [](Config::LinkSettings& link) {
             link.bind_ip = ImpairedNetwork::address6(Side::Streamer, 0);
             link.destination_ip = ImpairedNetwork::address6(Side::Player, 0);
         };
         v.editPlayerLink = [](Config::LinkSettings& link) {
             link.bind_ip = ImpairedNetwork::address6(Side::Player, 0);
         };
     },
     true},
    {"ResponderLink",
     [](LoopbackVariant& v) {
         // The streamer answers whoever reaches its port; the operator
         // station's link initiates, to the streamer's address and port.
         v.editStreamerLink = [](Config::LinkSettings& link) { link.mode = Config::LinkMode::receiver; };
         v.editPlayerLink = [](Config::LinkSettings& link) {
             link.mode = Config::LinkMode::sender;
             link.destination_ip = ImpairedNetwork::kStreamerAddress;
             link.destination_port = ImpairedPair::kStreamerPort;
         };
     },
     false, true},
    {"EncryptedLink", [](LoopbackVariant&) {}, false, false, true},
    // Hosts of several addresses on one interface, both links bound to "::":
    // the streamer sends to an address the player's system would not pick
    // to answer it from (a secondary IPv4 address, a second global IPv6
    // address, a second link-local one), and the operator station
    // initiates to a secondary address of a responder streamer.
    {"PlayerOfASecondaryIpv4Address",
     [](LoopbackVariant& v) {
         v.editStreamerLink = [](Config::LinkSettings& link) {
             bind_everywhere(link);
             link.destination_ip = "198.18.0.10";
         };
         v.editPlayerLink = bind_everywhere;
     },
     false, false, false, {}, {{Side::Player, "198.18.0.10/32"}}, Side::Player, "198.18.0.10"},
    {"PlayerOfASecondGlobalIpv6Address",
     [](LoopbackVariant& v) {
         v.editStreamerLink = [](Config::LinkSettings& link) {
             bind_everywhere(link);
             link.destination_ip = "2001:2::a";
         };
         v.editPlayerLink = bind_everywhere;
     },
     true, false, false, {}, {{Side::Player, "2001:2::a/128"}}, Side::Player, "2001:2::a"},
    {"PlayerOfASecondLinkLocalIpv6Address",
     [](LoopbackVariant& v) {
         v.editStreamerLink = [](Config::LinkSettings& link) {
             bind_everywhere(link);
             link.destination_ip = "fe80::c%kzs";
         };
         v.editPlayerLink = bind_everywhere;
     },
     true, false, false, {},
     // The system answers from the address added last of those it ranks alike.
     {{Side::Streamer, "fe80::a/64"}, {Side::Player, "fe80::c/64"}, {Side::Player, "fe80::b/64"}}, Side::Player,
     "fe80::c%"},
    // The tunnel's own datagrams (handshake responses, keep-alives) too.
    {"EncryptedPlayerOfASecondaryIpv4Address",
     [](LoopbackVariant& v) {
         v.editStreamerLink = [](Config::LinkSettings& link) {
             bind_everywhere(link);
             link.destination_ip = "198.18.0.10";
         };
         v.editPlayerLink = bind_everywhere;
     },
     false, false, true, {}, {{Side::Player, "198.18.0.10/32"}}, Side::Player, "198.18.0.10"},
    {"ResponderStreamerOfASecondaryIpv4Address",
     [](LoopbackVariant& v) {
         v.editStreamerLink = [](Config::LinkSettings& link) {
             bind_everywhere(link);
             link.mode = Config::LinkMode::receiver;
         };
         v.editPlayerLink = [](Config::LinkSettings& link) {
             bind_everywhere(link);
             link.mode = Config::LinkMode::sender;
             link.destination_ip = "198.18.0.9";
             link.destination_port = ImpairedPair::kStreamerPort;
         };
     },
     false, false, false, {}, {{Side::Streamer, "198.18.0.9/32"}}, Side::Streamer, "198.18.0.9"},
    // A fast wired link bonded with a slow cellular one, either of which may be lost.
    {"BondedLinksOfFiveAndEightyMs",
     [](LoopbackVariant& v) {
         v.groupFecRedundancy = 1;
         v.bonded.push_back({"", "", "00000000-0000-4000-8000-0000000000b1"});
     },
     false, false, false, {5, 80}},
};

std::string address_of(const Deployment& row, Side side) {
    return row.ipv6 ? ImpairedNetwork::address6(side, 0) : ImpairedNetwork::address(side, 0);
}

// A socket address of the row's family.
struct Endpoint {
    sockaddr_storage storage{};
    socklen_t length = 0;
    Endpoint(bool v6, const std::string& ip, u16 port) {
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, ip.c_str(), &a->sin6_addr);
            length = sizeof(sockaddr_in6);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, ip.c_str(), &a->sin_addr);
            length = sizeof(sockaddr_in);
        }
    }
    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The text under which the link layer names a sender.
std::string sender_text(bool v6, const std::string& ip, u16 port) {
    return v6 ? "[" + ip + "]:" + std::to_string(port) : ip + ":" + std::to_string(port);
}

// A socket of a side's namespace bound to the side's address (any port); -1 on failure.
int bound_socket(const ImpairedNetwork& network, Side side, const Deployment& row, u16* port) {
    const int fd = network.openSocket(side, row.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM);
    if (fd < 0) {
        return -1;
    }
    const Endpoint self(row.ipv6, address_of(row, side), 0);
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    if (::bind(fd, self.raw(), self.length) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(row.ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

// Datagrams waiting on a socket, taken.
int drain(int fd) {
    int n = 0;
    std::uint8_t buffer[65536];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 0) > 0; p.revents = 0) {
        if (::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) < 0) {
            break;
        }
        ++n;
    }
    return n;
}

// The round trips (ms) of the streamer's once-a-second reports from byte `from` of its log on.
std::vector<double> round_trips(const std::string& log, size_t from) {
    std::vector<double> out;
    const std::string head = ", round trip ";
    for (size_t at = log.find(head, from); at != std::string::npos; at = log.find(head, at + 1)) {
        out.push_back(std::atof(log.c_str() + at + head.size()));
    }
    return out;
}

// Adds the row's second addresses to link 0's ends (without duplicate
// detection: usable at once) and the host routes to them.
bool add_second_addresses(const ImpairedNetwork& network, const Deployment& row, std::string* why) {
    for (const SecondAddress& second : row.secondAddresses) {
        const std::string cidr = second.cidr;
        const bool v6 = cidr.find(':') != std::string::npos;
        const std::string family = v6 ? "-6" : "-4";
        const Side other = second.side == Side::Streamer ? Side::Player : Side::Streamer;
        const char* device = second.side == Side::Streamer ? "kzs" : "kzp";
        const char* otherDevice = second.side == Side::Streamer ? "kzp" : "kzs";
        std::vector<std::string> add = {"ip", family, "addr", "add", cidr, "dev", device};
        if (v6) {
            add.push_back("nodad");
        }
        std::string output;
        if (!network.runIn(second.side, add, &output)) {
            *why = "adding " + cidr + ": " + output;
            return false;
        }
        const std::string host = cidr.substr(0, cidr.find('/'));
        const bool route = cidr.ends_with("/32") || cidr.ends_with("/128");
        if (route && !network.runIn(other, {"ip", family, "route", "add", host, "dev", otherDevice}, &output)) {
            *why = "the route to " + host + ": " + output;
            return false;
        }
    }
    return true;
}

// Keep-alives from a stranger's socket to the streamer's link, three a
// second, from its start until it goes.
class TalkingStranger {
public:
    TalkingStranger(int fd, Endpoint to) : fd_(fd), to_(to) {
        thread_ = std::thread([this] {
            const std::uint8_t keepAlive[] = {0x00, 0x05};
            while (running_.load()) {
                ::sendto(fd_, keepAlive, sizeof(keepAlive), 0, to_.raw(), to_.length);
                std::this_thread::sleep_for(333ms); // the pace of a link's keep-alives
            }
        });
    }
    ~TalkingStranger() {
        running_.store(false);
        thread_.join();
        ::close(fd_);
    }

private:
    int fd_;
    Endpoint to_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

class DeploymentMatrix : public test::TempFolderTest, public ::testing::WithParamInterface<Deployment> {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        std::string why;
        if (!gstreamer_ready({"shmsink", "shmsrc", "appsrc"}, &why)) {
            lacking(why);
        }
    }
    // Under the test command what the run lacks fails the test; by hand it skips.
    void lacking(const std::string& why) { KAVO_MISSING(why); }
};

TEST_P(DeploymentMatrix, FeedbackControlAndFramesFlowAndAStrangerGetsNothingBack) {
    const Deployment& row = GetParam();
    LoopbackVariant variant;
    variant.width = 320;
    variant.height = 180;
    variant.bitrate = 1'000'000;
    row.configure(variant);

    std::unique_ptr<TalkingStranger> talker;
    u16 talkerPort = 0;
    auto beforePlayer = [&](ImpairedPair& pair, std::string* why) {
        if (!add_second_addresses(pair.network(), row, why)) {
            return false;
        }
        if (!row.strangerTalksFirst) {
            return true;
        }
        // From the player's side of the network, another port than the operator station's.
        u16& port = talkerPort;
        const int fd = bound_socket(pair.network(), Side::Player, row, &port);
        if (fd < 0) {
            *why = "the talking stranger's socket: " + std::string(std::strerror(errno));
            return false;
        }
        talker = std::make_unique<TalkingStranger>(
            fd, Endpoint(row.ipv6, address_of(row, Side::Streamer), ImpairedPair::kStreamerPort));
        // It is heard first: the streamer's link takes it for its peer.
        if (!pair.streamer().awaitLog("Link peer is now " + sender_text(row.ipv6, address_of(row, Side::Player), port),
                                      kEventBoundSeconds)) {
            *why = "the streamer never heard the talking stranger:\n" + pair.streamer().log();
            return false;
        }
        return true;
    };
    std::string why;
    const int links = row.bondedDelaysMs.empty() ? 1 : static_cast<int>(row.bondedDelaysMs.size());
    auto pair = ImpairedPair::start(root(), variant, &why, links, beforePlayer, row.encrypted);
    if (!pair && (why.find("need root") != std::string::npos || why.find("not installed") != std::string::npos)) {
        lacking(why);
        return;
    }
    ASSERT_NE(pair, nullptr) << why;
    if (!row.bondedDelaysMs.empty()) {
        std::vector<Impairment> delays(row.bondedDelaysMs.size());
        for (size_t i = 0; i < delays.size(); ++i) {
            delays[i].delayMs = row.bondedDelaysMs[i];
        }
        ASSERT_TRUE(pair->network().apply(delays, &why)) << why;
    }
    test::Program& streamer = pair->streamer();
    test::Program& player = pair->player();

    // Frames are shown (the first came with the start): 30 more fresh ones.
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why << "\n" << player.log();

    // The player's feedback reaches the regulator: a measured round trip.
    double roundTrip = 0.0;
    ASSERT_TRUE(streamer.awaitCondition(
        [&] {
            for (double ms : round_trips(streamer.log(), 0)) {
                roundTrip = std::max(roundTrip, ms);
            }
            return roundTrip > 0.0;
        },
        kEventBoundSeconds))
        << "no feedback reached the streamer's regulator (round trip 0.0 ms):\n"
        << streamer.log();

    // A host of several addresses answers from the one its peer sent to.
    if (row.answersFrom != nullptr) {
        test::Program& answering = row.answeringSide == Side::Player ? player : streamer;
        const std::string from = std::string(" from ") + row.answersFrom;
        EXPECT_TRUE(answering.awaitCondition(
            [&] {
                const std::string log = answering.log();
                for (size_t at = log.find("Answering "); at != std::string::npos; at = log.find("Answering ", at + 1)) {
                    const size_t end = log.find('\n', at);
                    if (log.substr(at, end == std::string::npos ? std::string::npos : end - at).find(from) !=
                        std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            kEventBoundSeconds))
            << "the link never answered its peer from " << row.answersFrom << ":\n"
            << answering.log();
        if (row.encrypted) {
            // Answered from the address it sent to, the initiator's tunnel
            // never had to move its peer's endpoint to another one.
            EXPECT_EQ(streamer.log().find(") is now at "), std::string::npos)
                << "the streamer's tunnel followed answers from another address:\n"
                << streamer.log();
        }
    }

    // The operator's control records reach the control unit.
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit;
    ASSERT_TRUE(pair->network().inNamespace(Side::Streamer, [&] {
        unit = std::make_unique<tpx_fakes::FakeControlUnit>(ImpairedPair::kControlUnitPort, true, 30000ms);
    }));
    ASSERT_TRUE(unit->connected()) << streamer.log();
    const auto controlled = unit->wait_for(
        [](const nlohmann::json& command) {
            const auto& faults = command["telemetry"]["fault_reason"];
            return faults.is_string() && faults.get<std::string>().find("No Control Messages") == std::string::npos;
        },
        std::chrono::milliseconds(static_cast<long long>(kEventBoundSeconds * 1000)));
    ASSERT_TRUE(controlled.has_value()) << "every command of the control unit said No Control Messages:\n"
                                        << streamer.log();

    if (talker) {
        // The station that answers holds the link: the talker, heard first,
        // gave way for good and is refused since.
        const std::string log = streamer.log();
        const size_t last = log.rfind("Link peer is now ");
        ASSERT_NE(last, std::string::npos);
        const std::string talkerText = sender_text(row.ipv6, address_of(row, Side::Player), talkerPort);
        EXPECT_NE(log.compare(last, std::strlen("Link peer is now ") + talkerText.size() + 1,
                              "Link peer is now " + talkerText + " "),
                  0)
            << "the talking stranger holds the streamer's link:\n"
            << log;
        EXPECT_NE(log.find("Dropped a datagram of type KeepAlive from " + talkerText, last), std::string::npos)
            << log.substr(last);
    }

    // A stranger beside the streamer sends the player's link one 3-byte
    // datagram; once the player has named it and kept streaming its reverse
    // traffic (two once-a-second reports later), nothing came back to it.
    u16 strangerPort = 0;
    const int stranger = bound_socket(pair->network(), Side::Streamer, row, &strangerPort);
    ASSERT_GE(stranger, 0) << std::strerror(errno);
    const size_t logBefore = player.log().size();
    // The player's link port: its receiving link's, or the one the system
    // chose for its initiating link, as the streamer's responder link names
    // its peer last.
    u16 playerPort = ImpairedPair::kPlayerPort;
    {
        const std::string log = streamer.log();
        const std::string head = "Link peer is now " + sender_text(row.ipv6, address_of(row, Side::Player), 0);
        const std::string prefix = head.substr(0, head.size() - 1);
        const size_t at = log.rfind(prefix);
        if (at != std::string::npos) {
            playerPort = static_cast<u16>(std::atoi(log.c_str() + at + prefix.size()));
        }
    }
    const Endpoint playerLink(row.ipv6, address_of(row, Side::Player), playerPort);
    const std::uint8_t datagram[] = {0x00, 0x00, 0x05};
    ASSERT_EQ(::sendto(stranger, datagram, sizeof(datagram), 0, playerLink.raw(), playerLink.length),
              static_cast<ssize_t>(sizeof(datagram)));
    // A plain link names the stranger's datagram; the encrypted link's
    // tunnel refuses what it cannot verify without a line per sender, so
    // there the reports count from the send.
    const std::string named = "from " + sender_text(row.ipv6, address_of(row, Side::Streamer), strangerPort);
    size_t namedAt = logBefore;
    if (!row.encrypted) {
        ASSERT_TRUE(player.awaitCondition(
            [&] { return (namedAt = player.log().find(named, logBefore)) != std::string::npos; },
            kEventBoundSeconds))
            << "the player never named the stranger's datagram:\n"
            << player.log().substr(logBefore);
    }
    ASSERT_TRUE(player.awaitCondition(
        [&] {
            const std::string log = player.log();
            const size_t first = log.find("Player: ", namedAt);
            return first != std::string::npos && log.find("Player: ", first + 1) != std::string::npos;
        },
        kEventBoundSeconds));
    const int back = drain(stranger);
    ::close(stranger);
    EXPECT_EQ(back, 0) << "the player answered a stranger's one datagram";

    // The stream went on meanwhile.
    ASSERT_TRUE(pair->awaitFreshStamp(10, kEventBoundSeconds, &why)) << why;

    if (row.bondedDelaysMs.size() > 1) {
        // Bonded links: the faster one cut (the delays kept) costs at most
        // the frames on their way at the cut and no run of more than 15
        // source frames (0.5 s) without a new picture: each link carries a
        // full set of every frame (with only the faster carrying the
        // stream, its cut cost seconds of pictures).
        std::vector<Impairment> cut(row.bondedDelaysMs.size());
        for (size_t i = 0; i < cut.size(); ++i) {
            cut[i].delayMs = row.bondedDelaysMs[i];
        }
        const size_t fastest = static_cast<size_t>(
            std::min_element(row.bondedDelaysMs.begin(), row.bondedDelaysMs.end()) - row.bondedDelaysMs.begin());
        cut[fastest].blackout = true;
        const WindowFigures w = pair->measure(cut, 90, &why);
        ASSERT_TRUE(why.empty()) << why;
        std::printf("%s, the faster link cut: %s\n", row.name, w.text().c_str());
        EXPECT_LE(w.givenUp(), 3u) << "with the faster link cut: " << w.text();
        EXPECT_LE(w.longestDarkFrames, 15u) << "with the faster link cut: " << w.text();
    }
    std::printf("%s: round trip %.1f ms, %d datagrams back to the stranger\n", row.name, roundTrip, back);
    unit.reset();
    talker.reset();
    EXPECT_TRUE(pair->stop(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, DeploymentMatrix, ::testing::ValuesIn(kDeployments),
                         [](const ::testing::TestParamInfo<Deployment>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Kavo::e2e
