#pragma once
// The messages two links exchange to open a direct path: P2pMessage (JSON
// text followed by the packet-type byte 7, sent over the link itself) and
// HolePunchPacket (a bare JSON word sent between candidate sockets).
//
// Writing is byte-exact compact JSON; reading accepts the wider set of forms
// a peer's writer may use (unit variants as strings or {"Name":null},
// CandidateAddrs as object or array, KeyBytes as object or one-element
// array), and rejects duplicate known keys, extra variant keys, host names
// and anything after the value.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/link/socket_address.h"
#include "net/tunnel/key_pair.h"
#include "net/tunnel/result.h"

namespace net::link::p2p {

struct CandidateAddrs {
    std::vector<SocketAddress> local_addrs;
    SocketAddress wan_addr;
    std::optional<SocketAddress> wan_addr_v6;
    friend bool operator==(const CandidateAddrs&, const CandidateAddrs&) = default;
};

struct PeerInfo {
    CandidateAddrs addrs;
    std::optional<tunnel::KeyBytes> key;
    std::int64_t started_ns = 0;
    friend bool operator==(const PeerInfo&, const PeerInfo&) = default;
};

struct NegotiateMessage {
    enum Kind { PeerInfo, SynAck, Ack };
    Kind kind = SynAck;
    p2p::PeerInfo peer_info; // PeerInfo only
    friend bool operator==(const NegotiateMessage&, const NegotiateMessage&) = default;
};

struct P2pMessage {
    enum Kind { Negotiate, HolePunch, StartTestingCandidates, StartHolePunching, StartValidation };
    Kind kind = StartValidation;
    NegotiateMessage negotiate; // Negotiate only
    SocketAddress hole_punch;   // HolePunch only

    static P2pMessage unit(Kind kind) { return P2pMessage{kind, {}, {}}; }
    static P2pMessage peer_info(p2p::PeerInfo info) {
        return P2pMessage{Negotiate, NegotiateMessage{NegotiateMessage::PeerInfo, std::move(info)}, {}};
    }
    static P2pMessage syn_ack() { return P2pMessage{Negotiate, NegotiateMessage{NegotiateMessage::SynAck, {}}, {}}; }
    static P2pMessage ack() { return P2pMessage{Negotiate, NegotiateMessage{NegotiateMessage::Ack, {}}, {}}; }
    bool is(NegotiateMessage::Kind k) const { return kind == Negotiate && negotiate.kind == k; }
    friend bool operator==(const P2pMessage&, const P2pMessage&) = default;
};

enum class HolePunchPacket { Syn, SynAck, Ack };
// "SYN", "SYN-ACK", "ACK" (log texts).
const char* hole_punch_packet_text(HolePunchPacket packet);

// JSON followed by byte 7.
std::vector<std::uint8_t> encode_p2p_message(const P2pMessage& message);
// The payload of a type-7 datagram (without its type byte).
Result<P2pMessage, std::string> decode_p2p_message(std::span<const std::uint8_t> payload);
std::string encode_hole_punch_packet(HolePunchPacket packet);
Result<HolePunchPacket, std::string> decode_hole_punch_packet(std::span<const std::uint8_t> datagram);

// "192.0.2.1:5000", "[2001:db8::1%3]:5000" (RFC 5952, scope id when not 0).
std::string socket_address_text(const SocketAddress& address);
// The two forms above only: no host names, no interface names.
std::optional<SocketAddress> parse_socket_address(std::string_view text);

} // namespace net::link::p2p
