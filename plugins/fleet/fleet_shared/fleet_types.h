#pragma once
// Value types of the fleet protocol: identifiers, keys, addresses and the
// directory records. Plain values; only `SignedConnectionId` (signature) and
// `VehicleInformation` (name) own heap memory.
//
// Wire forms (CBOR):
//   identifiers        byte string of exactly 16 bytes (0x50 + bytes)
//   SessionToken,
//   PublicKey          array of 32 unsigned integers (0x98 0x20 + one per byte)
//   ConnectionType     text "Operator" / "Vehicle"
//   ConnectionId       {"id": uuid, "connection_type": type}
//   SignedConnectionId [ConnectionId, [signature bytes as integers]]
//   SessionId          {"Control": uuid} / {"Monitor": uuid}
//   SocketAddress      {"V4": [[a, b, c, d], port]} / {"V6": [[16 octets], port]}
//   RelayServerInfo    {"address", "pub_key", "address_v6"}
//   RelayInformation   {"id", "ip", "ip_v6"}
//   VehicleInformation {"id", "name", "availability"}

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fleet_shared {

using Uuid = std::array<std::uint8_t, 16>;

// One 16-byte identifier type per `Tag`: never mixed up with another.
template <class Tag>
struct Identifier {
    Uuid bytes{};

    static constexpr const char* type_name() { return Tag::name; }
    friend bool operator==(const Identifier&, const Identifier&) = default;
};

struct RelayIdTag {
    static constexpr const char* name = "RelayId";
};
struct RequestIdTag {
    static constexpr const char* name = "RequestId";
};
struct VehicleIdTag {
    static constexpr const char* name = "VehicleId";
};
struct ControlSessionIdTag {
    static constexpr const char* name = "ControlSessionId";
};
struct MonitorSessionIdTag {
    static constexpr const char* name = "MonitorSessionId";
};

using RelayId = Identifier<RelayIdTag>;
using RequestId = Identifier<RequestIdTag>;
using VehicleId = Identifier<VehicleIdTag>;
using ControlSessionId = Identifier<ControlSessionIdTag>;
using MonitorSessionId = Identifier<MonitorSessionIdTag>;

struct IdentifierHash {
    template <class Tag>
    std::size_t operator()(const Identifier<Tag>& id) const {
        std::uint64_t a, b;
        std::memcpy(&a, id.bytes.data(), 8);
        std::memcpy(&b, id.bytes.data() + 8, 8);
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

struct SessionToken {
    std::array<std::uint8_t, 32> bytes{};
    friend bool operator==(const SessionToken&, const SessionToken&) = default;
};

// An x25519 public key: the u-coordinate, 32 bytes little-endian.
struct PublicKey {
    std::array<std::uint8_t, 32> bytes{};
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

enum class ConnectionType : std::uint8_t { Operator = 0, Vehicle = 1 };

struct ConnectionId {
    Uuid id{};
    ConnectionType connection_type = ConnectionType::Operator;
    friend bool operator==(const ConnectionId&, const ConnectionId&) = default;
};

// Issued and signed by the server; the signature is opaque to the client.
struct SignedConnectionId {
    ConnectionId connection_id;
    std::vector<std::uint8_t> signature;
    friend bool operator==(const SignedConnectionId&, const SignedConnectionId&) = default;
};

struct SessionId {
    enum class Kind : std::uint8_t { Control = 0, Monitor = 1 };
    Kind kind = Kind::Control;
    Uuid id{};

    static SessionId control(const ControlSessionId& s) { return {Kind::Control, s.bytes}; }
    static SessionId monitor(const MonitorSessionId& s) { return {Kind::Monitor, s.bytes}; }
    friend bool operator==(const SessionId&, const SessionId&) = default;
};

// An IPv4 or IPv6 end point; IPv6 carries no flow information and no scope.
struct SocketAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> octets{}; // the first 4 for IPv4
    std::uint16_t port = 0;

    static SocketAddress ipv4(std::array<std::uint8_t, 4> a, std::uint16_t port) {
        SocketAddress s;
        std::memcpy(s.octets.data(), a.data(), 4);
        s.port = port;
        return s;
    }
    static SocketAddress ipv6(std::array<std::uint8_t, 16> a, std::uint16_t port) {
        SocketAddress s;
        s.v6 = true;
        s.octets = a;
        s.port = port;
        return s;
    }
    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

struct RelayServerInfo {
    SocketAddress address;
    PublicKey pub_key;
    std::optional<SocketAddress> address_v6;
    friend bool operator==(const RelayServerInfo&, const RelayServerInfo&) = default;
};

struct RelayInformation {
    RelayId id;
    SocketAddress ip;
    std::optional<SocketAddress> ip_v6;
    friend bool operator==(const RelayInformation&, const RelayInformation&) = default;
};

enum class VehicleAvailability : std::uint8_t { Available = 0, Monitored = 1, Controlled = 2 };

struct VehicleInformation {
    VehicleId id;
    std::string name;
    VehicleAvailability availability = VehicleAvailability::Available;
    friend bool operator==(const VehicleInformation&, const VehicleInformation&) = default;
};

} // namespace fleet_shared
