#pragma once
// STUN lookup of a link's WAN addresses: RFC 8489 Binding requests from the
// very socket that will carry the peer-to-peer traffic, for IPv4 and IPv6.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/link/link_error.h"
#include "net/link/udp_socket.h"
#include "net/p2p/runtime.h"
#include "net/p2p/stun_message.h"

namespace net::link::p2p {

// Retransmission time-out of the first attempt; attempt k waits (k + 1) times it.
constexpr Millis kStunRto{300};
constexpr Millis kStunAnswerWait{3000};

// A failed peer-to-peer step with its message.
inline LinkError p2p_failed(std::string message) {
    return LinkError::of(LinkError::Kind::P2pFailed, std::move(message));
}

struct StunMapped {
    SocketAddress mapped;
    std::shared_ptr<UdpSocket> socket; // the socket that asked, still connected to the server
};

struct StunWanAddrs {
    std::optional<StunMapped> v4;
    std::optional<StunMapped> v6;
};

// One Binding transaction from bind_addr (unspecified IP: the server's family).
awaitable<Result<StunMapped, LinkError>> query_stun_server(SocketAddress bind_addr, SocketAddress server);
// Resolves stun_server ("ip:port", "[v6]:port" or "host:port") and queries it.
awaitable<Result<StunWanAddrs, LinkError>> query_wan_addresses(SocketAddress bind_addr, std::string stun_server);

// Datagrams that reached a waiting STUN query and were not a valid answer.
std::uint64_t stun_malformed_count();

} // namespace net::link::p2p
