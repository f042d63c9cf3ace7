#pragma once
// The plug-in's handle on its session with the fleet server. One client
// thread per handle runs one io_context with the connection task (resolve,
// connect, TLS, writer), a session task per connection (reader) and an
// address watcher per connection. The handle and the thread meet only in
// the shared records of client_shared.h and two bounded queues:
//   client_queue  messages to the server (16), written in order
//   server_queue  ServerEvent values to the plug-in (16)
//
// Called from the plug-in's thread only. Periodic messages never wait (a
// full queue drops them); request operations store their keys under the
// session lock, then queue outside it, waiting at most 100 ms for room.

#include "fleet_client/client_shared.h"
#include "fleet_client/connection_timings.h"
#include "fleet_client/fleet_client_error.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace fleet_client {

inline constexpr std::int32_t kClientProtocolVersion = 6;

struct ClientOptions {
    std::shared_ptr<Clock> clock;               // null: the steady clock
    std::filesystem::path credentials_folder;   // empty: default_credentials_folder()
    ConnectionTimings timings;
    std::chrono::milliseconds request_queue_wait{100};
};

using RequestResult = std::optional<FleetClientError>; // nothing: success

class FleetClient {
public:
    // Nothing when the TLS credentials are unusable: "Invalid Fleet Client
    // certificates: " and the cause is logged (once for the same cause).
    static std::unique_ptr<FleetClient> create(std::string server_address, FleetClientConfig config,
                                               std::shared_ptr<ConnectionSlot> connection_slot,
                                               std::shared_ptr<std::atomic<bool>> induce_send_error,
                                               bool enable_relay_selection, ClientOptions options = {});
    ~FleetClient();
    FleetClient(const FleetClient&) = delete;
    FleetClient& operator=(const FleetClient&) = delete;

    // ---- Status
    bool is_authenticated() const;
    bool has_authentication_failed() const;
    std::string authentication_status() const;
    std::optional<CurrentBind> current_bind() const;

    // ---- Events
    enum class Receive : std::uint8_t { Event, Empty, Disconnected };
    Receive try_receive(ServerEvent& out);
    // Events waiting to be taken (for tests).
    std::size_t waiting_events() const;

    // ---- Requests
    void request_vehicle_list();
    bool vehicle_list_requested_recently() const;
    RequestResult control_vehicle_by_name(std::string vehicle_name);
    RequestResult monitor_vehicle_by_name(std::string vehicle_name);
    RequestResult send_setup_relay_link_response(fleet_shared::VehicleId vehicle_id, fleet_shared::PublicKey key);
    RequestResult send_control_setup_links_response(fleet_shared::RequestId request_id,
                                                    std::vector<fleet_shared::PublicKey> keys,
                                                    std::optional<fleet_shared::RelayServerInfo> setup_relay);
    RequestResult send_monitor_setup_links_response(std::vector<fleet_shared::PublicKey> keys);
    RequestResult upload_project(fleet_shared::VehicleId vehicle_id, std::vector<std::uint8_t> data);
    void disconnect_session(fleet_shared::SessionId session_id);

    // ---- Supervision, once per frame before draining the events
    void update(HostServices& host, std::shared_ptr<std::atomic<bool>> induce_send_error, bool session_active);
    void reset(std::string server_address, std::optional<FleetClientConfig> config,
               std::shared_ptr<std::atomic<bool>> induce_send_error, const std::string& reason);

    // The relay selector's stage (for tests and status); nothing without one.
    std::optional<int> relay_selector_stage() const;

private:
    struct Generation;
    FleetClient() = default;
    static std::unique_ptr<Generation> start(std::string server_address, FleetClientConfig config,
                                             std::shared_ptr<ConnectionSlot> slot,
                                             std::shared_ptr<std::atomic<bool>> induce_send_error,
                                             bool enable_relay_selection, const ClientOptions& options,
                                             std::string* error);
    RequestResult queue_request(fleet_shared::AuthenticatedMessage message);
    RequestResult vehicle_request(std::string vehicle_name, PendingRequest::Kind kind);
    void send_authentication_request_if_due();
    void send_heartbeats_if_due();
    void follow_link_bind_ips(HostServices& host, bool session_active);
    bool due(TimePoint& timer);

    std::unique_ptr<Generation> g_;
    ClientOptions options_;
    std::shared_ptr<ConnectionSlot> connection_slot_;
    bool enable_relay_selection_ = false;
    TimePoint heartbeat_timer_{};
    TimePoint authentication_timer_{};
    TimePoint vehicle_list_timer_{};
    std::optional<TimePoint> reset_retry_at_; // set while the credentials cannot be read
};

} // namespace fleet_client
