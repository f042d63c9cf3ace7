#pragma once
// STUN lookup of a link's WAN addresses: RFC 8489 Binding requests from the
// very socket that will carry the peer-to-peer traffic, for IPv4 and IPv6.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/link/link_error.h"
#include "net/link/udp_socket.h"
#include "net/p2p/runtime.h"

namespace net::link::p2p {

constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
constexpr std::uint16_t kStunBindingRequest = 0x0001;
constexpr std::uint16_t kStunBindingSuccess = 0x0101;
constexpr std::uint16_t kStunBindingError = 0x0111;
constexpr std::uint16_t kStunXorMappedAddress = 0x0020;
constexpr std::uint16_t kStunErrorCode = 0x0009;
constexpr std::size_t kStunHeaderSize = 20;
// Retransmission time-out of the first attempt; attempt k waits (k + 1) times it.
constexpr Millis kStunRto{300};
constexpr Millis kStunAnswerWait{3000};

using TransactionId = std::array<std::uint8_t, 12>;

// A failed peer-to-peer step with its message.
inline LinkError p2p_failed(std::string message) {
    return LinkError::of(LinkError::Kind::P2pFailed, std::move(message));
}

std::vector<std::uint8_t> build_binding_request(const TransactionId& id);

// What one received datagram is to a waiting Binding transaction.
struct StunParse {
    enum Kind { NotOurs, Malformed, Mapped, ErrorResponse, NoMappedAddress };
    Kind kind = Malformed;
    SocketAddress mapped;
    std::string error; // ErrorResponse / NoMappedAddress
};
StunParse parse_stun_response(std::span<const std::uint8_t> datagram, const TransactionId& id);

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
