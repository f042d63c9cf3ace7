/*
 * Creates, configures, re-points and removes the host's links, each described by a LinkRecord that
 * ties a link's uuid to its key pair, key file and kind. Links are found again by uuid in each
 * operation, because the record holds no index. A new link goes through add_link_record and then
 * configure_link, which writes the key file and applies the full settings; update_relay_in_place
 * and convert_to_monitor_link later change only part of them. Setup stops at the first host call
 * that fails and returns its error, leaving the earlier settings applied.
 */
#include "utils/link_records.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "kavo_plugin_sdk/params.h"
#include "utils/key_folder.h"
#include "kavo_base64.h"

namespace marvik {

namespace fs = std::filesystem;

const char* link_kind_text(LinkKind kind) {
    switch (kind) {
    case LinkKind::Control:
        return "Control";
    case LinkKind::Monitor:
        return "Monitor";
    case LinkKind::Relay:
        return "Relay";
    case LinkKind::NotConnected:
        return "NotConnected";
    }
    return "NotConnected";
}

std::string LinkSetupError::display() const {
    switch (kind) {
    case Kind::Io:
        return "Io Error: `" + text + "`";
    case Kind::Link:
        return std::string("Link Error: `") + LinkError{code}.name() + "`";
    case Kind::InvalidUtf8KeyPairPath:
        return "InvalidUtf8KeyPairPath Error: `" + text + "`";
    case Kind::FleetClient:
        return "Fleet CLient Error: `" + text + "`";
    }
    return {};
}

std::string base64(const uint8_t* bytes, size_t size) {
    return kavo_base64::encode(bytes, size, kavo_base64::Alphabet::standard);
}

std::string key_pair_json(const KeyPair& pair) {
    std::string text;
    // Room for the whole text up front: two 32-byte keys take 44 base64 characters each, and with
    // 34 of JSON around them that makes 122. Growing the string instead would leave an older
    // buffer holding the private key, which the wipe in write_key_file does not reach.
    text.reserve(128);
    text += "{\"private_key\":\"";
    text += base64(pair.private_key());
    text += "\",\"public_key\":\"";
    text += base64(pair.public_key().bytes);
    text += "\"}";
    return text;
}

std::variant<fs::path, std::string> key_directory(bool is_zirodava) {
    // One folder per process: two programs of one user never share (and
    // never delete) each other's keys.
    return private_folder(std::string(is_zirodava ? "keys_zirodava_" : "keys_player_") +
                          std::to_string(::getpid()));
}

namespace {

fs::path key_path_for(const fs::path& key_dir, const Uuid& uuid) {
    return key_dir / ("link_" + kavo_sdk::uuid_to_text(uuid));
}

// Writes the record's key-pair file (owner-only, replaced atomically).
LinkSetup<> write_key_file(const LinkRecord& record) {
    // A bare file name has an empty parent, and then there would be no folder to check.
    const fs::path parent = record.key_path.parent_path();
    if (parent.empty()) {
        return LinkSetupError::io("Path to file has no parent." + record.key_path.string());
    }
    if (std::string error = ensure_private_directory(parent); !error.empty()) {
        return LinkSetupError::io(error);
    }
    std::string text = key_pair_json(record.key_pair);
    std::string error = write_private_file(record.key_path, text, FileLife::Process);
    // Wiped before the result is looked at, so the private key's text is cleared after a failed
    // write as well.
    fleet_shared::wipe({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    if (!error.empty()) {
        return LinkSetupError::io(error);
    }
    return LinkNone{};
}

// Returns from the enclosing function when the host call fails, turning its error into a
// LinkSetupError. The do/while makes it a single statement, usable under an if without braces.
#define MARVIK_TRY_LINK(call)                                                                                \
    do {                                                                                                     \
        auto r_ = (call);                                                                                    \
        if (!r_) {                                                                                           \
            return LinkSetupError::link(r_.error);                                                           \
        }                                                                                                    \
    } while (0)

// Gives a valid address for n up to 255, which with two addresses per link covers link indexes 0
// to 127.
std::string internal_ip(int32_t n) {
    return "10.0.0." + std::to_string(n);
}

} // namespace

namespace {

// What re-pointing a link at a relay needs: its index, the relay's key text
// and the address chosen for the link.
struct RelayTarget {
    int32_t index = 0;
    std::string peer_key;
    Destination destination;
};
// Gathers everything that can fail to resolve before the caller changes a setting, so an unknown
// link is reported with its relay settings untouched.
std::variant<RelayTarget, LinkSetupError> relay_target(Host& host, const LinkRecord& record,
                                                       const Entity& entity, const RelayServerInfo& relay,
                                                       std::optional<bool> prefer_ipv6) {
    RelayTarget target;
    target.peer_key = base64(relay.pub_key.bytes);
    target.destination = relay_destination(host, record, entity, relay, prefer_ipv6);
    auto found = host.link_index(entity, record.uuid);
    if (!found) {
        return LinkSetupError::link(found.error);
    }
    target.index = *found.value;
    return target;
}

} // namespace

// Adds a link with encryption on and returns its record. The key file is not written yet and the
// host has no key path from here; configure_link does both.
LinkSetup<LinkRecord> add_link_record(Host& host, const Entity& entity, LinkKind kind, KeyPair key_pair,
                                      const fs::path& key_dir) {
    auto count = host.link_count(entity);
    if (!count) {
        return LinkSetupError::link(count.error);
    }
    MARVIK_TRY_LINK(host.add_link(entity));
    // The count taken before the add is the index of the new last link: with 3 links present, the
    // new one is at 3. From here on its uuid identifies it.
    auto uuid = host.link_uuid(entity, static_cast<int32_t>(*count.value));
    if (!uuid) {
        return LinkSetupError::link(uuid.error);
    }
    auto index = host.link_index(entity, *uuid.value);
    if (!index) {
        return LinkSetupError::link(index.error);
    }
    MARVIK_TRY_LINK(host.set_link_encryption_enabled(entity, *index.value, true));
    return LinkRecord{key_path_for(key_dir, *uuid.value), *uuid.value, std::move(key_pair), kind};
}

// Makes a new key pair for a link the host already has. Neither the host nor the disk is touched
// until the record is configured.
LinkRecord link_record_for_existing_link(const Uuid& uuid, LinkKind kind, const fs::path& key_dir) {
    return LinkRecord{key_path_for(key_dir, uuid), uuid, fleet_shared::generate_key_pair(), kind};
}

std::string socket_ip_text(const fleet_shared::SocketAddress& address) {
    // Large enough for either address family, and zeroed so that a failed conversion yields an
    // empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address.v6) {
        ::inet_ntop(AF_INET6, address.octets.data(), text, sizeof(text));
    } else {
        ::inet_ntop(AF_INET, address.octets.data(), text, sizeof(text));
    }
    return text;
}

Destination relay_destination(Host& host, const LinkRecord& record, const Entity& entity,
                              const RelayServerInfo& relay, std::optional<bool> prefer_ipv6) {
    std::optional<bool> bind_is_v6;
    if (auto index = host.link_index(entity, record.uuid)) {
        if (auto bind = host.link_bind_ip(entity, *index.value)) {
            in_addr v4{};
            in6_addr v6{};
            if (::inet_pton(AF_INET, bind.value->c_str(), &v4) == 1 && v4.s_addr != 0) {
                bind_is_v6 = false;
            } else if (::inet_pton(AF_INET6, bind.value->c_str(), &v6) == 1 &&
                       !IN6_IS_ADDR_UNSPECIFIED(&v6)) {
                bind_is_v6 = true;
            }
        }
    }
    // Choosing IPv6 takes effect only if the relay has such an address; otherwise relay.address is
    // used, even for a link bound to IPv6.
    const bool use_v6 = bind_is_v6 ? *bind_is_v6 : prefer_ipv6.value_or(false);
    const fleet_shared::SocketAddress& chosen =
        use_v6 && relay.address_v6 ? *relay.address_v6 : relay.address;
    return Destination{socket_ip_text(chosen), chosen.port};
}

// Applies the full set of settings for the record's kind. It can be repeated on the same link,
// since the subnet and key lists are cleared before they are filled.
LinkSetup<> configure_link(Host& host, const LinkRecord& record, const Entity& entity,
                           const RelayServerInfo& relay, std::optional<bool> prefer_ipv6) {
    // The file comes first, so that the host is never given the path of a key that could not be
    // written.
    if (auto written = write_key_file(record); failed(written)) {
        return written;
    }
    auto resolved = relay_target(host, record, entity, relay, prefer_ipv6);
    if (auto* error = std::get_if<LinkSetupError>(&resolved)) {
        return *error;
    }
    const auto& [index, peer_key, destination] = std::get<RelayTarget>(resolved);
    const bool streamer = host.application_type() == kStreamerApplication;
    // Outgoing packets are dropped on Monitor and Relay links outside the streamer application; a
    // Control link keeps sending in both.
    MARVIK_TRY_LINK(
        host.set_link_drop_outgoing_packets(entity, index, record.kind != LinkKind::Control && !streamer));
    MARVIK_TRY_LINK(host.set_link_to_relay_link(entity, index, record.kind == LinkKind::Relay));
    MARVIK_TRY_LINK(host.set_link_send_to_relay(entity, index, record.kind == LinkKind::Control));
    MARVIK_TRY_LINK(host.set_link_p2p_enabled(entity, index, record.kind == LinkKind::Control));
    MARVIK_TRY_LINK(host.clear_link_p2p_excluded_subnets(entity, index));
    MARVIK_TRY_LINK(host.add_link_p2p_excluded_subnet(entity, index, "100.64.0.0/10"));
    MARVIK_TRY_LINK(host.add_link_p2p_excluded_subnet(entity, index, "fd7a:115c:a1e0::/48"));
    MARVIK_TRY_LINK(host.set_link_destination_ip(entity, index, destination.ip));
    MARVIK_TRY_LINK(host.set_link_destination_port(entity, index, destination.port));
    MARVIK_TRY_LINK(host.set_link_mode(entity, index, 1));
    MARVIK_TRY_LINK(host.set_link_encryption_enabled(entity, index, true));
    // Clearing first leaves the relay's key as the one accepted peer; a key of an earlier relay
    // would otherwise stay allowed.
    MARVIK_TRY_LINK(host.clear_link_encryption_allowed_public_keys(entity, index));
    MARVIK_TRY_LINK(host.add_link_encryption_allowed_public_key(entity, index, peer_key));
    const std::string path = record.key_path.string();
    // A path can hold arbitrary bytes, so it is checked before it goes to the host as text.
    if (!kavo_sdk::valid_utf8_text(reinterpret_cast<const uint8_t*>(path.data()), path.size())) {
        return LinkSetupError{LinkSetupError::Kind::InvalidUtf8KeyPairPath, path, 0};
    }
    MARVIK_TRY_LINK(host.set_link_encryption_private_key_path(entity, index, path));
    const std::string a = internal_ip(2 * index);
    const std::string b = internal_ip(2 * index + 1);
    const bool player_side = entity.has_value();
    MARVIK_TRY_LINK(host.set_link_encryption_internal_source_ip(entity, index, player_side ? a : b));
    MARVIK_TRY_LINK(host.set_link_encryption_internal_destination_ip(entity, index, player_side ? b : a));
    return LinkNone{};
}

// Changes just the accepted key and the destination. The link's own key, its peer-to-peer setting
// and its tunnel addresses stay, so no key file is written.
LinkSetup<> update_relay_in_place(Host& host, const LinkRecord& record, const Entity& entity,
                                  const RelayServerInfo& relay, std::optional<bool> prefer_ipv6) {
    auto resolved = relay_target(host, record, entity, relay, prefer_ipv6);
    if (auto* error = std::get_if<LinkSetupError>(&resolved)) {
        return *error;
    }
    const auto& [index, peer_key, destination] = std::get<RelayTarget>(resolved);
    MARVIK_TRY_LINK(host.clear_link_encryption_allowed_public_keys(entity, index));
    MARVIK_TRY_LINK(host.add_link_encryption_allowed_public_key(entity, index, peer_key));
    MARVIK_TRY_LINK(host.set_link_destination_ip(entity, index, destination.ip));
    MARVIK_TRY_LINK(host.set_link_destination_port(entity, index, destination.port));
    return LinkNone{};
}

LinkSetup<> convert_to_monitor_link(Host& host, LinkRecord& record, const Entity& entity,
                                    const RelayServerInfo& relay, std::optional<bool> prefer_ipv6) {
    // Set before anything can fail, so the record stays Monitor even when an error is returned.
    record.kind = LinkKind::Monitor;
    auto resolved = relay_target(host, record, entity, relay, prefer_ipv6);
    if (auto* error = std::get_if<LinkSetupError>(&resolved)) {
        return *error;
    }
    const auto& [index, peer_key, destination] = std::get<RelayTarget>(resolved);
    // Both values match what configure_link gives a Monitor link. The drop-outgoing and relay-link
    // settings are not touched and keep their earlier values.
    MARVIK_TRY_LINK(host.set_link_p2p_enabled(entity, index, false));
    MARVIK_TRY_LINK(host.set_link_send_to_relay(entity, index, false));
    MARVIK_TRY_LINK(host.set_link_destination_ip(entity, index, destination.ip));
    MARVIK_TRY_LINK(host.set_link_destination_port(entity, index, destination.port));
    MARVIK_TRY_LINK(host.clear_link_encryption_allowed_public_keys(entity, index));
    MARVIK_TRY_LINK(host.add_link_encryption_allowed_public_key(entity, index, peer_key));
    return LinkNone{};
}

// Deletes the key file first and ignores the outcome, so a file already gone is no error and the
// file is removed even when the host no longer knows the link.
LinkResult<> remove_link_record(Host& host, const LinkRecord& record, const Entity& entity) {
    ::unlink(record.key_path.c_str());
    auto index = host.link_index(entity, record.uuid);
    if (!index) {
        return LinkResult<>::failure(index.error.code);
    }
    return host.remove_link(entity, *index.value);
}

// Neutralises the links of the host itself (no entity) without removing them: no accepted keys, no
// peer-to-peer, no encryption, and a loopback destination.
void reset_own_links(Host& host) {
    const Entity own;
    auto count = host.link_count(own);
    if (!count) {
        return;
    }
    for (int32_t i = static_cast<int32_t>(*count.value) - 1; i >= 0; --i) {
        // Results are ignored on purpose of the loop: one failing call does not keep the remaining
        // settings and links from being reset.
        host.clear_link_encryption_allowed_public_keys(own, i);
        host.set_link_p2p_enabled(own, i, false);
        host.set_link_encryption_enabled(own, i, false);
        host.set_link_destination_ip(own, i, "127.0.0.1");
    }
}

} // namespace marvik
