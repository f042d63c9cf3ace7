#pragma once
// A granted control or monitoring of one vehicle on the player, the links it
// owns on its remote streamer entity, and the standing wish to control or
// monitor a vehicle by name.

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/fleet_port.h"
#include "seamless_switch/seamless_switch.h"
#include "utils/link_records.h"

namespace marvik {

struct Session {
    std::vector<LinkRecord> links;
    std::vector<KeyPair> key_pairs;
    std::optional<std::string> entity_id; // remote streamer uuid text
    std::optional<std::string> vehicle_name;
    RelayServerInfo relay;
    std::optional<RelayServerInfo> relay_link_relay; // control: a Relay link to add at set-up
    // Pending seamless switch per kind: Control, Monitor, Relay.
    std::array<std::optional<PendingRelaySwitch>, 3> pending_switch;
    TimePoint created_at{}, last_link_check{}, last_traffic{};
    fleet_shared::VehicleId vehicle_id;
    bool links_set_up = false;
    bool finished = false;
    fleet_shared::SessionId disconnect_key;
    bool project_loaded = false; // control without its own remote streamer: it came with a project
    std::optional<bool> prefer_ipv6;

    bool is_control() const { return disconnect_key.kind == fleet_shared::SessionId::Kind::Control; }
};

struct WantedConnection {
    std::string vehicle_name; // the one connect method: by name
    TimePoint last_connect_attempt{};
};

inline constexpr auto kSilentSessionLimit = std::chrono::seconds(10);

// ---- Set-up: every existing link of the entity replaced by the session's.
LinkSetup<> setup_control_links(Session& session, Host& host, FleetPort& fleet,
                                const std::filesystem::path& key_dir);
LinkSetup<> setup_monitor_links(Session& session, Host& host, const std::filesystem::path& key_dir);
LinkSetup<LinkRecord> setup_relay_link(Host& host, const Entity& entity, const std::filesystem::path& key_dir,
                                       const RelayServerInfo& relay, std::optional<bool> prefer_ipv6);

// ---- Liveness: alive, not alive, or the host's error.
std::variant<bool, LinkError> check_connection_links(Session& session, Host& host, const Clock& clock);

// ---- Relay moves of a session's links.
LinkSetup<> start_relay_switch(Session& session, Host& host, const Clock& clock, const RelayServerInfo& relay,
                               const std::filesystem::path& key_dir, LinkKind kind);
void poll_relay_switches(Session& session, Host& host, const Clock& clock);

} // namespace marvik
