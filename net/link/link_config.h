#pragma once
// LinkConfig: the link layer's own, converted settings of one link (made from
// the engine's plain record by settings_conversion). Each link keeps a copy.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/link/datagram.h"
#include "net/link/socket_address.h"
#include "net/tunnel/engine.h"
#include "net/tunnel/key_pair.h"

namespace net::link {

using LinkUuid = std::array<std::uint8_t, 16>;

// IPv4 or IPv6 network: an address and a prefix length.
struct IpNetwork {
    IpAddress address;
    int prefix = 0;

    bool contains(const IpAddress& ip) const;
    friend bool operator==(const IpNetwork&, const IpNetwork&) = default;
};

struct P2pConfig {
    std::string stun_server;
    std::vector<IpNetwork> excluded_subnets;

    friend bool operator==(const P2pConfig&, const P2pConfig&) = default;
};

// Encryption of a link (the tunnel settings): the peers it accepts, this
// station's key pair and the tunnel-internal IPv4 addresses.
struct EncryptionConfig {
    std::vector<tunnel::KeyBytes> allowed_public_keys; // at least one, at most 16
    tunnel::X25519KeyPair key_pair;
    IpAddress internal_source_ip;      // IPv4, 0.0.0.0 when not set
    IpAddress internal_destination_ip; // IPv4, 0.0.0.0 when not set
    // The protocol's timers, from the network manager (not a setting of the
    // link: tests of the running programs shorten them).
    tunnel::EngineTimers timers;

    friend bool operator==(const EncryptionConfig& a, const EncryptionConfig& b) {
        return a.allowed_public_keys == b.allowed_public_keys && a.key_pair.private_key == b.key_pair.private_key &&
               a.key_pair.public_key == b.key_pair.public_key && a.internal_source_ip == b.internal_source_ip &&
               a.internal_destination_ip == b.internal_destination_ip;
    }
};
using TunnelSettings = EncryptionConfig;

struct LinkConfig {
    LinkUuid uuid{};
    SocketAddress bind_address;
    std::optional<std::string> bind_device;
    // "host:port" or "[v6]:port"; absent for receiver links, which learn
    // their destinations from what they receive.
    std::optional<std::string> destination;
    bool reverse = false;
    bool use_dynamic_bonding = false;
    std::int32_t group_fec_redundancy = 0;
    std::int32_t bonding_group = 0;
    float bonding_packet_start_range = 0.0f;
    float bonding_packet_end_range = 1.0f;
    std::optional<EncryptionConfig> encryption;
    std::optional<P2pConfig> p2p;
    bool send_to_relay = false;
    bool is_relay_link = false;
    bool drop_outgoing_packets = false;
    // Period of the connection keep-alives; shorter only in tests.
    std::int64_t keep_alive_period_ns = kKeepAlivePeriodNs;

    friend bool operator==(const LinkConfig&, const LinkConfig&) = default;
};

// True when b asks nothing of a running link a but another drop rule for its
// outgoing datagrams, which the link takes in place: its socket, tunnel
// session and index stay.
inline bool differs_only_in_drop_rule(const LinkConfig& a, const LinkConfig& b) {
    LinkConfig same_rule = b;
    same_rule.drop_outgoing_packets = a.drop_outgoing_packets;
    return a == same_rule;
}

} // namespace net::link
