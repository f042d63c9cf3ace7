#pragma once
// The two three-way handshakes of a session: the negotiation over the link
// (candidate addresses, keys, who learns the destination) and the
// verification over the new direct connection.

#include <functional>
#include <optional>

#include "net/link/link_error.h"
#include "net/p2p/channel.h"
#include "net/p2p/messages.h"

namespace net::link::p2p {

struct NegotiationResult {
    CandidateAddrs peer_addrs;
    std::optional<tunnel::KeyBytes> peer_key;
    bool learns_destination = false;
};

// The local candidate addresses taken from one PeerInfo: a real peer has a
// handful of interfaces; the rest of a longer list is dropped with one line.
constexpr std::size_t kMaxPeerCandidates = 16;

struct HandshakeTiming {
    Millis wake{113};
    Clock::duration negotiation_window = std::chrono::seconds(3);
    // The own PeerInfo goes out again this often until the peer's SynAck.
    Clock::duration peer_info_repeat = std::chrono::milliseconds(250);
    Clock::duration verification_window = std::chrono::seconds(15);
    Millis syn_interval{100};
};

// started_ns: this side's clock reading for the role comparison.
awaitable<Result<NegotiationResult, LinkError>> negotiate_candidates(CandidateAddrs own, tunnel::KeyBytes own_key,
                                                                     std::int64_t started_ns, MessageChannel& channel,
                                                                     HandshakeTiming timing = {});

// send: one encoded message over the direct connection; local: its local address.
using ConnectionSend = std::function<void(const std::vector<std::uint8_t>&)>;
awaitable<Result<Unit, LinkError>> verify_connection(ConnectionSend send, SocketAddress local,
                                                     MessageChannel& channel, HandshakeTiming timing = {});

} // namespace net::link::p2p
