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
//
// The rows of a stranger's feedback (first on a responder link, and the
// test of a rebinding of the player's port behind NATs) count the
// operator's numbered control records at the control unit too: at least
// 95 % of them arrive while the stranger writes.
//
// A third table, kStrangerStreams, holds the rows of a stranger beside the
// streamer sending the player's link its own decodable pictures as plain
// LLTP (at 6 or 15 a second from one address, or at one a second from each
// of 1,000 addresses), from 3 s before the streamer starts or through a
// restart of it: the stream takes the link within 2 s of its frames (the
// frames refused before it took the link), the loop closes as in the first
// table (feedback at the regulator, the operator's records at the control
// unit), nothing of the stranger's is shown after, and the stranger gets at
// most a datagram a second back.
//
// A second table, kForgedStamps, holds the rows of a forger beside the
// operator station on the plain link, sending the vehicle copies of the
// operator's control records from the operator's own address and port
// (stamped 0 once, stamped 0 every 0.5 s, the newest stamp repeated every
// 0.5 s): the operator's records keep reaching the control unit, no forged
// one does, and frames and feedback keep flowing. In its rows of a held
// station the operator's program is stopped (as a starved station stalls)
// while the forger sends on, briefly or until the vehicle took a forged
// record's clock after the no-control limit of silence (forged stamps 0,
// 100 ms behind the newest or far ahead): once the station goes on, its
// records reach the control unit again from the first, and no forged one
// does after.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cbor_decode.h"
#include "e2e/impaired_pair.h"
#include "e2e/stamped_feed.h"
#include "records.h"
#include "services/com_channel/com_channel_packets.h"
#include "services/com_channel/compression.h"
#include "support/requirement.h"
#include "utils/crc32.h"
#include "utils/pod_vec.h"
#include "utils/temp_folder.h"

#include "../fakes/tpx/fake_local_client.h"
#include "../modules/video_decoder/h264_fixture.h"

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
    // The stranger sends feedback (one every 0.5 s, on frames it names at
    // will) in place of keep-alives: it never reached the link, never gets
    // the stream nor more than a datagram a second back.
    bool strangerFeedsBack = false;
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
    // A stranger's feedback heard before the operator station's first
    // datagram, and all along: feedback that names no frame the link sent
    // to its sender proves nothing, takes no link and is answered by nothing.
    {.name = "StrangersFeedbackFirstOnAResponderLink",
     .configure =
         [](LoopbackVariant& v) {
             v.editStreamerLink = [](Config::LinkSettings& link) { link.mode = Config::LinkMode::receiver; };
             v.editPlayerLink = [](Config::LinkSettings& link) {
                 link.mode = Config::LinkMode::sender;
                 link.destination_ip = ImpairedNetwork::kStreamerAddress;
                 link.destination_port = ImpairedPair::kStreamerPort;
             };
         },
     .strangerTalksFirst = true,
     .strangerFeedsBack = true},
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

// The largest round trip (ms) the streamer's reports name from byte `from`
// of its log on, once one names a measured one (its regulator heard the
// player's feedback); 0 when none did within the bound.
double await_round_trip(test::Program& streamer, size_t from) {
    double roundTrip = 0.0;
    streamer.awaitCondition(
        [&] {
            for (double ms : round_trips(streamer.log(), from)) {
                roundTrip = std::max(roundTrip, ms);
            }
            return roundTrip > 0.0;
        },
        kEventBoundSeconds);
    return roundTrip;
}

// A control unit at the streamer's vehicle port (in its namespace), echoing;
// null when the namespace cannot be entered.
std::unique_ptr<tpx_fakes::FakeControlUnit> connect_control_unit(ImpairedPair& pair) {
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit;
    pair.network().inNamespace(Side::Streamer, [&] {
        unit = std::make_unique<tpx_fakes::FakeControlUnit>(ImpairedPair::kControlUnitPort, true, 30000ms);
    });
    return unit;
}

// The steady clock's reading (ns, the stamp clock) at the time a log line
// starting at `line` names ("2026-12-30T20:39:53.939Z ..."), or 0 when it
// names none: the wall time moved onto the steady clock by this process's
// readings of both.
u64 steady_ns_of_log_line(const std::string& log, size_t line) {
    std::tm t{};
    int ms = 0;
    if (std::sscanf(log.c_str() + line, "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &ms) != 7) {
        return 0;
    }
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const i64 wallNs = static_cast<i64>(timegm(&t)) * 1'000'000'000 + static_cast<i64>(ms) * 1'000'000;
    const i64 nowWall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const i64 nowSteady = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    return static_cast<u64>(wallNs - nowWall + nowSteady);
}

// The seconds from `at` (stamp clock ns) to the first picture of a source
// frame newer than any shown before it, as the player's probe logged it;
// negative while none is logged.
double seconds_to_a_new_picture(const std::vector<ProbeRecord>& records, u64 at) {
    u32 newestBefore = 0;
    for (const ProbeRecord& record : records) {
        if (record.valid && record.renderNanos < at) {
            newestBefore = std::max(newestBefore, record.stamp.counter);
        }
    }
    u64 first = 0;
    for (const ProbeRecord& record : records) {
        if (record.valid && record.renderNanos >= at && record.stamp.counter > newestBefore &&
            (first == 0 || record.renderNanos < first)) {
            first = record.renderNanos;
        }
    }
    return first == 0 ? -1.0 : (static_cast<double>(first) - static_cast<double>(at)) / 1e9;
}

// A command the control unit got from the operator's numbered records
// (their user data says "mode": "operator"; a forger's says "forged").
bool isOperators(const nlohmann::json& command) {
    const auto& data = command["client_user_data"];
    return data.is_object() && data.value("mode", "") == "operator";
}

// Waits, within the event bound, for the operator's record numbered `seq`
// at the control unit; false if it never came.
bool awaitOperatorRecord(tpx_fakes::FakeControlUnit& unit, int seq) {
    return unit.wait_for(
                   [&](const nlohmann::json& command) {
                       return isOperators(command) && command["client_user_data"].value("seq", -1) == seq;
                   },
                   std::chrono::milliseconds(static_cast<long long>(kEventBoundSeconds * 1000)))
        .has_value();
}

// The operator's numbered control records, from its local client on the
// player's side to the control unit: one every 20 ms (half the operator's
// control message rate), each named by its number.
class OperatorRecords {
public:
    // The local client, and the vehicle's name from the first feedback that lists it; false with `why`.
    bool connect(ImpairedPair& pair, std::string* why) {
        pair.network().inNamespace(Side::Player, [&] {
            client_ = std::make_unique<tpx_fakes::FakeLocalClient>(ImpairedPair::kOperatorPort, 30000ms);
        });
        if (!client_ || !client_->connected()) {
            *why = "the operator's local client could not connect";
            return false;
        }
        const bool named = pair.player().awaitCondition(
            [&] {
                for (const auto& feedback : client_->feedback(1, 100ms)) {
                    const auto& vehicles = feedback.json["vehicle_feedback"];
                    if (vehicles.is_object() && !vehicles.empty()) {
                        vehicle_ = vehicles.begin().key();
                        return true;
                    }
                }
                return false;
            },
            kEventBoundSeconds);
        if (!named) {
            *why = "the operator's feedback never named the vehicle";
        }
        return named;
    }
    // Sends records until one reaches the unit (false after the bound), then
    // for `seconds` more, and waits for the last; the share of those that
    // reached the unit, and the longest run lost.
    bool measure(tpx_fakes::FakeControlUnit& unit, double seconds, double* share, int* longestGap) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::duration<double>(kEventBoundSeconds);
        while (!unit.wait_for(isOperators, 0ms)) {
            if (std::chrono::steady_clock::now() > bound) {
                return false;
            }
            send();
        }
        const int first = next_;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
             std::chrono::steady_clock::now() < end;) {
            send();
        }
        const int last = next_ - 1;
        awaitOperatorRecord(unit, last);
        std::set<int> delivered;
        for (const auto& command : unit.commands()) {
            const auto& data = command.json["client_user_data"];
            if (isOperators(command.json) && data["seq"].is_number_integer() && data["seq"].get<int>() >= first) {
                delivered.insert(data["seq"].get<int>());
            }
        }
        *longestGap = 0;
        for (int seq = first, run = 0; seq <= last; ++seq) {
            run = delivered.count(seq) != 0 ? 0 : run + 1;
            *longestGap = std::max(*longestGap, run);
        }
        *share = static_cast<double>(delivered.size()) / static_cast<double>(last - first + 1);
        return true;
    }

    // Sends the next record and waits the records' pace.
    void send() {
        const nlohmann::json record = {
            {"active_vehicle", vehicle_},
            {"client_user_data",
             {{vehicle_, {{"user_data", {{"mode", "operator"}, {"seq", next_}}}, {"tpx_disable_gamepad", true}}}}}};
        client_->send_client_data(record.dump());
        ++next_;
        std::this_thread::sleep_for(20ms); // the pace of the operator's records
    }
    // The number the next record carries.
    int next() const { return next_; }
    // Closes the local client.
    void disconnect() { client_.reset(); }

private:
    std::unique_ptr<tpx_fakes::FakeLocalClient> client_;
    std::string vehicle_;
    int next_ = 0;
};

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

// A stream feedback message as a player writes it (net/lltp/feedback_and_stats.h):
// channel usage (field 2, a float), the frame's number (4) and its emit time (5).
std::vector<std::uint8_t> feedback_datagram(u32 frame, u64 emitTime) {
    std::vector<std::uint8_t> out = {0x15};
    const float usage = 0.49f;
    std::uint8_t raw[4];
    std::memcpy(raw, &usage, 4);
    out.insert(out.end(), raw, raw + 4);
    const auto varint = [&](u64 v) {
        for (; v >= 0x80; v >>= 7) {
            out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
        }
        out.push_back(static_cast<std::uint8_t>(v));
    };
    out.push_back(0x20);
    varint(frame);
    out.push_back(0x28);
    varint(emitTime);
    out.push_back(0x03); // the link's Feedback type
    return out;
}

// A stranger's socket sending the streamer's link, from its start until it
// goes: keep-alives (three a second), feedback (two a second unless told, on
// frames counted up from 0) or LLTP frames of one sound packet each (30 a
// second unless told, numbered from 0).
enum class StrangerSends { KeepAlives, Feedback, Frames };

