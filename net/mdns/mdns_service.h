#pragma once
// An in-process multicast DNS responder that announces one DNS-SD service, and
// a browser that lists the instances of a service type (RFC 6762/6763), on UDP
// 5353 shared with any other responder of the host.
//
// interfaceAddress: the IPv4 address of the interface to join the group on
// and send from ("127.0.0.1" keeps everything on this host); empty: the
// system's default interface, announcing its first non-loopback address.
// Each runs one thread; destroying a responder sends a goodbye (TTL 0).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace net::mdns {

struct ServiceAnnouncement {
    std::string serviceType; // "_kavo_configurator._tcp.local"
    std::string instance;    // "KavoConfigurator"
    std::uint16_t port = 0;
    std::vector<std::string> txt; // "key=value" entries
};

// Whether an IPv4 source address is on the local link: in 127.0.0.0/8 or
// in the subnet of one of this host's IPv4 interfaces.
using LocalSourceTest = std::function<bool(const std::array<std::uint8_t, 4>&)>;
bool source_on_local_link(const std::array<std::uint8_t, 4>& source);

// One-shot queries (from another port than 5353) are answered directly only
// from sources on the local link (RFC 6762 section 11), at most once a
// second per source, echoing at most this many of the questions (those that
// ask for the service).
constexpr std::size_t kMaxEchoedQuestions = 4;

class Responder {
public:
    // Null with *error set when the socket cannot be set up. isLocal decides
    // which sources of one-shot queries are answered (source_on_local_link
    // when empty; tests put in their own).
    static std::unique_ptr<Responder> start(ServiceAnnouncement service, const std::string& interfaceAddress,
                                            std::string* error, LocalSourceTest isLocal = {});
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    // Queries answered so far (tests).
    std::uint64_t answered() const;
    // Times the records went to the group (announcements and answers; tests).
    std::uint64_t multicasts() const;
    // One-shot queries left unanswered: from off the local link, or past
    // their source's rate (tests).
    std::uint64_t unicastRefused() const;

    struct Impl;

private:
    explicit Responder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct FoundService {
    std::string name; // instance name with service type and domain ("KavoConfigurator._kavo_configurator._tcp.local")
    std::uint16_t port = 0;
    std::vector<std::array<std::uint8_t, 4>> addresses;
    std::vector<std::string> txt;
};

// What a browser keeps: at most this many instances, of which at most
// kMaxInstancesPerSource from one sender, and the hosts they name; records
// that expired are let go.
constexpr std::size_t kMaxBrowsedInstances = 256;
constexpr std::size_t kMaxInstancesPerSource = 16;
// A browsed record is kept at most this many seconds (RFC 6762 section 10:
// 75 minutes for records other than a host's address) whatever TTL it claims.
constexpr std::uint32_t kMaxBrowsedTtl = 4500;

class Browser {
public:
    // clock: the time records are stamped and expire by (empty: the steady
    // clock; tests move it on).
    using ClockSource = std::function<std::chrono::steady_clock::time_point()>;
    static std::unique_ptr<Browser> start(std::string serviceType, const std::string& interfaceAddress,
                                          std::string* error, ClockSource clock = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    // Instances whose records have not expired (or been withdrawn), by name;
    // each instance's host found by lookup.
    std::vector<FoundService> services() const;
    // What the browser holds now, and how many instances it refused or let
    // go to stay within its bounds (tests, diagnostics).
    struct Held {
        std::size_t instances = 0;
        std::size_t hosts = 0;
        std::uint64_t refused = 0;
        std::uint64_t responses = 0; // responses handled
    };
    Held held() const;

    struct Impl;

private:
    explicit Browser(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace net::mdns
