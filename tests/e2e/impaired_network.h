#pragma once
// A real network between the streamer and the player, impaired in the
// kernel: two network namespaces, one per side, joined by one veth pair per
// link (two links for bonding) whose offloads are off (every datagram
// crosses the link as itself). On link k the streamer side has
// 198.18.0.(4k+1), the player side 198.18.0.(4k+2), a /30 of their own (the
// benchmarking range: nothing else uses it, and it exists only inside these
// namespaces). Each namespace has its own loopback up, so programs inside
// reach their own 127.0.0.1 services.
//
// Impairments (`Impairment`), one per link, switched while the programs run:
//   - random loss: iptables raw PREROUTING `-m statistic --mode random
//     --probability p -j DROP` on both ends (each direction loses p);
//   - a blackout: every datagram dropped on both ends;
//   - a rate cap: tc tbf on the streamer's side of the link;
//   - delay, jitter (reordering), duplicates and bursts of loss: an NFQUEUE
//     rule on both ends hands the link's datagrams to the verdict engine
//     `kavo_impair_queue` (a queue number per link), which holds each in the
//     kernel until its release time (see impair_queue_main.cpp); the rule is
//     there only while such an impairment is on, so a clean link has no
//     queue in its way.
//
// Names are unique per run (the process id and a counter: namespaces
// "kz<pid>n<k>s" and "kz<pid>n<k>p", the veth ends inside them "kzs" and
// "kzp", then "kzs1" and "kzp1" ...). Everything is removed by the destructor and, on any other end
// of the process (a crash, SIGKILL), by a reaper process that waits on a
// pipe from this one; creating a network also removes what a dead run left.
// Needs root, `ip`, `iptables`, `tc` and `ethtool` (scripts/install-deps.sh).
//
// Programs go into a namespace through `launcher(side)`: the words to put
// before the program and its arguments (`ip netns exec NAME`, which runs the
// program itself, under its own process id).

#include <atomic>
#include <functional>
#include <utility>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "utils/types.h"

namespace Kavo::e2e {

struct Impairment {
    double loss = 0.0;       // random loss of each datagram, each direction
    double burstStart = 0.0; // a datagram starts a burst of loss with this probability ...
    double burstMean = 0.0;  // ... which lasts this many datagrams on average
    double delayMs = 0.0;    // each direction
    double jitterMs = 0.0;   // uniform +- around the delay: reorders datagrams
    double duplicate = 0.0;  // share of datagrams delivered twice
    double rateMbit = 0.0;   // cap from the streamer to the player; 0: none
    bool blackout = false;   // nothing gets through either way
    // Loss, delay, jitter, duplicates and bursts on the way from the
    // streamer to the player only (the player's end); else both ways.
    bool streamOnly = false;
    std::string text() const;
    bool needsQueue() const { return burstStart > 0.0 || delayMs > 0.0 || jitterMs > 0.0 || duplicate > 0.0; }
};

// What a namespace sent and received: its IP layer's output (before any
// queue of a link: what its programs offered) and each link's device.
struct TrafficCounters {
    u64 offeredBytes = 0;   // IP bytes handed to the links (loopback left out)
    u64 offeredPackets = 0;
    std::vector<u64> txBytes; // per link: what left through its device (after a rate cap's queue)
    std::vector<u64> rxBytes;
};

class ImpairedNetwork {
public:
    // The two ends; behind NATs also the streamer's router, the network
    // between the routers and the player's router.
    enum class Side { Streamer, Player, StreamerNat, BetweenNats, PlayerNat };
    // Link 0's addresses.
    static constexpr const char* kStreamerAddress = "198.18.0.1";
    static constexpr const char* kPlayerAddress = "198.18.0.2";
    static std::string address(Side side, int link);
    // Link k's IPv6 addresses (the IPv6 benchmarking range, 2001:2::/48): the
    // streamer side 2001:2::(4k+1), the player side 2001:2::(4k+2), a /126
    // of their own beside the IPv4 ones. The loss and blackout rules and the
    // verdict engine act on IPv4 alone.
    static std::string address6(Side side, int link);