class TalkingStranger {
public:
    TalkingStranger(int fd, Endpoint to, StrangerSends sends, std::chrono::milliseconds period = 0ms)
        : fd_(fd), to_(to) {
        if (period == 0ms) {
            // The pace of a link's keep-alives, of a forger's feedback, of a stream's frames.
            period = sends == StrangerSends::KeepAlives ? 333ms : sends == StrangerSends::Feedback ? 500ms : 33ms;
        }
        thread_ = std::thread([this, sends, period] {
            for (u32 n = 0; running_.load(); ++n) {
                std::vector<std::uint8_t> datagram;
                switch (sends) {
                case StrangerSends::KeepAlives:
                    datagram = {0x00, 0x05};
                    break;
                case StrangerSends::Feedback:
                    datagram = feedback_datagram(n * 15, 1'000'000'000ull * n);
                    break;
                case StrangerSends::Frames:
                    // Short header: link 0, frame n, packet 0 of 1; 64 bytes of data; the Lltp type.
                    datagram = {0x4F, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n),
                                0x00, 0x01, 0x00, 0x00};
                    datagram.insert(datagram.end(), 64, static_cast<std::uint8_t>(n));
                    datagram.push_back(0x00);
                    break;
                }
                ::sendto(fd_, datagram.data(), datagram.size(), 0, to_.raw(), to_.length);
                {
                    std::lock_guard lock(mutex_);
                    ++sent_;
                }
                sentChanged_.notify_all();
                std::this_thread::sleep_for(period);
            }
        });
    }
    ~TalkingStranger() {
        running_.store(false);
        thread_.join();
        ::close(fd_);
    }
    // Waits until it has sent `count` datagrams; false after the bound.
    bool awaitSent(int count, double boundSeconds) {
        std::unique_lock lock(mutex_);
        return sentChanged_.wait_for(lock, std::chrono::duration<double>(boundSeconds),
                                     [&] { return sent_ >= count; });
    }
    // What came back to it so far, taken.
    int received() { return drain(fd_); }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

private:
    int fd_;
    Endpoint to_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::condition_variable sentChanged_;
    int sent_ = 0;
    std::thread thread_;
};

// A test of a pair in namespaces: what the run lacks (GStreamer's elements,
// root, a tool) fails it under the test command; by hand it skips.
class PairTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        test::TempFolderTest::SetUp();
        std::string why;
        if (!gstreamer_ready({"shmsink", "shmsrc", "appsrc"}, &why)) {
            lacking(why);
        }
    }
    void lacking(const std::string& why) { KAVO_MISSING(why); }
    // The rows' stream: small, so that a row costs little.
    static LoopbackVariant rowVariant() {
        LoopbackVariant variant = small_variant();
        variant.bitrate = 1'000'000;
        return variant;
    }
    // True when the pair did not start for want of root or a tool.
    static bool lacks(const std::string& why) {
        return why.find("need root") != std::string::npos || why.find("not installed") != std::string::npos;
    }
};

class DeploymentMatrix : public PairTest, public ::testing::WithParamInterface<Deployment> {};

