#pragma once
// STUN Binding messages (RFC 8489) as bytes: the request a link sends and
// the reading of an answer. No sockets and no runtime here, so that parsers'
// tests and fuzz targets compile without asio.
//
// Header (20 bytes, big-endian): u16 type | u16 length of the attributes |
// u32 magic cookie 0x2112A442 | 12-byte transaction id; then attributes,
// each u16 type | u16 length | value padded to 4 bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/link/socket_address.h"

namespace net::link::p2p {

constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
constexpr std::uint16_t kStunBindingRequest = 0x0001;
constexpr std::uint16_t kStunBindingSuccess = 0x0101;
constexpr std::uint16_t kStunBindingError = 0x0111;
constexpr std::uint16_t kStunXorMappedAddress = 0x0020;
constexpr std::uint16_t kStunErrorCode = 0x0009;
constexpr std::size_t kStunHeaderSize = 20;

using TransactionId = std::array<std::uint8_t, 12>;

std::vector<std::uint8_t> build_binding_request(const TransactionId& id);

// What one received datagram is to a waiting Binding transaction.
struct StunParse {
    enum Kind { NotOurs, Malformed, Mapped, ErrorResponse, NoMappedAddress };
    Kind kind = Malformed;
    SocketAddress mapped;
    std::string error; // ErrorResponse / NoMappedAddress
};
StunParse parse_stun_response(std::span<const std::uint8_t> datagram, const TransactionId& id);

} // namespace net::link::p2p