    // Null with the reason when namespaces cannot be made here (not root,
    // a tool missing); callers skip then.
    static std::unique_ptr<ImpairedNetwork> create(std::string* why, int links = 1);
    // One link through two NATs as users meet them: the streamer (198.18.0.1)
    // and the player (198.18.0.2) each on a LAN of its own behind a router
    // namespace that masquerades (iptables MASQUERADE: the source port kept
    // unless it clashes with an entry of the router's table, then another),
    // the routers' WAN ends 198.18.1.1 and 198.18.2.1 joined by a namespace
    // between them (the public network: 198.18.1.254 and 198.18.2.254, where
    // a STUN server may listen). The player's router forwards the ports
    // 47000-47009 to the player (the link's own path; the streamer sends to
    // kPlayerPublicAddress). Impairments act between the routers: the rules
    // sit on the ends of the namespace between them.
    static std::unique_ptr<ImpairedNetwork> createBehindNats(std::string* why);
    static constexpr const char* kPlayerPublicAddress = "198.18.2.1";
    static constexpr const char* kStreamerPublicAddress = "198.18.1.1";
    static constexpr const char* kBetweenNatsAddress = "198.18.1.254";
    bool behindNats() const { return !natNs_.empty(); }
    // A router (Side::StreamerNat or Side::PlayerNat) rebinds as a NAT does
    // when its table is lost or its public port moves: its connection table
    // flushed and every new mapping on a port of a block no mapping of this
    // network held before (a masquerade to it put first: 40000-40999 for the
    // network's first rebinding, 41000-41999 for its second, up to
    // 46000-46999). The hosts' own ports lie above the blocks (their
    // sockets' ports are drawn from 50000-60999), so a masquerade can never
    // keep a source port as it stands. False with the reason.
    bool rebindRouter(Side router, std::string* why) const;
    // The ports the hosts behind the routers draw their sockets' from.
    static constexpr const char* kHostPortRange = "50000 60999";
    ~ImpairedNetwork();
    ImpairedNetwork(const ImpairedNetwork&) = delete;
    ImpairedNetwork& operator=(const ImpairedNetwork&) = delete;

    const std::string& namespaceName(Side side) const;
    // Words to put before a program's path and arguments to run it in the side's namespace.
    std::vector<std::string> launcher(Side side) const;

    int links() const { return static_cast<int>(vethStreamer_.size()); }
    // Replaces the impairments in force: the one given on every link, or one
    // per link; false with the reason when a rule could not be set (the
    // links are then left clean).
    bool apply(const Impairment& impairment, std::string* why);
    bool apply(const std::vector<Impairment>& perLink, std::string* why);
    const Impairment& current(int link = 0) const { return current_.at(static_cast<size_t>(link)); }

    // Datagrams the loss and blackout rules dropped under the impairment in
    // force (counted from its `apply`), both ends.
    u64 droppedByRules() const;
    // The side's counters now (read inside its namespace); zeros when it
    // cannot be entered.
    TrafficCounters counters(Side side) const;
    // A socket of this process made inside a side's namespace (on a thread
    // that enters it, so no other thread of the process moves), close-on-exec;
    // -1 with errno on failure. For chains that run in the test process.
    int openSocket(Side side, int domain, int type) const;
    // Runs `step` on a thread of this process inside a side's namespace and
    // waits for it: the sockets it makes (a GStreamer pipeline's, when it
    // starts) are that namespace's. False when the namespace cannot be entered.
    bool inNamespace(Side side, const std::function<void()>& step) const;
    // Runs a command in a side's namespace (words as for execvp); its
    // output, or nothing when it failed.
    bool runIn(Side side, const std::vector<std::string>& command, std::string* output = nullptr) const;

private:
    ImpairedNetwork() = default;
    // The checks and names both kinds of network share, then their set-up.
    static std::unique_ptr<ImpairedNetwork> make(std::string* why, int links, bool behindNats);
    bool setUp(std::string* why);
    void tearDown();
    bool startQueue(std::string* why);
    bool sendQueue(const std::string& line, std::string* why);
    std::string vethOf(Side side, int link) const {
        return (side == Side::Streamer ? vethStreamer_ : vethPlayer_).at(static_cast<size_t>(link));
    }

    // Where the impairment rules of a side's end of link k sit: its own
    // namespace and device, or behind NATs the namespace between the
    // routers and the device the datagrams towards that side come in by.
    std::pair<Side, std::string> ruleEnd(Side side, int link) const;
    std::vector<std::string> allNamespaces() const;
    // The namespaces holding impairment rules.
    std::vector<Side> ruleSides() const {
        return behindNats() ? std::vector<Side>{Side::BetweenNats} : std::vector<Side>{Side::Streamer, Side::Player};
    }
    std::string streamerNs_;
    std::string playerNs_;
    // Behind NATs: the streamer's router, the network between, the player's router.
    std::vector<std::string> natNs_;
    std::vector<std::string> vethStreamer_;
    std::vector<std::string> vethPlayer_;
    bool made_ = false;
    mutable std::atomic<int> rebindings_{0}; // rebindRouter's blocks given out
    std::vector<Impairment> current_;
    // The reaper: removes the namespaces when this process ends without the destructor.
    pid_t reaper_ = -1;
    int reaperPipe_ = -1;
    // The verdict engine, started at the first impairment that needs it.
    pid_t queue_ = -1;
    int queueIn_ = -1;
    int queueOut_ = -1;
    bool queueRules_ = false;
};

} // namespace Kavo::e2e
