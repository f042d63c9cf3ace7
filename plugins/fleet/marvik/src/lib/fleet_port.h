#pragma once
// The fleet client as both roles use it: one handle per role, created from
// the server address, the login token and the role. `RealFleetPort` wraps
// fleet_client::FleetClient; tests put a scripted fake behind `FleetFactory`.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fleet_client/client_shared.h"
#include "fleet_client/fleet_client.h"

namespace marvik {

using fleet_client::RequestResult;
using fleet_client::ServerEvent;

class FleetPort {
public:
    virtual ~FleetPort() = default;
    virtual bool is_authenticated() const = 0;
    virtual bool has_failed_authentication() const = 0;
    virtual std::string authentication_state_text() const = 0;
    virtual std::optional<fleet_client::CurrentBind> bind_info() const = 0;
    virtual std::optional<ServerEvent> try_next_event() = 0;
    virtual void update(fleet_client::HostServices& host, bool busy) = 0;

    virtual void request_vehicle_list() = 0;
    virtual bool vehicle_list_recently_requested() const = 0;
    virtual RequestResult request_control(const std::string& vehicle_name) = 0;
    virtual RequestResult request_monitor(const std::string& vehicle_name) = 0;
    virtual RequestResult send_relay_link_response(const fleet_shared::VehicleId& vehicle,
                                                   const fleet_shared::PublicKey& key) = 0;
    virtual RequestResult
    send_control_links_response(const fleet_shared::RequestId& request_id,
                                std::vector<fleet_shared::PublicKey> keys,
                                std::optional<fleet_shared::RelayServerInfo> setup_relay) = 0;
    virtual RequestResult send_monitor_links_response(std::vector<fleet_shared::PublicKey> keys) = 0;
    virtual RequestResult upload_project(const fleet_shared::VehicleId& vehicle,
                                         std::vector<uint8_t> data) = 0;
    virtual void disconnect_session(const fleet_shared::SessionId& session) = 0;
};

// What a role hands the factory for one client.
struct FleetClientRequest {
    std::string server_address;
    std::string id_token;
    bool streamer = false;
    std::shared_ptr<fleet_client::ConnectionSlot> connection_memory;
    std::shared_ptr<std::atomic<bool>> simulate_send_failure;
};

// Nothing when the client cannot be created (the client logs why).
using FleetFactory = std::function<std::unique_ptr<FleetPort>(const FleetClientRequest&)>;

// The factory of real clients (TLS credentials from the per-user data folder).
FleetFactory real_fleet_factory();

} // namespace marvik