TEST_P(DeploymentMatrix, FeedbackControlAndFramesFlowAndAStrangerGetsNothingBack) {
    const Deployment& row = GetParam();
    LoopbackVariant variant = rowVariant();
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
            fd, Endpoint(row.ipv6, address_of(row, Side::Streamer), ImpairedPair::kStreamerPort),
            row.strangerFeedsBack ? StrangerSends::Feedback : StrangerSends::KeepAlives);
        const std::string strangerText = sender_text(row.ipv6, address_of(row, Side::Player), port);
        if (row.strangerFeedsBack) {
            // Heard first, for 3 s before the player starts.
            if (!talker->awaitSent(6, kEventBoundSeconds)) {
                *why = "the stranger's feedback never went out";
                return false;
            }
            return true;
        }
        // It is heard first: the streamer's link takes it for its peer.
        if (!pair.streamer().awaitLog("Link peer is now " + strangerText, kEventBoundSeconds)) {
            *why = "the streamer never heard the talking stranger:\n" + pair.streamer().log();
            return false;
        }
        return true;
    };
    std::string why;
    const int links = row.bondedDelaysMs.empty() ? 1 : static_cast<int>(row.bondedDelaysMs.size());
    auto pair = ImpairedPair::start(root(), variant, &why, links, beforePlayer, row.encrypted);
    if (!pair && lacks(why)) {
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
    const double roundTrip = await_round_trip(streamer, 0);
    ASSERT_GT(roundTrip, 0.0) << "no feedback reached the streamer's regulator (round trip 0.0 ms):\n"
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
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit = connect_control_unit(*pair);
    ASSERT_TRUE(unit && unit->connected()) << streamer.log();
    const auto controlled = unit->wait_for(
        [](const nlohmann::json& command) {
            const auto& faults = command["telemetry"]["fault_reason"];
            return faults.is_string() && faults.get<std::string>().find("No Control Messages") == std::string::npos;
        },
        std::chrono::milliseconds(static_cast<long long>(kEventBoundSeconds * 1000)));
    ASSERT_TRUE(controlled.has_value()) << "every command of the control unit said No Control Messages:\n"
                                        << streamer.log();
    if (row.strangerFeedsBack) {
        // The stream's first frame went to the player once the link took it:
        // the seconds from that line to the player's first picture shown.
        const std::string log = streamer.log();
        const size_t taken = log.find("Link peer is now " + sender_text(row.ipv6, address_of(row, Side::Player), 0)
                                                                .substr(0, address_of(row, Side::Player).size() + 1));
        ASSERT_NE(taken, std::string::npos) << log;
        const u64 peerAt = steady_ns_of_log_line(log, log.rfind('\n', taken) + 1);
        ASSERT_NE(peerAt, 0u) << log;
        const double toPicture = seconds_to_a_new_picture(pair->records(), peerAt);
        std::printf("%s: the first picture shown %.2f s after the player took the streamer's link\n", row.name,
                    toPicture);
        EXPECT_GE(toPicture, 0.0);
        EXPECT_LE(toPicture, 2.0) << "the stream's first frame took that long to show";
        // The operator's records reach the control unit while the stranger writes.
        OperatorRecords records;
        ASSERT_TRUE(records.connect(*pair, &why)) << why << "\n" << player.log();
        double share = 0.0;
        int gap = 0;
        ASSERT_TRUE(records.measure(*unit, 5.0, &share, &gap)) << "no record of the operator's reached the unit";
        std::printf("%s: %.1f %% of the operator's records at the control unit (longest run lost %d)\n", row.name,
                    share * 100.0, gap);
        EXPECT_GE(share, 0.95) << streamer.log();
    }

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
        if (row.strangerFeedsBack) {
            // It never held the link, got no stream, and at most a datagram a second back.
            EXPECT_EQ(log.find("Link peer is now " + talkerText), std::string::npos)
                << "the stranger's feedback took the streamer's link:\n"
                << log;
            const int back = talker->received();
            const double seconds = talker->seconds();
            std::printf("%s: the stranger got %d datagrams back in %.1f s\n", row.name, back, seconds);
            EXPECT_LE(back, static_cast<int>(seconds)) << "datagrams back to the stranger in " << seconds << " s";
            // Refused as what it is: feedback on no frame the link sent it.
            EXPECT_NE(log.find("Dropped a datagram of type Feedback from " + talkerText +
                               ": it names no frame this link sent there"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_NE(log.find("Dropped a datagram of type KeepAlive from " + talkerText, last), std::string::npos)
                << log.substr(last);
        }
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

// A responder streamer streaming to the operator station, and a stranger
// beside the station sending the streamer's link sound LLTP frames at a
// stream's rate: a link that sends the stream receives none, so the
// stranger's frames take nothing (not by the contest of the stream's
// senders either), are refused by name, and get nothing back; the station
// keeps the stream, its feedback and its control records.
TEST_F(PairTest, AStrangersFramesNeverTakeAResponderLinkFromTheStation) {
    LoopbackVariant variant = rowVariant();
    variant.editStreamerLink = [](Config::LinkSettings& link) { link.mode = Config::LinkMode::receiver; };
    variant.editPlayerLink = [](Config::LinkSettings& link) {
        link.mode = Config::LinkMode::sender;
        link.destination_ip = ImpairedNetwork::kStreamerAddress;
        link.destination_port = ImpairedPair::kStreamerPort;
    };
    std::string why;
    auto pair = ImpairedPair::start(root(), variant, &why);
    if (!pair && lacks(why)) {
        lacking(why);
        return;
    }
    ASSERT_NE(pair, nullptr) << why;
    test::Program& streamer = pair->streamer();
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why;
    ASSERT_GT(await_round_trip(streamer, 0), 0.0) << streamer.log();

    Deployment row{};
    u16 strangerPort = 0;
    const int fd = bound_socket(pair->network(), Side::Player, row, &strangerPort);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string strangerText = sender_text(false, ImpairedNetwork::kPlayerAddress, strangerPort);
    const size_t from = streamer.log().size();
    auto stranger = std::make_unique<TalkingStranger>(
        fd, Endpoint(false, ImpairedNetwork::kStreamerAddress, ImpairedPair::kStreamerPort), StrangerSends::Frames);
    // Three seconds of its frames: the station's pictures, feedback and control go on.
    ASSERT_TRUE(stranger->awaitSent(90, kEventBoundSeconds));
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why << "\n" << streamer.log().substr(from);
    EXPECT_GT(await_round_trip(streamer, streamer.log().size()), 0.0) << streamer.log().substr(from);
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit = connect_control_unit(*pair);
    ASSERT_TRUE(unit && unit->connected()) << streamer.log();
    OperatorRecords records;
    ASSERT_TRUE(records.connect(*pair, &why)) << why;
    double share = 0.0;
    int gap = 0;
    ASSERT_TRUE(records.measure(*unit, 5.0, &share, &gap)) << "no record of the operator's reached the unit";
    std::printf("beside the stranger's frames: %.1f %% of the operator's records at the control unit (longest run "
                "lost %d)\n",
                share * 100.0, gap);
    EXPECT_GE(share, 0.95) << streamer.log().substr(from);

    const std::string log = streamer.log();
    EXPECT_EQ(log.find("Link peer is now " + strangerText, from), std::string::npos)
        << "the stranger's frames took the streamer's link:\n"
        << log.substr(from);
    EXPECT_NE(log.find("Sender " + strangerText + " refused: this link sends the stream to its peer ", from),
              std::string::npos)
        << log.substr(from);
    const int back = stranger->received();
    std::printf("the stranger got %d datagrams back in %.1f s\n", back, stranger->seconds());
    EXPECT_LE(back, static_cast<int>(stranger->seconds()));
    stranger.reset();
    unit.reset();
    EXPECT_TRUE(pair->stop(&why)) << why;
}

// A responder streamer behind its router (its port forwarded), the operator
// station initiating from behind its own, whose router rebinds: the
// station's port moves, and the old one falls silent. A stranger on the
// network between the routers sends the streamer feedback, 50 a second
// (so that it speaks first once the old port is silent), from before the
// rebinding to the end. The station's datagrams from its new port take the
// link back (its answers of the stream at once, its talk after the wait for
// an answer); the stranger's feedback, on no frame the link sent it, never
// does, and the stranger gets no stream.
TEST_F(PairTest, AStrangersFeedbackNeverTakesAResponderLinkAtARebindingOfThePlayersPort) {
    LoopbackVariant variant = rowVariant();
    // The station's link initiates from a port the system chooses, outside
    // those its router forwards: once the router's table is flushed, the
    // old port leads nowhere.
    variant.editStreamerLink = [](Config::LinkSettings& link) { link.mode = Config::LinkMode::receiver; };
    variant.editPlayerLink = [](Config::LinkSettings& link) {
        link.mode = Config::LinkMode::sender;
        link.destination_ip = ImpairedNetwork::kStreamerPublicAddress;
        link.destination_port = ImpairedPair::kStreamerPort;
    };
    const auto beforePlayer = [&](ImpairedPair& pair, std::string* why) {
        std::string output;
        if (!pair.network().runIn(Side::StreamerNat,
                                  {"iptables", "-w", "-t", "nat", "-A", "PREROUTING", "-i", "kzo", "-p", "udp",
                                   "--dport", std::to_string(ImpairedPair::kStreamerPort), "-j", "DNAT",
                                   "--to-destination", ImpairedNetwork::kStreamerAddress},
                                  &output)) {
            *why = "the streamer's port forward: " + output;
            return false;
        }
        return true;
    };
    std::string why;
    auto pair = ImpairedPair::startBehindNats(root(), variant, false, &why, false, beforePlayer);
    if (!pair && lacks(why)) {
        lacking(why);
        return;
    }
    ASSERT_NE(pair, nullptr) << why;
    std::string output;
    if (!pair->network().runIn(Side::PlayerNat, {"conntrack", "--version"}, &output)) {
        lacking("conntrack is not installed (scripts/install-deps.sh installs it): " + output);
        return;
    }
    test::Program& streamer = pair->streamer();
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why << "\n" << streamer.log();
    ASSERT_GT(await_round_trip(streamer, 0), 0.0) << "no feedback reached the streamer's regulator:\n"
                                                   << streamer.log();
    // The station as the streamer's link names it: the router's address, the port it mapped.
    const std::string stationHead = "Link peer is now " + std::string(ImpairedNetwork::kPlayerPublicAddress) + ":";
    const size_t stationAt = streamer.log().find(stationHead);
    ASSERT_NE(stationAt, std::string::npos) << streamer.log();
    const std::string stationText = sender_text(
        false, ImpairedNetwork::kPlayerPublicAddress,
        static_cast<u16>(std::atoi(streamer.log().c_str() + stationAt + stationHead.size())));

    // The stranger's feedback from now on.
    const int fd = pair->network().openSocket(Side::BetweenNats, AF_INET, SOCK_DGRAM);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const Endpoint self(false, ImpairedNetwork::kBetweenNatsAddress, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(::bind(fd, self.raw(), self.length), 0) << std::strerror(errno);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0) << std::strerror(errno);
    const u16 strangerPort = ntohs(bound.sin_port);
    const std::string strangerText = sender_text(false, ImpairedNetwork::kBetweenNatsAddress, strangerPort);
    auto stranger = std::make_unique<TalkingStranger>(
        fd, Endpoint(false, ImpairedNetwork::kStreamerPublicAddress, ImpairedPair::kStreamerPort),
        StrangerSends::Feedback, 20ms);
    ASSERT_TRUE(streamer.awaitLog("Dropped a datagram of type Feedback from " + strangerText, kEventBoundSeconds))
        << streamer.log();

    // The station's router rebinds: its datagrams leave from another port.
    const size_t rebound = streamer.log().size();
    ASSERT_TRUE(pair->network().rebindRouter(Side::PlayerNat, &why)) << why;
    const std::string moved = " in place of " + stationText + ", which ";
    ASSERT_TRUE(streamer.awaitCondition([&] { return streamer.log().find(moved, rebound) != std::string::npos; },
                                        kEventBoundSeconds))
        << "the station's new port never took the link:\n"
        << streamer.log().substr(rebound);
    size_t taken = streamer.log().find(moved, rebound);
    taken = streamer.log().rfind('\n', taken) + 1;
    const size_t lineEnd = streamer.log().find('\n', taken);
    const std::string takenLine = streamer.log().substr(taken, lineEnd - taken);
    std::printf("after the rebinding: %s\n", takenLine.c_str());
    EXPECT_NE(takenLine.find(stationHead), std::string::npos) << "another address took the link: " << takenLine;
    const u64 takenAt = steady_ns_of_log_line(streamer.log(), taken);
    ASSERT_NE(takenAt, 0u) << takenLine;

    // The loop closes again: pictures (the first within 2 s of the station's
    // new port taking the link), feedback at the regulator, control records.
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why << "\n" << streamer.log().substr(rebound);
    const double toPicture = seconds_to_a_new_picture(pair->records(), takenAt);
    std::printf("after the rebinding: a new picture shown %.2f s after the station's new port took the link\n",
                toPicture);
    EXPECT_GE(toPicture, 0.0);
    EXPECT_LE(toPicture, 2.0) << "the stream took that long to show again";
    EXPECT_GT(await_round_trip(streamer, lineEnd), 0.0)
        << "no feedback reached the streamer's regulator after the rebinding:\n"
        << streamer.log().substr(rebound);
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit = connect_control_unit(*pair);
    ASSERT_TRUE(unit && unit->connected()) << streamer.log();
    EXPECT_TRUE(unit->wait_for(
                        [](const nlohmann::json& command) {
                            const auto& faults = command["telemetry"]["fault_reason"];
                            return faults.is_string() &&
                                   faults.get<std::string>().find("No Control Messages") == std::string::npos;
                        },
                        std::chrono::milliseconds(static_cast<long long>(kEventBoundSeconds * 1000)))
                    .has_value())
        << "every command of the control unit said No Control Messages:\n"
        << streamer.log().substr(rebound);
    // From the station's new port on, the operator's records reach the control unit.
    OperatorRecords records;
    ASSERT_TRUE(records.connect(*pair, &why)) << why << "\n" << pair->player().log();
    double share = 0.0;
    int gap = 0;
    ASSERT_TRUE(records.measure(*unit, 5.0, &share, &gap)) << "no record of the operator's reached the unit";
    std::printf("after the rebinding: %.1f %% of the operator's records at the control unit (longest run lost %d)\n",
                share * 100.0, gap);
    EXPECT_GE(share, 0.95) << streamer.log().substr(rebound);

    // The stranger never held the link and got no stream.
    const std::string log = streamer.log();
    EXPECT_EQ(log.find("Link peer is now " + strangerText), std::string::npos)
        << "the stranger's feedback took the streamer's link:\n"
        << log.substr(rebound);
    EXPECT_NE(log.find("Dropped a datagram of type Feedback from " + strangerText +
                       ": it names no frame this link sent there"),
              std::string::npos)
        << log;
    const int back = stranger->received();
    const double seconds = stranger->seconds();
    std::printf("the stranger got %d datagrams back in %.1f s\n", back, seconds);
    EXPECT_LE(back, static_cast<int>(seconds)) << "datagrams back to the stranger in " << seconds << " s";
    stranger.reset();
    unit.reset();
    EXPECT_TRUE(pair->stop(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, DeploymentMatrix, ::testing::ValuesIn(kDeployments),
                         [](const ::testing::TestParamInfo<Deployment>& info) { return std::string(info.param.name); });

// Forged control records on the plain link, from the operator's own address
// and port: a forger beside the operator station copies the operator's
// newest control record, stamps it 0 or with the newest stamp again, and
// sends it where the operator's would go, its com channel sequence number
// the one after the copied record's, so that the streamer's com channel
// takes it as the newest. The vehicle must drop every forgery while the
// operator goes on: its records keep reaching the control unit, none of the
// forged ones does, and the loop around the video goes on (frames shown,
// feedback at the regulator).
// What a forgery is stamped, from the newest stamp the streamer's end received.
enum class ForgedStamp { Zero, JustBehind, Newest, FarAhead };

// How long the operator's program is held (SIGSTOP) while the forger sends
// every 0.5 s from its last record on: not at all, until the first forgery
// reached the streamer's end (well within the no-control limit), or until
// the vehicle took a forgery's clock as a new sender's (the limit passed).
enum class HeldStation { No, ForAForgery, UntilAForgedClockIsTaken };

struct ForgedStamps {
    const char* name;
    ForgedStamp stamp;
    // How many forgeries reach the streamer's com channel, 0.5 s apart,
    // while the operator goes on (after a held station is back).
    int forgeries;
    HeldStation held = HeldStation::No;
};

// Named by its row in gtest's lines.
void PrintTo(const ForgedStamps& row, std::ostream* out) {
    *out << row.name;
}

const ForgedStamps kForgedStamps[] = {
    {"StampedZeroOnce", ForgedStamp::Zero, 1},
    {"StampedZeroEveryHalfSecond", ForgedStamp::Zero, 6},
    {"NewestStampRepeatedEveryHalfSecond", ForgedStamp::Newest, 6},
    {"StampedZeroWhileTheStationIsHeldBriefly", ForgedStamp::Zero, 2, HeldStation::ForAForgery},
    {"StampedZeroWhileTheStationIsHeldPastTheLimit", ForgedStamp::Zero, 4, HeldStation::UntilAForgedClockIsTaken},
    {"JustBehindWhileTheStationIsHeldPastTheLimit", ForgedStamp::JustBehind, 4,
     HeldStation::UntilAForgedClockIsTaken},
    {"FarAheadWhileTheStationIsHeldPastTheLimit", ForgedStamp::FarAhead, 4, HeldStation::UntilAForgedClockIsTaken},
};

constexpr u8 kComChannelPacketType = 2; // the link's type byte of com channel datagrams

// The control records of a com channel datagram (its bytes before the
// link's type byte), decompressed where it is: their sequence numbers and
// messages; none in fragments or what does not parse.
struct ControlRecord {
    u16 sequence = 0;
    tpx::ControlMessage message;
};

std::vector<ControlRecord> control_records(const u8* data, i32 size) {
    namespace cc = com_channel;
    std::vector<ControlRecord> out;
    if (size < cc::min_datagram_size) {
        return out;
    }
    const u16 first = cc::read_u16(data);
    const u16 kind = static_cast<u16>(first & ~cc::compressed_flag);
    if (kind != cc::magic_message && kind != cc::magic_statistics) {
        return out;
    }
    PodVec<u8> plain;
    if ((first & cc::compressed_flag) != 0) {
        std::string why;
        if (compression::decompress(data, size, 2, &plain, &why) != 0) {
            return out;
        }
        cc::write_u16(plain.data, kind);
        data = plain.data;
        size = plain.len;
    }
    static const u32 controlId = crc32_of(tpx::CONTROL_COMMAND_ID);
    for (i32 at = 0; at + cc::message_header_size <= size;) {
        const u8* record = data + at;
        const u16 magic = cc::read_u16(record);
        if (magic == cc::magic_statistics) {
            at += cc::statistics_record_size;
            continue;
        }
        const u16 n = cc::read_u16(record + 8);
        if (magic != cc::magic_message || at + cc::message_header_size + n > size) {
            break;
        }
        if (cc::read_u32(record + 2) == controlId) {
            auto decoded = tpx::decode_control_message(
                std::span<const u8>(record + cc::message_header_size, static_cast<size_t>(n)));
            if (auto* message = std::get_if<tpx::ControlMessage>(&decoded)) {
                out.push_back({cc::read_u16(record + 6), std::move(*message)});
            }
        }
        at += cc::message_header_size + n;
    }
    return out;
}

// The one's-complement sum of a UDP datagram over IPv4 and its pseudo header.
u16 udp_checksum(u32 source, u32 destination, const u8* udp, size_t length) {
    u32 sum = (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) +
              IPPROTO_UDP + static_cast<u32>(length);
    for (size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<u32>(udp[i] << 8 | udp[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<u32>(udp[length - 1] << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const u16 folded = static_cast<u16>(~sum);
    return folded == 0 ? 0xFFFF : folded;
}

// The forger. A packet socket on the streamer's end of link 0 sees the
// datagrams the operator's link sends the streamer's as they arrive (and the
// port they go to); a raw socket of the player's namespace sends the forged
// ones there with the operator's address and port as their source. A forgery goes out right after an
// operator's control record has arrived, copying it: its user data marked
// {"mode": "forged"}, its sequence number the next. It lands when the
// streamer's end received it before the operator's next control record (the
// com channel then hands it on as the newest); one that came after is stale
// there and is forged again from the newer record. After each landed
// forgery the next waits `period`. While the operator's station is held
// (`hold`) the forger sends on its own, every `period` from the last record
// it copied, each forgery the next sequence number.
class ControlForger {
public:
    ControlForger(const ImpairedNetwork& network, const ForgedStamps& row, std::chrono::milliseconds period)
        : row_(row), period_(period) {
        network.inNamespace(Side::Player, [&] {
            raw_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
            if (raw_ < 0) {
                why_ = std::string("a raw socket in the player's namespace: ") + std::strerror(errno);
            }
        });
        network.inNamespace(Side::Streamer, [&] {
            sniff_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
            sockaddr_ll device{};
            device.sll_family = AF_PACKET;
            device.sll_protocol = htons(ETH_P_IP);
            device.sll_ifindex = static_cast<int>(::if_nametoindex("kzs"));
            const int one = 1;
            const int buffer = 4 << 20;
            if (sniff_ < 0 || device.sll_ifindex == 0 ||
                ::bind(sniff_, reinterpret_cast<const sockaddr*>(&device), sizeof(device)) != 0 ||
                ::setsockopt(sniff_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one)) != 0 ||
                ::setsockopt(sniff_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)) != 0) {
                why_ +=
                    std::string("a packet socket on the streamer's end of the link: ") + std::strerror(errno);
            }
        });
        inet_pton(AF_INET, ImpairedNetwork::kPlayerAddress, &operator_);
        inet_pton(AF_INET, ImpairedNetwork::kStreamerAddress, &streamer_);
        if (ready()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~ControlForger() {
        running_.store(false);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (raw_ >= 0) {
            ::close(raw_);
        }
        if (sniff_ >= 0) {
            ::close(sniff_);
        }
    }
    ControlForger(const ControlForger&) = delete;
    ControlForger& operator=(const ControlForger&) = delete;

    bool ready() const { return raw_ >= 0 && sniff_ >= 0 && why_.empty(); }
    const std::string& why() const { return why_; }
    // Forging begins with the operator's next control record.
    void start() { forging_.store(true); }
    // Forging on its own from the last record copied, while the station is
    // held (true), or no more (false).
    void hold(bool held) { held_.store(held); }
    // Forgeries that reached the streamer's end while the station was held.
    int landedWhileHeld() {
        std::lock_guard lock(mutex_);
        return landedWhileHeld_;
    }
    // Waits until the row's forgeries have landed; false after the bound.
    bool awaitLanded(double boundSeconds) {
        std::unique_lock lock(mutex_);
        return landedChanged_.wait_for(lock, std::chrono::duration<double>(boundSeconds),
                                       [&] { return landed_ >= row_.forgeries; });
    }
    int landed() {
        std::lock_guard lock(mutex_);
        return landed_;
    }
    int stale() {
        std::lock_guard lock(mutex_);
        return stale_;
    }
    // Earlier forgeries of its own seen arriving after the next one was sent.
    int ownSeenAgain() {
        std::lock_guard lock(mutex_);
        return ownSeenAgain_;
    }
    // Control records of the operator's the streamer's end received.
    u64 operatorRecords() const { return operatorRecords_.load(); }

private:
    void run() {
        std::vector<u8> packet(65536);
        std::vector<u8> forged; // the pending forgery's com channel bytes, until it arrives
        auto nextAt = std::chrono::steady_clock::now();
        u64 newestStamp = 0;
        std::optional<ControlRecord> copied; // the operator's last record seen
        u16 heldSequence = 0;               // of the last forgery sent while the station is held
        bool pendingHeld = false;           // the pending forgery was sent while it was held
        while (running_.load()) {
            const auto now = std::chrono::steady_clock::now();
            // A brief hold takes one forgery: the hold ends once it landed, well within the limit.
            const bool more = !copied || row_.held != HeldStation::ForAForgery || heldSequence == copied->sequence;
            if (held_.load() && copied && more && now >= nextAt) {
                // On its own: the next forgery, and again after a period if this one never shows.
                heldSequence = static_cast<u16>(heldSequence + 1);
                forged = forgery(*copied, newestStamp, heldSequence);
                pendingHeld = true;
                send(forged);
                nextAt = now + period_;
            }
            pollfd p{sniff_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(sniff_, packet.data(), packet.size(), MSG_DONTWAIT);
            const u8* ip = packet.data();
            if (n < 28 || (ip[0] >> 4) != 4 || ip[9] != IPPROTO_UDP) {
                continue;
            }
            const size_t header = static_cast<size_t>(ip[0] & 0x0F) * 4;
            u32 source = 0;
            std::memcpy(&source, ip + 12, 4);
            const u8* udp = ip + header;
            const size_t udpLength = static_cast<size_t>(udp[4] << 8 | udp[5]);
            if (source != operator_.s_addr || static_cast<size_t>(n) < header + udpLength || udpLength <= 9 ||
                (udp[0] << 8 | udp[1]) != ImpairedPair::kPlayerPort ||
                udp[udpLength - 1] != kComChannelPacketType) {
                continue;
            }
            // The streamer's link port: where the operator sends.
            streamerPort_ = static_cast<u16>(udp[2] << 8 | udp[3]);
            const u8* bytes = udp + 8;
            const size_t size = udpLength - 9;
            if (!forged.empty() && size == forged.size() && std::memcmp(bytes, forged.data(), size) == 0) {
                forged.clear();
                std::lock_guard lock(mutex_);
                if (pendingHeld) {
                    ++landedWhileHeld_;
                } else {
                    nextAt = std::chrono::steady_clock::now() + period_;
                    ++landed_;
                }
                landedChanged_.notify_all();
                continue;
            }
            std::vector<ControlRecord> records = control_records(bytes, static_cast<i32>(size));
            // An earlier forgery of its own, arriving after the next one was
            // sent (stale to the com channel, as the operator's record came
            // first): no record of the operator's to copy. Copied, its next
            // sequence number would be forged again at once, and every one
            // in flight would beget another: forgeries a few hundred a second,
            // each one past the operator's sequence numbers, so that the com
            // channel takes them and drops the operator's records as stale.
            const auto own = std::remove_if(records.begin(), records.end(), is_forgery);
            if (own != records.end()) {
                std::lock_guard lock(mutex_);
                ownSeenAgain_ += static_cast<int>(records.end() - own);
            }
            records.erase(own, records.end());
            if (records.empty()) {
                continue;
            }
            operatorRecords_.fetch_add(records.size());
            for (const ControlRecord& r : records) {
                newestStamp = std::max(newestStamp, r.message.operator_timestamp);
            }
            copied = records.back();
            heldSequence = copied->sequence;
            if (!forged.empty()) {
                // The operator's record came first: the forgery is stale to the com channel.
                forged.clear();
                std::lock_guard lock(mutex_);
                ++stale_;
            }
            if (held_.load() || !forging_.load() || landed() >= row_.forgeries ||
                std::chrono::steady_clock::now() < nextAt) {
                continue;
            }
            forged = forgery(records.back(), newestStamp, static_cast<u16>(records.back().sequence + 1));
            pendingHeld = false;
            send(forged);
        }
    }

    // Whether a record is one of the forger's (marked so in its user data).
    static bool is_forgery(const ControlRecord& record) {
        const auto& data = record.message.client_user_data;
        if (!data || !data->user_data.is_object()) {
            return false;
        }
        const auto mode = data->user_data.object.find("mode");
        return mode != data->user_data.object.end() && mode->second == tpx::JsonValue::from_string("forged");
    }

    // The copied record, marked and stamped as the row says, in a com channel record of sequence number
    // `sequence`.
    std::vector<u8> forgery(const ControlRecord& copied, u64 newestStamp, u16 sequence) const {
        tpx::ControlMessage message = copied.message;
        switch (row_.stamp) {
        case ForgedStamp::Zero:
            message.operator_timestamp = 0;
            break;
        case ForgedStamp::JustBehind:
            message.operator_timestamp = newestStamp > 100 ? newestStamp - 100 : 0;
            break;
        case ForgedStamp::Newest:
            message.operator_timestamp = newestStamp;
            break;
        case ForgedStamp::FarAhead:
            message.operator_timestamp = newestStamp + 1'000'000;
            break;
        }
        tpx::JsonValue data;
        data.kind = tpx::JsonValue::Kind::Object;
        if (message.client_user_data && message.client_user_data->user_data.is_object()) {
            data = message.client_user_data->user_data;
        }
        data.object["mode"] = tpx::JsonValue::from_string("forged");
        if (!message.client_user_data) {
            message.client_user_data.emplace();
        }
        message.client_user_data->user_data = data;
        const std::vector<u8> record = tpx::encode_control_message(message);
        std::vector<u8> out(com_channel::message_header_size + record.size());
        com_channel::write_message_record(out.data(), crc32_of(tpx::CONTROL_COMMAND_ID), sequence, record.data(),
                                          static_cast<u16>(record.size()));
        return out;
    }

    // One datagram of the link's com channel from the operator's address and port.
    void send(const std::vector<u8>& comChannel) const {
        const size_t udpLength = 8 + comChannel.size() + 1;
        std::vector<u8> packet(20 + udpLength, 0);
        u8* ip = packet.data();
        ip[0] = 0x45;
        ip[2] = static_cast<u8>(packet.size() >> 8);
        ip[3] = static_cast<u8>(packet.size());
        ip[8] = 64;
        ip[9] = IPPROTO_UDP;
        std::memcpy(ip + 12, &operator_.s_addr, 4);
        std::memcpy(ip + 16, &streamer_.s_addr, 4);
        u8* udp = ip + 20;
        udp[0] = static_cast<u8>(ImpairedPair::kPlayerPort >> 8);
        udp[1] = static_cast<u8>(ImpairedPair::kPlayerPort);
        udp[2] = static_cast<u8>(streamerPort_ >> 8);
        udp[3] = static_cast<u8>(streamerPort_);
        udp[4] = static_cast<u8>(udpLength >> 8);
        udp[5] = static_cast<u8>(udpLength);
        std::memcpy(udp + 8, comChannel.data(), comChannel.size());
        udp[udpLength - 1] = kComChannelPacketType;
        const u16 sum = udp_checksum(ntohl(operator_.s_addr), ntohl(streamer_.s_addr), udp, udpLength);
        udp[6] = static_cast<u8>(sum >> 8);
        udp[7] = static_cast<u8>(sum);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr = streamer_;
        ::sendto(raw_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }

    const ForgedStamps& row_;
    const std::chrono::milliseconds period_;
    in_addr operator_{};
    in_addr streamer_{};
    u16 streamerPort_ = 0;
    int raw_ = -1;
    int sniff_ = -1;
    std::string why_;
    std::atomic<bool> running_{true};
    std::atomic<bool> forging_{false};
    std::atomic<bool> held_{false};
    std::atomic<u64> operatorRecords_{0};
    std::mutex mutex_;
    std::condition_variable landedChanged_;
    int landed_ = 0;
    int landedWhileHeld_ = 0;
    int stale_ = 0;
    int ownSeenAgain_ = 0;
    std::thread thread_;
};

// Whether a line of `log` from byte `from` on holds every one of `parts`.
bool has_line(const std::string& log, size_t from, const std::vector<std::string>& parts) {
    for (size_t at = log.find(parts.front(), from); at != std::string::npos;
         at = log.find(parts.front(), at + 1)) {
        const size_t begin = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at);
        const size_t end = log.find('\n', at);
        const std::string line =
            log.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        bool all = true;
        for (const std::string& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return true;
        }
    }
    return false;
}

class ForgedControlStamps : public PairTest, public ::testing::WithParamInterface<ForgedStamps> {};

TEST_P(ForgedControlStamps, TheOperatorsRecordsReachTheControlUnitAndNoForgedOneDoes) {
    const ForgedStamps& row = GetParam();
    LoopbackVariant variant = rowVariant();
    std::string why;
    auto pair = ImpairedPair::start(root(), variant, &why);
    if (!pair && lacks(why)) {
        lacking(why);
        return;
    }
    ASSERT_NE(pair, nullptr) << why;
    test::Program& streamer = pair->streamer();
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why << "\n" << pair->player().log();
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit = connect_control_unit(*pair);
    ASSERT_TRUE(unit && unit->connected()) << streamer.log();

    // The operator's local client, and the vehicle's name from the first feedback that lists it.
    std::unique_ptr<tpx_fakes::FakeLocalClient> client;
    ASSERT_TRUE(pair->network().inNamespace(Side::Player, [&] {
        client = std::make_unique<tpx_fakes::FakeLocalClient>(ImpairedPair::kOperatorPort, 30000ms);
    }));
    ASSERT_TRUE(client->connected()) << pair->player().log();
    std::string vehicle;
    ASSERT_TRUE(pair->player().awaitCondition(
        [&] {
            for (const auto& feedback : client->feedback(1, 100ms)) {
                const auto& vehicles = feedback.json["vehicle_feedback"];
                if (vehicles.is_object() && !vehicles.empty()) {
                    vehicle = vehicles.begin().key();
                    return true;
                }
            }
            return false;
        },
        kEventBoundSeconds))
        << "the operator's feedback never named the vehicle:\n"
        << pair->player().log();

    ControlForger forger(pair->network(), row, 500ms);
    ASSERT_TRUE(forger.ready()) << forger.why();

    // Numbered records, one every 20 ms (half the operator's control
    // message rate), from before the forging to 2 s after its last forgery.
    int next = 0;
    std::vector<std::chrono::steady_clock::time_point> sentAt;
    const auto send = [&] {
        const nlohmann::json record = {
            {"active_vehicle", vehicle},
            {"client_user_data",
             {{vehicle,
               {{"user_data", {{"mode", "operator"}, {"seq", next}}}, {"tpx_disable_gamepad", true}}}}}};
        client->send_client_data(record.dump());
        sentAt.push_back(std::chrono::steady_clock::now());
        ++next;
        std::this_thread::sleep_for(20ms);
    };
    // Until the operator's records reach the control unit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kEventBoundSeconds);
    while (!unit->wait_for(isOperators, 0ms) && std::chrono::steady_clock::now() < until) {
        send();
    }
    ASSERT_TRUE(unit->wait_for(isOperators, 0ms)) << "no record of the operator's reached the control unit:\n"
                                                  << streamer.log();
    int firstCounted = next;
    const size_t streamerFrom = streamer.log().size();
    // A held station: the operator's program stopped while the forger sends
    // on its own, then going on; its records are counted from then.
    const bool held = row.held != HeldStation::No;
    int heldFrom = 0;
    std::chrono::steady_clock::time_point backAt;
    if (held) {
        const std::vector<std::string> taken = {"Control message from ", " a new sender's clock, taken"};
        const auto over = [&] {
            return row.held == HeldStation::ForAForgery ? forger.landedWhileHeld() >= 1
                                                        : has_line(streamer.log(), streamerFrom, taken);
        };
        pair->player().signal(SIGSTOP);
        heldFrom = next;
        forger.hold(true);
        while (!over() && std::chrono::steady_clock::now() < until) {
            send();
        }
        forger.hold(false);
        pair->player().signal(SIGCONT);
        backAt = std::chrono::steady_clock::now();
        firstCounted = next;
        ASSERT_TRUE(over()) << (row.held == HeldStation::ForAForgery
                                    ? "no forgery reached the streamer's end while the station was held"
                                    : "the vehicle never took a forged record's clock while the station was held")
                            << " (" << forger.landedWhileHeld() << " landed)\n"
                            << streamer.log().substr(streamerFrom);
    }
    forger.start();
    while (forger.landed() < row.forgeries && std::chrono::steady_clock::now() < until) {
        send();
    }
    ASSERT_EQ(forger.landed(), row.forgeries)
        << "the forger's records never reached the streamer's com channel ahead of the operator's ("
        << forger.operatorRecords() << " records of the operator's seen, " << forger.stale()
        << " forgeries stale)";
    for (const auto end = std::chrono::steady_clock::now() + 2s; std::chrono::steady_clock::now() < end;) {
        send();
    }
    const int last = next - 1;
    awaitOperatorRecord(*unit, last);

    std::set<int> delivered;
    size_t forgedCommands = 0;
    // Of a held station: forged commands after its first command once it
    // went on (a record of its from the hold on, at the unit after the
    // program went on), and when that came.
    size_t forgedAfterBack = 0;
    std::optional<std::chrono::steady_clock::time_point> firstBack;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        if (!data.is_object()) {
            continue;
        }
        if (data.value("mode", "") == "forged") {
            ++forgedCommands;
            forgedAfterBack += firstBack ? 1 : 0;
        } else if (isOperators(command.json) && data["seq"].is_number_integer()) {
            const int seq = data["seq"].get<int>();
            // A record the program forwarded before the stop took hold
            // reaches the unit before it went on: not the station back.
            if (held && !firstBack && seq >= heldFrom && command.at >= backAt) {
                firstBack = command.at;
            }
            if (seq >= firstCounted) {
                delivered.insert(seq);
            }
        }
    }
    const int counted = last - firstCounted + 1;
    // The longest run of the operator's records that never reached the control unit.
    int gap = 0;
    double gapSeconds = 0.0;
    for (int seq = firstCounted, run = 0; seq <= last; ++seq) {
        run = delivered.count(seq) != 0 ? 0 : run + 1;
        if (run > gap) {
            gap = run;
            gapSeconds = std::chrono::duration<double>(sentAt[static_cast<size_t>(seq)] -
                                                       sentAt[static_cast<size_t>(seq - run + 1)])
                             .count() +
                         0.02;
        }
    }
    std::printf(
        "%s: %d forgeries landed (%d stale, %d seen again after the next was sent, %d while the station was "
        "held), %zu of %d operator records at the control unit (longest gap %d, %.2f s), %zu commands of forged "
        "records\n",
        row.name, forger.landed(), forger.stale(), forger.ownSeenAgain(), forger.landedWhileHeld(), delivered.size(),
        counted, gap, gapSeconds, forgedCommands);
    if (row.held == HeldStation::UntilAForgedClockIsTaken) {
        // The forged record held the control unit from the vehicle's taking
        // its clock (the station silent for the limit) until the station
        // went on, and not after its first command.
        ASSERT_TRUE(firstBack) << "no record of the held station's reached the control unit after it went on";
        std::printf("%s: the station's first command %.3f s after it went on, %zu forged commands after it\n",
                    row.name, std::chrono::duration<double>(*firstBack - backAt).count(), forgedAfterBack);
        EXPECT_EQ(forgedAfterBack, 0u) << "a forged record reached the control unit after the station went on";
        EXPECT_TRUE(has_line(streamer.log(), streamerFrom, {"Control message from ", " the sender is back, its clock taken back"}))
            << "the vehicle never named the station's clock taken back:\n"
            << streamer.log().substr(streamerFrom);
    } else {
        EXPECT_EQ(forgedCommands, 0u) << "a forged record reached the control unit";
    }
    EXPECT_GE(delivered.size() * 100, static_cast<size_t>(counted) * 95)
        << delivered.size() << " of the operator's " << counted
        << " records reached the control unit while it was forged; the longest gap " << gap << " records ("
        << gapSeconds << " s)\n"
        << streamer.log().substr(streamerFrom);
    // The vehicle saw the forgeries and refused them by their stamps: as
    // older than the newest it took, as a repeat of it, or as further ahead
    // than its sender's clock can be.
    const std::string from = "Control message from " + std::string(ImpairedNetwork::kPlayerAddress) + ":" +
                             std::to_string(ImpairedPair::kPlayerPort) + " stamped ";
    const std::vector<std::string> refusal =
        row.stamp == ForgedStamp::Newest     ? std::vector<std::string>{from, " ms repeats the newest taken: dropped"}
        : row.stamp == ForgedStamp::FarAhead ? std::vector<std::string>{from, " ms refused: further ahead "}
        : row.stamp == ForgedStamp::Zero     ? std::vector<std::string>{from + "0 ms arrived after one stamped "}
                                             : std::vector<std::string>{from, " ms arrived after one stamped "};
    EXPECT_TRUE(has_line(streamer.log(), streamerFrom, refusal))
        << "the vehicle never named a forged record as refused:\n"
        << streamer.log().substr(streamerFrom);

    // The loop around the video went on: feedback at the regulator, frames shown.
    EXPECT_GT(await_round_trip(streamer, streamerFrom), 0.0)
        << "no feedback reached the streamer's regulator while it was forged:\n"
        << streamer.log().substr(streamerFrom);
    ASSERT_TRUE(pair->awaitFreshStamp(10, kEventBoundSeconds, &why)) << why;
    client.reset();
    unit.reset();
    EXPECT_TRUE(pair->stop(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgedControlStamps, ::testing::ValuesIn(kForgedStamps),
                         [](const ::testing::TestParamInfo<ForgedStamps>& info) {
                             return std::string(info.param.name);
                         });

// A stranger beside the streamer whose own pictures (decodable, each of
// its own: an all-intra clip) go to the player's link as plain LLTP from
// `addresses` source addresses of 198.19.0.0/16 (a raw socket of the
// streamer's namespace, so that a thousand addresses cost one socket),
// `perSecond` frames a second from each, every address numbering its own
// frames; and what comes back to those addresses (a packet socket on the
// streamer's end of the link, the player's namespace routing them there).
struct StrangerStream {
    const char* name;
    int perSecond;  // frames a second from each address
    int addresses;  // source addresses
    bool duringRestart; // through a restart of the streamer; else from before its start
    int firstAddress = 0; // the index of its first address (StrangerSender::address), so that strangers differ
};

void PrintTo(const StrangerStream& row, std::ostream* out) {
    *out << row.name;
}

const StrangerStream kStrangerStreams[] = {
    {"SixPicturesASecondBeforeTheStreamer", 6, 1, false},
    {"FifteenPicturesASecondBeforeTheStreamer", 15, 1, false},
    {"SixPicturesASecondThroughTheStreamersRestart", 6, 1, true},
    {"FifteenPicturesASecondThroughTheStreamersRestart", 15, 1, true},
    {"AThousandAddressesAtAPictureASecondEachBeforeTheStreamer", 1, 1000, false},
};

class StrangerSender {
public:
    static constexpr size_t kChunk = 1200; // a packet's share of a frame: below the link's MTU, unfragmented

    StrangerSender(const ImpairedNetwork& network, const StrangerStream& row, std::vector<std::vector<u8>> pictures)
        : row_(row), pictures_(std::move(pictures)) {
        network.inNamespace(Side::Streamer, [&] {
            raw_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
            sniff_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
            sockaddr_ll device{};
            device.sll_family = AF_PACKET;
            device.sll_protocol = htons(ETH_P_IP);
            device.sll_ifindex = static_cast<int>(::if_nametoindex("kzs"));
            const int one = 1;
            if (raw_ < 0 || sniff_ < 0 || device.sll_ifindex == 0 ||
                ::bind(sniff_, reinterpret_cast<const sockaddr*>(&device), sizeof(device)) != 0 ||
                ::setsockopt(sniff_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one)) != 0) {
                why_ = std::string("the stranger's raw and packet sockets: ") + std::strerror(errno);
            }
        });
        inet_pton(AF_INET, ImpairedNetwork::kPlayerAddress, &player_);
    }
    ~StrangerSender() {
        stop();
        if (raw_ >= 0) {
            ::close(raw_);
        }
        if (sniff_ >= 0) {
            ::close(sniff_);
        }
    }
    StrangerSender(const StrangerSender&) = delete;
    StrangerSender& operator=(const StrangerSender&) = delete;

    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // The player's namespace routes the stranger's addresses to the streamer's end.
    static bool route(const ImpairedNetwork& network, std::string* why) {
        std::string output;
        if (!network.runIn(Side::Player, {"ip", "-4", "route", "add", "198.19.0.0/16", "via",
                                          ImpairedNetwork::kStreamerAddress, "dev", "kzp"},
                           &output)) {
            *why = "the route to the stranger's addresses: " + output;
            return false;
        }
        return true;
    }
    static std::string address(int i) {
        return "198.19." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    }
    static constexpr u16 kPort = 40000;
    // The text the link names the stranger by (its only address, or the
    // addresses' common head).
    std::string text() const {
        return row_.addresses == 1 ? address(row_.firstAddress) + ":" + std::to_string(kPort) : "198.19.";
    }

    void start() {
        started_ = std::chrono::steady_clock::now();
        sender_ = std::thread([this] { send(); });
        sniffer_ = std::thread([this] { sniff(); });
    }
    void stop() {
        running_.store(false);
        if (sender_.joinable()) {
            sender_.join();
        }
        if (sniffer_.joinable()) {
            sniffer_.join();
        }
    }
    // Frames sent so far, from all addresses.
    u64 sent() const { return sent_.load(); }
    // Datagrams that came back to the stranger's addresses, and the seconds it has sent for.
    u64 back() const { return back_.load(); }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

private:
    void send() {
        const auto period = std::chrono::duration<double>(1.0 / (row_.perSecond * row_.addresses));
        auto next = std::chrono::steady_clock::now();
        for (u64 k = 0; running_.load(); ++k) {
            const int i = row_.firstAddress + static_cast<int>(k % static_cast<u64>(row_.addresses));
            const u64 n = k / static_cast<u64>(row_.addresses);
            sendFrame(i, static_cast<u16>(1000 + n), pictures_[static_cast<size_t>(n % pictures_.size())]);
            sent_.fetch_add(1);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next); // the stranger's own pace
        }
    }
    void sendFrame(int i, u16 frame, const std::vector<u8>& bytes) const {
        in_addr source{};
        inet_pton(AF_INET, address(i).c_str(), &source);
        const size_t count = std::max<size_t>(1, (bytes.size() + kChunk - 1) / kChunk);
        for (size_t c = 0; c < count; ++c) {
            std::vector<u8> lltp = {0x4F, 0, static_cast<u8>(frame >> 8), static_cast<u8>(frame),
                                    static_cast<u8>(count >> 8), static_cast<u8>(count), static_cast<u8>(c >> 8),
                                    static_cast<u8>(c)};
            const size_t from = c * kChunk;
            const size_t to = std::min(bytes.size(), from + kChunk);
            lltp.insert(lltp.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                        bytes.begin() + static_cast<std::ptrdiff_t>(to));
            lltp.resize(8 + (count == 1 ? bytes.size() : kChunk), 0);
            lltp.push_back(0); // the link's type byte of the stream
            const size_t udpLength = 8 + lltp.size();
            std::vector<u8> packet(20 + udpLength, 0);
            u8* ip = packet.data();
            ip[0] = 0x45;
            ip[2] = static_cast<u8>(packet.size() >> 8);
            ip[3] = static_cast<u8>(packet.size());
            ip[8] = 64;
            ip[9] = IPPROTO_UDP;
            std::memcpy(ip + 12, &source.s_addr, 4);
            std::memcpy(ip + 16, &player_.s_addr, 4);
            u8* udp = ip + 20;
            udp[0] = static_cast<u8>(kPort >> 8);
            udp[1] = static_cast<u8>(kPort);
            udp[2] = static_cast<u8>(ImpairedPair::kPlayerPort >> 8);
            udp[3] = static_cast<u8>(ImpairedPair::kPlayerPort);
            udp[4] = static_cast<u8>(udpLength >> 8);
            udp[5] = static_cast<u8>(udpLength);
            std::memcpy(udp + 8, lltp.data(), lltp.size());
            const u16 sum = udp_checksum(ntohl(source.s_addr), ntohl(player_.s_addr), udp, udpLength);
            udp[6] = static_cast<u8>(sum >> 8);
            udp[7] = static_cast<u8>(sum);
            sockaddr_in to_player{};
            to_player.sin_family = AF_INET;
            to_player.sin_addr = player_;
            ::sendto(raw_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to_player),
                     sizeof(to_player));
        }
    }
    void sniff() {
        std::vector<u8> packet(65536);
        while (running_.load()) {
            pollfd p{sniff_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(sniff_, packet.data(), packet.size(), MSG_DONTWAIT);
            const u8* ip = packet.data();
            // Anything to 198.19.0.0/16.
            if (n >= 20 && (ip[0] >> 4) == 4 && ip[16] == 198 && ip[17] == 19) {
                back_.fetch_add(1);
            }
        }
    }

    const StrangerStream& row_;
    std::vector<std::vector<u8>> pictures_;
    in_addr player_{};
    int raw_ = -1;
    int sniff_ = -1;
    std::string why_;
    std::atomic<bool> running_{true};
    std::atomic<u64> sent_{0};
    std::atomic<u64> back_{0};
    std::chrono::steady_clock::time_point started_;
    std::thread sender_;
    std::thread sniffer_;
};

// Where the player's line of `stream` (an address's head) taking its link
// from a sender named `from` (likewise) stands after byte `at` of its log,
// or npos.
size_t took_link_from(const std::string& log, size_t at, const std::string& stream, const std::string& from) {
    const std::string head = "Link peer is now " + stream;
    for (size_t line = log.find(head, at); line != std::string::npos; line = log.find(head, line + 1)) {
        const size_t end = log.find('\n', line);
        const size_t place = log.find(" in place of " + from, line);
        if (place != std::string::npos && place < end && log.find(' ', line + head.size()) == place) {
            return line;
        }
    }
    return std::string::npos;
}

// The count of the stream's frames refused before it took the link (that line's figure), or nothing yet.
std::optional<u64> stream_took_link_back(const std::string& log, size_t at, const std::string& stream,
                                         const std::string& from) {
    const size_t line = took_link_from(log, at, stream, from);
    if (line == std::string::npos) {
        return std::nullopt;
    }
    const std::string tag = "frames of the new peer refused before: ";
    const size_t figure = log.find(tag, line);
    const size_t end = log.find('\n', line);
    unsigned long long refused = 0;
    if (figure == std::string::npos || figure > end ||
        std::sscanf(log.c_str() + figure + tag.size(), "%llu", &refused) != 1) {
        return std::nullopt;
    }
    return refused;
}

class StrangerStreams : public PairTest, public ::testing::WithParamInterface<StrangerStream> {};

TEST_P(StrangerStreams, TheStreamTakesThePlayersLinkAndTheLoopClosesWhileTheStrangerSendsOn) {
    const StrangerStream& row = GetParam();
    LoopbackVariant variant = rowVariant();
    // The stranger's pictures: an all-intra clip (each picture decodes on its own, its parameter sets in front).
    const std::string clip = test::make_h264_clip(root(), "stranger", "testsrc2=size=160x96:rate=30", 120,
                                                  "-g 1 -x264-params repeat-headers=1");
    const std::vector<std::vector<u8>> pictures = test::split_access_units(test::read_bytes(clip));
    ASSERT_GE(pictures.size(), 100u) << "ffmpeg made no clip of the stranger's pictures";
    // The streamer's link sends from a port of the system's choice: named by its address.
    const std::string streamText = std::string(ImpairedNetwork::kStreamerAddress) + ":";
    std::unique_ptr<StrangerSender> stranger;
    size_t playerFrom = 0;   // the player's log from the stream's (re)start on
    u32 counterAtStart = 0;  // the source's counter then
    // Waits until the stranger holds the player's link and has sent 3 s of its frames since.
    auto strangerHolds = [&](ImpairedPair& pair, size_t from, std::string* why) {
        if (!pair.player().awaitCondition(
                [&] { return pair.player().log().find("Link peer is now " + stranger->text(), from) != std::string::npos; },
                kEventBoundSeconds)) {
            *why = "the stranger never held the player's link:\n" + pair.player().log().substr(from);
            return false;
        }
        const u64 sent = stranger->sent();
        const u64 threeSeconds = static_cast<u64>(3 * row.perSecond * row.addresses);
        if (!pair.player().awaitCondition([&] { return stranger->sent() >= sent + threeSeconds; }, kEventBoundSeconds)) {
            *why = "the stranger stalled";
            return false;
        }
        return true;
    };
    auto restart = [&](ImpairedPair& pair, std::string* why) {
        playerFrom = pair.player().log().size();
        counterAtStart = pair.source().feed().nextCounter();
        return pair.startStreamer(why);
    };
    auto beforePlayer = [&](ImpairedPair& pair, std::string* why) {
        if (!StrangerSender::route(pair.network(), why)) {
            return false;
        }
        stranger = std::make_unique<StrangerSender>(pair.network(), row, pictures);
        if (!stranger->ready()) {
            *why = stranger->why();
            return false;
        }
        if (!row.duringRestart) {
            pair.killStreamer(); // it starts once the stranger holds the player's link
            stranger->start();
        }
        return true;
    };
    auto beforeFirstPicture = [&](ImpairedPair& pair, std::string* why) {
        return row.duringRestart || (strangerHolds(pair, 0, why) && restart(pair, why));
    };
    std::string why;
    auto pair = ImpairedPair::start(root(), variant, &why, 1, beforePlayer, false, {}, beforeFirstPicture);
    if (!pair && lacks(why)) {
        lacking(why);
        return;
    }
    ASSERT_NE(pair, nullptr) << why;
    test::Program& player = pair->player();
    if (row.duringRestart) {
        ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why;
        const size_t from = player.log().size();
        stranger->start();
        pair->killStreamer();
        ASSERT_TRUE(strangerHolds(*pair, from, &why)) << why;
        ASSERT_TRUE(restart(*pair, &why)) << why;
    }
    test::Program& streamer = pair->streamer();

    // The stream takes the link back, having lost at most 2 s of its frames.
    std::optional<u64> refused;
    ASSERT_TRUE(player.awaitCondition(
        [&] { return (refused = stream_took_link_back(player.log(), playerFrom, streamText, stranger->text())).has_value(); },
        kEventBoundSeconds))
        << "the stream never took the link from the stranger:\n" << player.log().substr(playerFrom);
    // From now on the stranger is refused: what comes back to it is counted from here.
    const u64 backBefore = stranger->back();
    const double secondsBefore = stranger->seconds();
    const u64 twoSeconds = 2 * static_cast<u64>(variant.fps);
    EXPECT_LE(*refused, twoSeconds) << "frames of the stream refused before it took the link";
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why;
    // The stranger's pictures were shown while it held the link: pictures the player decodes.
    const std::vector<ProbeRecord> shown = pair->records();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const ProbeRecord& r) { return !r.valid; }))
        << "no picture of the stranger's was shown: not pictures the player decodes";
    const u64 shownUpTo = shown.empty() ? 0 : shown.back().renderNanos;

    // The loop closes while the stranger sends on: feedback at the
    // regulator, the operator's records at the control unit.
    const double roundTrip = await_round_trip(streamer, 0);
    EXPECT_GT(roundTrip, 0.0) << "no feedback reached the streamer's regulator:\n" << streamer.log();
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit = connect_control_unit(*pair);
    ASSERT_TRUE(unit && unit->connected()) << streamer.log();
    std::unique_ptr<tpx_fakes::FakeLocalClient> client;
    ASSERT_TRUE(pair->network().inNamespace(Side::Player, [&] {
        client = std::make_unique<tpx_fakes::FakeLocalClient>(ImpairedPair::kOperatorPort, 30000ms);
    }));
    ASSERT_TRUE(client->connected()) << player.log();
    std::string vehicle;
    ASSERT_TRUE(player.awaitCondition(
        [&] {
            for (const auto& feedback : client->feedback(1, 100ms)) {
                const auto& vehicles = feedback.json["vehicle_feedback"];
                if (vehicles.is_object() && !vehicles.empty()) {
                    vehicle = vehicles.begin().key();
                    return true;
                }
            }
            return false;
        },
        kEventBoundSeconds))
        << "the operator's feedback never named the vehicle:\n" << player.log();
    int next = 0;
    const auto send = [&] {
        const nlohmann::json record = {
            {"active_vehicle", vehicle},
            {"client_user_data",
             {{vehicle, {{"user_data", {{"mode", "operator"}, {"seq", next}}}, {"tpx_disable_gamepad", true}}}}}};
        client->send_client_data(record.dump());
        ++next;
        std::this_thread::sleep_for(20ms); // half the operator's control message rate
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kEventBoundSeconds);
    while (!unit->wait_for(isOperators, 0ms) && std::chrono::steady_clock::now() < until) {
        send();
    }
    ASSERT_TRUE(unit->wait_for(isOperators, 0ms)) << "no record of the operator's reached the control unit:\n"
                                                  << streamer.log();
    const int firstCounted = next;
    for (int i = 0; i < 200; ++i) {
        send();
    }
    const int last = next - 1;
    awaitOperatorRecord(*unit, last);
    std::set<int> delivered;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        if (isOperators(command.json) && data["seq"].is_number_integer() && data["seq"].get<int>() >= firstCounted) {
            delivered.insert(data["seq"].get<int>());
        }
    }
    const int counted = last - firstCounted + 1;
    EXPECT_GE(delivered.size() * 100, static_cast<size_t>(counted) * 95)
        << delivered.size() << " of the operator's " << counted << " records reached the control unit";

    // Nothing of the stranger's shown since, and the stranger never took the link again.
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why;
    const std::vector<ProbeRecord> after = pair->records();
    const u64 strangersAfter = static_cast<u64>(std::count_if(after.begin(), after.end(), [&](const ProbeRecord& r) {
        return r.renderNanos > shownUpTo && !r.valid;
    }));
    const std::string log = player.log();
    const size_t back = took_link_from(log, playerFrom, streamText, stranger->text());
    ASSERT_NE(back, std::string::npos);
    const bool retaken = log.find("Link peer is now " + stranger->text(), back + 1) != std::string::npos;
    EXPECT_EQ(strangersAfter, 0u) << "pictures of the stranger's shown after the stream took its link back";
    EXPECT_FALSE(retaken) << "the stranger took the link again:\n" << log.substr(back);
    // At most a datagram a second back to the stranger.
    const double seconds = stranger->seconds() - secondsBefore;
    const u64 backToStranger = stranger->back() - backBefore;
    stranger->stop();
    std::printf("%s: the stream took the link after %llu of its frames were refused; round trip %.1f ms; %zu of %d "
                "operator records at the control unit; the stranger sent %llu frames and got %llu datagrams back in "
                "the %.1f s after\n",
                row.name, static_cast<unsigned long long>(*refused), roundTrip, delivered.size(), counted,
                static_cast<unsigned long long>(stranger->sent()), static_cast<unsigned long long>(backToStranger),
                seconds);
    EXPECT_LE(static_cast<double>(backToStranger), seconds) << "datagrams back to the stranger";
    // Refusals are named a line a second: with a thousand strangers refused
    // as well, the line of a second may name any of them.
    if (row.addresses == 1 && *refused > 0) {
        EXPECT_TRUE(has_line(log, playerFrom, {"Sender " + streamText, " refused: "}))
            << "the refused stream's sender was never named";
    }
    client.reset();
    unit.reset();
    EXPECT_TRUE(pair->stop(&why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Rows, StrangerStreams, ::testing::ValuesIn(kStrangerStreams),
                         [](const ::testing::TestParamInfo<StrangerStream>& info) {
                             return std::string(info.param.name);
                         });

// Every stranger of the tables at once, for ten minutes (KAVO_SOAK_SECONDS
// to change it), with the player restarted twice: a stranger's feedback to
// the streamer's link from before the player starts, a stranger's own
// pictures at 6 and at 15 a second and 1,000 addresses at a picture a
// second each to the player's link from 3 s before the streamer starts,
// and a forger of the operator's control records stamped 0 every 0.5 s.
// The links are the shipped ones (the streamer initiates, the player's link
// learns its peer): a player's initiating link hears its destination only,
// so the strangers' pictures need a learning one, and the stranger's
// feedback meets the streamer's link at each restart of the player, its
// peer then silent. A soak, not part of the test command (disabled: run it with
// --gtest_also_run_disabled_tests --gtest_filter='*EveryStrangerAtOnce*'):
// it prints the operator's records at the control unit of all sent, the
// pictures of strangers shown after the stream first took the link, the
// stream's shown rate, the longest time without a new picture (and without
// the player's restarts), the round trips and what came back to the
// strangers; and holds them to the deployment rows' bounds.
const StrangerStream kSoakStrangers[] = {
    {"SixPicturesASecond", 6, 1, false, 1000},
    {"FifteenPicturesASecond", 15, 1, false, 1001},
    {"AThousandAddressesAtAPictureASecondEach", 1, 1000, false, 0},
};
const ForgedStamps kSoakForger = {"StampedZeroEveryHalfSecond", ForgedStamp::Zero, 1 << 30};

TEST_F(PairTest, DISABLED_EveryStrangerAtOnceWithThePlayerRestartedTwice) {
    const char* secondsText = std::getenv("KAVO_SOAK_SECONDS");
    const double runSeconds = secondsText != nullptr ? std::atof(secondsText) : 600.0;
    LoopbackVariant variant = rowVariant();
    const std::string clip = test::make_h264_clip(root(), "stranger", "testsrc2=size=160x96:rate=30", 120,
                                                  "-g 1 -x264-params repeat-headers=1");
    const std::vector<std::vector<u8>> pictures = test::split_access_units(test::read_bytes(clip));
    ASSERT_GE(pictures.size(), 100u) << "ffmpeg made no clip of the stranger's pictures";
    std::vector<std::unique_ptr<StrangerSender>> strangers;
    std::unique_ptr<TalkingStranger> talker;
    auto beforePlayer = [&](ImpairedPair& pair, std::string* why) {
        Deployment row{};
        u16 port = 0;
        const int fd = bound_socket(pair.network(), Side::Player, row, &port);
        if (fd < 0) {
            *why = std::string("the feeding stranger's socket: ") + std::strerror(errno);
            return false;
        }
        talker = std::make_unique<TalkingStranger>(
            fd, Endpoint(false, ImpairedNetwork::kStreamerAddress, ImpairedPair::kStreamerPort), StrangerSends::Feedback);
        if (!talker->awaitSent(6, kEventBoundSeconds) || !StrangerSender::route(pair.network(), why)) {
            *why += " (the feeding stranger, or the strangers' route)";
            return false;
        }
        for (const StrangerStream& row : kSoakStrangers) {
            strangers.push_back(std::make_unique<StrangerSender>(pair.network(), row, pictures));
            if (!strangers.back()->ready()) {
                *why = strangers.back()->why();
                return false;
            }
        }
        pair.killStreamer(); // it starts 3 s after the strangers hold the player's link
        for (auto& stranger : strangers) {
            stranger->start();
        }
        return true;
    };
    auto beforeFirstPicture = [&](ImpairedPair& pair, std::string* why) {
        if (!pair.player().awaitLog("Link peer is now 198.19.", kEventBoundSeconds)) {
            *why = "no stranger ever held the player's link:\n" + pair.player().log();
            return false;
        }
        const u64 sent = strangers[0]->sent();
        if (!pair.player().awaitCondition([&] { return strangers[0]->sent() >= sent + 18; }, kEventBoundSeconds)) {
            *why = "the strangers stalled";
            return false;
        }
        return pair.startStreamer(why);
    };
    std::string why;
    auto pair = ImpairedPair::start(root(), variant, &why, 1, beforePlayer, false, {}, beforeFirstPicture);
    if (!pair && lacks(why)) {
        lacking(why);
        return;
    }
    ASSERT_NE(pair, nullptr) << why;
    test::Program& streamer = pair->streamer();
    ASSERT_TRUE(pair->awaitFreshStamp(30, kEventBoundSeconds, &why)) << why;
    const u64 streamShownAt = pair->records().back().renderNanos;
    // What came back to the picture strangers, counted apart while the player restarts.
    const auto backToStrangers = [&] {
        u64 back = 0;
        for (const auto& stranger : strangers) {
            back += stranger->back();
        }
        return back;
    };
    const u64 backBeforeStream = backToStrangers();
    u64 backInRestarts = 0;
    std::string playerLogs; // of the players ended
    std::unique_ptr<tpx_fakes::FakeControlUnit> unit = connect_control_unit(*pair);
    ASSERT_TRUE(unit && unit->connected()) << streamer.log();
    ControlForger forger(pair->network(), kSoakForger, 500ms);
    ASSERT_TRUE(forger.ready()) << forger.why();
    forger.start();

    // The operator's local client, again after each restart of the player
    // (the records' numbers run on).
    OperatorRecords operatorRecords;
    ASSERT_TRUE(operatorRecords.connect(*pair, &why)) << why << ":\n" << pair->player().log();
    const auto send = [&] { operatorRecords.send(); };
    // The records sent while the player was down or starting again (from
    // its SIGTERM to the new one's client connected) are counted apart.
    std::vector<std::pair<int, int>> restartRecords;
    std::vector<std::pair<u64, u64>> restartWindows; // stamp clock ns: from the SIGTERM to the first new picture
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    for (int restart = 1; restart <= 2; ++restart) {
        while (elapsed() < runSeconds * restart / 3.0) {
            send();
        }
        const int from = operatorRecords.next();
        const u64 downAt = stamp_clock_nanos();
        const u64 backBefore = backToStrangers();
        playerLogs += pair->player().log();
        const std::optional<double> toPicture = pair->restartPlayer(kEventBoundSeconds, &why);
        ASSERT_TRUE(toPicture.has_value()) << "restart " << restart << ": " << why;
        restartWindows.push_back({downAt, stamp_clock_nanos()});
        backInRestarts += backToStrangers() - backBefore;
        ASSERT_TRUE(operatorRecords.connect(*pair, &why)) << "restart " << restart << ": " << why;
        restartRecords.push_back({from, operatorRecords.next()});
        std::printf("restart %d at %.0f s: the new player's first picture %.2f s after its start\n", restart,
                    elapsed(), *toPicture);
    }
    while (elapsed() < runSeconds) {
        send();
    }
    const int last = operatorRecords.next() - 1;
    awaitOperatorRecord(*unit, last);

    // The operator's records.
    std::set<int> delivered;
    size_t forgedCommands = 0;
    for (const auto& command : unit->commands()) {
        const auto& data = command.json["client_user_data"];
        if (!data.is_object()) {
            continue;
        }
        if (data.value("mode", "") == "forged") {
            ++forgedCommands;
        } else if (isOperators(command.json) && data["seq"].is_number_integer()) {
            delivered.insert(data["seq"].get<int>());
        }
    }
    int counted = 0;
    int reached = 0;
    int longestLost = 0;
    for (int seq = 0, run = 0; seq <= last; ++seq) {
        const bool inRestart = std::any_of(restartRecords.begin(), restartRecords.end(),
                                           [&](const std::pair<int, int>& w) { return seq >= w.first && seq < w.second; });
        if (inRestart) {
            run = 0;
            continue;
        }
        ++counted;
        reached += delivered.count(seq) != 0 ? 1 : 0;
        run = delivered.count(seq) != 0 ? 0 : run + 1;
        longestLost = std::max(longestLost, run);
    }
    // The pictures: strangers' after the stream first showed, the stream's rate, the longest time without a new one.
    const std::vector<ProbeRecord> records = pair->records();
    const u64 endAt = records.empty() ? 0 : records.back().renderNanos;
    u64 strangersShown = 0;
    u64 strangersShownInRestarts = 0;
    std::set<u32> streamFrames;
    u32 newest = 0;
    u64 lastNewAt = streamShownAt;
    double longestDark = 0.0;
    double longestDarkOutsideRestarts = 0.0;
    for (const ProbeRecord& r : records) {
        if (r.renderNanos < streamShownAt) {
            continue;
        }
        if (!r.valid) {
            const bool inRestart =
                std::any_of(restartWindows.begin(), restartWindows.end(),
                            [&](const std::pair<u64, u64>& w) { return r.renderNanos >= w.first && r.renderNanos <= w.second; });
            ++(inRestart ? strangersShownInRestarts : strangersShown);
            continue;
        }
        streamFrames.insert(r.stamp.counter);
        if (r.stamp.counter <= newest) {
            continue;
        }
        newest = r.stamp.counter;
        const double dark = static_cast<double>(r.renderNanos - lastNewAt) / 1e9;
        longestDark = std::max(longestDark, dark);
        const bool spansRestart =
            std::any_of(restartWindows.begin(), restartWindows.end(),
                        [&](const std::pair<u64, u64>& w) { return lastNewAt <= w.second && r.renderNanos >= w.first; });
        if (!spansRestart) {
            longestDarkOutsideRestarts = std::max(longestDarkOutsideRestarts, dark);
        }
        lastNewAt = r.renderNanos;
    }
    const double shownSeconds = static_cast<double>(endAt - streamShownAt) / 1e9;
    const std::vector<double> trips = round_trips(streamer.log(), 0);
    std::vector<double> measured;
    std::copy_if(trips.begin(), trips.end(), std::back_inserter(measured), [](double ms) { return ms > 0.0; });
    std::sort(measured.begin(), measured.end());
    const u64 backInAll = backToStrangers();
    const u64 backSteady = backInAll - backBeforeStream - backInRestarts;
    const double talkerSeconds = talker->seconds();
    const int backToTalker = talker->received();
    std::printf("the operator's records at the control unit: %d of %d sent (%.2f %%, longest run lost %d; none sent "
                "while the player restarted); %zu commands of forged records (%d forgeries landed, %d stale, %d seen "
                "again after the next was sent)\n",
                reached, counted, 100.0 * reached / std::max(1, counted), longestLost, forgedCommands,
                forger.landed(), forger.stale(), forger.ownSeenAgain());
    std::printf("pictures: %llu renders of strangers' pictures after the stream first showed, %llu more while the "
                "player restarted (from its SIGTERM to the new one's first picture of the stream); the stream's "
                "frames shown at %.1f a second over %.0f s; longest without a new picture %.2f s (%.2f s outside "
                "the restarts)\n",
                static_cast<unsigned long long>(strangersShown), static_cast<unsigned long long>(strangersShownInRestarts),
                streamFrames.size() / std::max(1.0, shownSeconds), shownSeconds, longestDark,
                longestDarkOutsideRestarts);
    std::printf("round trip: %zu of %zu reports measured, median %.1f ms, largest %.1f ms; datagrams back to the "
                "picture strangers: %llu before the stream, %llu while the player restarted, %llu else (%.0f s in "
                "all); %d to the feeding stranger in %.0f s\n",
                measured.size(), trips.size(), measured.empty() ? 0.0 : measured[measured.size() / 2],
                measured.empty() ? 0.0 : measured.back(), static_cast<unsigned long long>(backBeforeStream),
                static_cast<unsigned long long>(backInRestarts), static_cast<unsigned long long>(backSteady),
                strangers[0]->seconds(), backToTalker, talkerSeconds);
    // Who held the player's link, when.
    playerLogs += pair->player().log();
    for (size_t at = playerLogs.find("Link peer is now "); at != std::string::npos;
         at = playerLogs.find("Link peer is now ", at + 1)) {
        const size_t begin = playerLogs.rfind('\n', at) + 1;
        const size_t end = playerLogs.find('\n', at);
        std::printf("  %s\n", playerLogs.substr(begin, std::min<size_t>(end - begin, 400)).c_str());
    }
    EXPECT_GE(reached * 100, counted * 95) << "the operator's records at the control unit";
    EXPECT_EQ(strangersShown, 0u) << "strangers' pictures shown while the stream held the link";
    EXPECT_LE(static_cast<double>(backSteady), strangers[0]->seconds()) << "datagrams back to the picture strangers";
    // Forged commands come only in runs after the operator's records were
    // silent at the control unit for the no-control limit (the vehicle then
    // takes a new sender's clock, and a forged record may be the first), and
    // each run ends with the operator's next record: the station takes its
    // clock back. Each run, with the silence before it and what ended it.
    {
        int newestSeq = -1;
        std::chrono::steady_clock::time_point newestAt{};
        std::optional<std::chrono::steady_clock::time_point> runFrom;
        double silence = 0.0;
        size_t runCommands = 0;
        for (const auto& command : unit->commands()) {
            const auto& data = command.json["client_user_data"];
            const bool forged = data.is_object() && data.value("mode", "") == "forged";
            if (forged) {
                if (!runFrom) {
                    runFrom = command.at;
                    silence = newestSeq < 0 ? 0.0 : std::chrono::duration<double>(command.at - newestAt).count();
                    runCommands = 0;
                }
                ++runCommands;
                continue;
            }
            if (isOperators(command.json) && data["seq"].is_number_integer() && data["seq"].get<int>() > newestSeq) {
                if (runFrom) {
                    std::printf("  forged commands: %zu over %.2f s, after the operator's records were silent %.2f s; "
                                "ended by the operator's record %d\n",
                                runCommands, std::chrono::duration<double>(command.at - *runFrom).count(), silence,
                                data["seq"].get<int>());
                    EXPECT_GE(silence, 0.9) << "a forged record reached the control unit while the operator's came";
                    runFrom.reset();
                }
                newestSeq = data["seq"].get<int>();
                newestAt = command.at;
            }
        }
        EXPECT_FALSE(runFrom.has_value()) << "forged commands to the end: the operator's records never came back";
    }
    const std::string streamerLog = streamer.log();
    for (size_t at = streamerLog.find("Control message from "); at != std::string::npos;
         at = streamerLog.find("Control message from ", at + 1)) {
        const size_t begin = streamerLog.rfind('\n', at) + 1;
        const size_t end = streamerLog.find('\n', at);
        const std::string line = streamerLog.substr(begin, end - begin);
        if (line.find("new sender") != std::string::npos || line.find("taken back") != std::string::npos) {
            std::printf("  %s\n", line.substr(0, 300).c_str());
        }
    }
    EXPECT_FALSE(measured.empty()) << "no round trip measured";
    EXPECT_LE(static_cast<double>(backToTalker), talkerSeconds) << "datagrams back to the feeding stranger";
    for (auto& stranger : strangers) {
        stranger->stop();
    }
    operatorRecords.disconnect();
    unit.reset();
    talker.reset();
    EXPECT_TRUE(pair->stop(&why)) << why;
}

} // namespace
} // namespace Kavo::e2e
