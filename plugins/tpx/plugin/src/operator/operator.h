#pragma once
// The operator station's role: which vehicles it controls (the fleet
// client's mapping, or else the scene's one "Remote Zirodava"), one sender
// each, the gamepad, client data from exactly one source (webview, another
// plug-in, or the TCP client; locked to the first that delivers), and the
// ClientFeedbackMessage it publishes to every client in every update.

#include "operator/operator_host.h"
#include "operator/tcp.h"
#include "operator/vehicle_sender.h"
#include "time_limits.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tpx {

enum class ClientDataSource { Webview, Plugin, TCP };
const char* source_text(ClientDataSource source);

struct OperatorArguments {
    std::uint16_t tcp_port = 4001;
    bool allow_remote = false;
    std::array<std::uint8_t, 4> mac_key{};
};

OperatorArguments read_operator_arguments(const std::function<std::optional<std::string>(const std::string&)>& lookup);

// The status view's drawing calls.
class Panel {
public:
    virtual ~Panel() = default;
    virtual void label(const std::string& text) = 0;
    // True when open; an open node is closed with tree_pop.
    virtual bool tree_node(const std::string& title) = 0;
    virtual void tree_pop() = 0;
};

// Runs on the host's update thread, except `send_direct`, which the client
// port's thread calls with each record as it arrives; one mutex keeps the
// two apart (the update holds it throughout, which never blocks for long).
class OperatorState {
public:
    OperatorState(const OperatorArguments& arguments, TimeLimits limits = {}, bool with_probes = true,
                  OperatorClock clock = &std::chrono::steady_clock::now);

    void update(OperatorHost& host);
    void draw(Panel& panel) const;

    const std::vector<std::unique_ptr<VehicleSender>>& vehicles() const { return vehicles_; }
    const std::optional<std::string>& client_data_error() const { return client_data_error_; }
    const std::optional<ClientTpxShared>& client_data() const { return client_data_; }
    ClientTcpServer& tcp_server() { return *tcp_server_; }

private:
    void sync_vehicles(const std::map<std::string, std::string>& map);
    void take_client_data(OperatorHost& host);
    VehicleInput input_for(const VehicleSender& sender, const std::optional<std::string>& active_vehicle) const;
    // The TCP client's record sent on at once, on the client port's thread.
    std::optional<std::chrono::nanoseconds> send_direct(const ClientTpxShared* record, std::uint64_t version);

    // Guards every member below but tcp_server_: the update and the TCP client's port thread (send_direct)
    // both use them.
    mutable std::mutex mutex_;
    TimeLimits limits_;
    OperatorArguments arguments_;
    bool with_probes_;
    OperatorClock clock_;
    std::vector<std::unique_ptr<VehicleSender>> vehicles_;
    std::optional<std::string> active_vehicle_;
    std::optional<std::string> client_data_error_;
    std::optional<ClientTpxShared> client_data_;
    std::map<std::string, std::string> vehicle_map_;
    std::uint64_t tcp_version_seen_ = 0;
    std::uint64_t tcp_lock_version_ = 0; // the TCP record the update locked the source with
    bool fleet_mode_ = false;
    bool gamepad_disabled_ = false;
    std::optional<ClientDataSource> locked_source_;
    std::optional<std::string> search_status_;
    std::optional<Controller> gamepad_; // as the last update read it
    // Last: its thread calls `send_direct`, so it starts after and stops
    // before everything that uses.
    std::unique_ptr<ClientTcpServer> tcp_server_;
};

// The gamepad record's buttons (bytes 20..34, 1 = pressed) and axes (six f32 from 36).
Controller controller_from_gamepad(const std::array<std::uint8_t, 60>& state);

} // namespace tpx
