#pragma once
// The links marvik owns on the host: their records, key-pair files, the one
// recipe that makes a fresh link an encrypted link to a relay, the choice of
// the relay's address, and the small operations that re-point, convert,
// reset and remove links. Both roles use it; the entity decides whose links
// (a remote streamer's on the player, the application's own on the vehicle).
//
// Link index i of a session uses the tunnel-internal pair 10.0.0.(2i) /
// 10.0.0.(2i+1): source first on the player, mirrored on the vehicle.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "fleet_shared/fleet_types.h"
#include "fleet_shared/key_pair.h"
#include "lib/host.h"

namespace marvik {

enum class LinkKind : uint8_t { Control = 0, Monitor = 1, Relay = 2, NotConnected = 3 };
const char* link_kind_text(LinkKind kind);

using fleet_shared::KeyPair;
using fleet_shared::RelayServerInfo;

struct LinkRecord {
    std::filesystem::path key_path; // key folder / "link_<uuid text>"
    Uuid uuid{};
    KeyPair key_pair;
    LinkKind kind = LinkKind::NotConnected;
};

// The error of every link operation of marvik.
struct LinkSetupError {
    enum class Kind : uint8_t { Io, Link, InvalidUtf8KeyPairPath, FleetClient };
    Kind kind = Kind::Io;
    std::string text; // Io, FleetClient: the cause's text; InvalidUtf8KeyPairPath: the path
    int32_t code = 1; // Link: the KavoLinkError code

    static LinkSetupError io(std::string text) { return {Kind::Io, std::move(text), 0}; }
    static LinkSetupError link(const LinkError& e) { return {Kind::Link, {}, e.code}; }
    static LinkSetupError fleet(std::string text) { return {Kind::FleetClient, std::move(text), 0}; }
    // "Io Error: `...`", "Link Error: `KavoLinkError...`", ...
    std::string display() const;
};

template <typename T = LinkNone> using LinkSetup = std::variant<T, LinkSetupError>;
inline bool failed(const LinkSetup<>& r) {
    return std::holds_alternative<LinkSetupError>(r);
}

// Standard Base64 with padding (44 characters for 32 bytes).
std::string base64(const uint8_t* bytes, size_t size);
template <size_t N> std::string base64(const std::array<uint8_t, N>& bytes) {
    return base64(bytes.data(), N);
}

// The key-pair file's text: {"private_key":"...","public_key":"..."}.
std::string key_pair_json(const KeyPair& pair);

// The role's key folder ("keys_player_<pid>" or "keys_zirodava_<pid>" in the
// private root); an error text when no safe folder can be had.
std::variant<std::filesystem::path, std::string> key_directory(bool is_zirodava);

LinkSetup<LinkRecord> add_link_record(Host& host, const Entity& entity, LinkKind kind, KeyPair key_pair,
                                      const std::filesystem::path& key_dir);
LinkRecord link_record_for_existing_link(const Uuid& uuid, LinkKind kind,
                                         const std::filesystem::path& key_dir);
LinkSetup<> configure_link(Host& host, const LinkRecord& record, const Entity& entity,
                           const RelayServerInfo& relay, std::optional<bool> prefer_ipv6);

struct Destination {
    std::string ip;
    uint16_t port = 0;
    bool operator==(const Destination&) const = default;
};
Destination relay_destination(Host& host, const LinkRecord& record, const Entity& entity,
                              const RelayServerInfo& relay, std::optional<bool> prefer_ipv6);
std::string socket_ip_text(const fleet_shared::SocketAddress& address);

LinkSetup<> update_relay_in_place(Host& host, const LinkRecord& record, const Entity& entity,
                                  const RelayServerInfo& relay, std::optional<bool> prefer_ipv6);
LinkSetup<> convert_to_monitor_link(Host& host, LinkRecord& record, const Entity& entity,
                                    const RelayServerInfo& relay, std::optional<bool> prefer_ipv6);
// Deletes the key file (errors ignored) and removes the link from the host.
LinkResult<> remove_link_record(Host& host, const LinkRecord& record, const Entity& entity);
// Own links only: every link's allowed keys cleared, P2P and encryption off,
// destination 127.0.0.1, from the last index down.
void reset_own_links(Host& host);

} // namespace marvik
