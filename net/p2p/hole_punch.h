#pragma once
// Candidate test and hole punching between the candidate sockets of two
// links: one-byte probes and answers find which local sockets hear the peer,
// then a SYN / SYN-ACK / ACK exchange of HolePunchPacket words opens a pair
// in both directions.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "net/link/link.h"
#include "net/link/local_addresses.h"
#include "net/p2p/channel.h"
#include "net/p2p/runtime.h"

namespace net::link::p2p {

struct CandidatePair {
    SocketAddress local_addr;
    std::shared_ptr<UdpSocket> socket;
    SocketAddress remote_addr;
};

struct HolePunchResult {
    SocketAddress local_addr;
    SocketAddress remote_addr;
    std::shared_ptr<UdpSocket> socket;
    std::optional<tunnel::KeyBytes> peer_key;
    // True: the destination is learned (a set starting with remote_addr);
    // false: fixed to remote_addr.
    bool learned_destination = false;
};

// The (local, remote) pairs one candidate test probes: the peer's candidates
// are bounded already (kMaxPeerCandidates), and so are this side's
// interfaces; pairs past this are dropped with one line.
constexpr std::size_t kMaxProbedPairs = 64;

struct HolePunchTiming {
    Millis ready_delay{50};        // before StartTestingCandidates
    Millis respond_window{500};    // respond_to_first_datagram
    Millis probe_delay{25};
    Millis probe_interval{50};
    Millis probe_window{300};      // wait_for_probe_response
    Millis start_testing_wait{3000}; // for the peer's StartTestingCandidates
    Millis syn_interval{100};
    // SYNs sent before this, while the peer is not heard yet, open this
    // side's NAT only (kOpeningHops): it covers the two sides' start offset.
    Millis opening_window{400};
    Millis exchange_wait{110};
    Millis exchange_give_up{2000};
    Millis pair_limit{3000};
};

awaitable<std::vector<CandidatePair>> listen_on_local_candidates(std::vector<LocalCandidate> candidates,
                                                                 MessageChannel& to_peer, HolePunchTiming timing = {});
// Waits for the peer's StartTestingCandidates (at most timing.start_testing_wait).
awaitable<std::vector<CandidatePair>> probe_remote_candidates(std::vector<LocalCandidate> candidates,
                                                              std::vector<SocketAddress> remote_candidates,
                                                              MessageChannel& from_peer, HolePunchTiming timing = {});
// Both at once; joined, sorted by (local, remote) and without repeats.
awaitable<std::vector<CandidatePair>> test_candidates(std::vector<LocalCandidate> candidates,
                                                      std::vector<SocketAddress> remote_candidates,
                                                      MessageChannel& channel, HolePunchTiming timing = {});

using StatusWriter = std::function<void(const LinkStatus&)>;
// One pair's exchange; a result on success, nothing otherwise.
awaitable<std::optional<HolePunchResult>> punch_pair(CandidatePair pair, bool learns_destination,
                                                     std::optional<tunnel::KeyBytes> peer_key, StatusWriter status,
                                                     HolePunchTiming timing = {});
// Every pair at once; the first result within 3 s, the rest aborted.
awaitable<std::optional<HolePunchResult>> punch_candidate_pairs(std::vector<CandidatePair> pairs,
                                                                bool learns_destination,
                                                                std::optional<tunnel::KeyBytes> peer_key,
                                                                StatusWriter status, HolePunchTiming timing = {});

// Socket-address order: every IPv4 before every IPv6; address bytes, then port.
bool socket_address_less(const SocketAddress& a, const SocketAddress& b);

// Hole-punch datagrams that did not decode.
std::uint64_t malformed_hole_punch_count();
// Hole-punch datagrams from another address than the negotiated peer's, dropped.
std::uint64_t foreign_hole_punch_count();

// Whether a hole-punch word from `sender` belongs to the exchange with the
// negotiated address: the same IP address (any port: a NAT may give the
// peer's words another port than its STUN lookup saw). A word carries no
// session identifier of its own; the verification over the punched path
// (encrypted on an encrypted link) then proves the peer end to end.
bool punch_word_admitted(const SocketAddress& negotiated, const SocketAddress& sender);

// Hop limit of the opening SYNs: through this side's NAT (one hop from the
// host), not as far as the peer's.
constexpr int kOpeningHops = 2;

} // namespace net::link::p2p
