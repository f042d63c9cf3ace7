#pragma once
// Text forms of fleet protocol values for log lines. Identifiers show as
// their UUID (36 lowercase hexadecimal characters with hyphens); relays as
// "{Address: <socket address>, PublicKey: <base64>}"; server messages as
// "ServerMessage::<Variant>(<payload>)". Session tokens, signatures and
// project data never show.

#include "fleet_shared/fleet_messages.h"

#include <span>
#include <string>

namespace fleet_shared {

std::string uuid_text(const Uuid& id);
template <class Tag>
std::string to_text(const Identifier<Tag>& id) {
    return uuid_text(id.bytes);
}
// Debug form: the type name and the UUID in parentheses, e.g. "RelayId(...)".
template <class Tag>
std::string debug_text(const Identifier<Tag>& id) {
    return std::string(Tag::name) + "(" + uuid_text(id.bytes) + ")";
}

std::string base64(std::span<const std::uint8_t> bytes);

std::string to_text(ConnectionType type);
std::string to_text(const ConnectionId& id);
// Dotted IPv4 or bracketed IPv6 (RFC 5952), a colon, the port.
std::string to_text(const SocketAddress& address);
std::string to_text(const RelayServerInfo& relay);
std::string to_text(DisconnectVehicleReason reason);
std::string to_text(DisconnectResponse response);
std::string to_text(const ServerMessage& message);

} // namespace fleet_shared
