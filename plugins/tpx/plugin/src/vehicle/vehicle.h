#pragma once
// The vehicle role: its arguments, its workers (control thread, vehicle TCP
// thread with the control-unit server, ping responder), the per-update work
// and the status view. Destroying it stops the workers in that order.

#include "time_limits.h"
#include "vehicle/ecu.h"
#include "vehicle/receiver/receiver.h"
#include "vehicle/vehicle_status.h"
#include "utils/latency.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tpx {

struct VehicleArguments {
    std::uint16_t tcp_port = 4000;
    std::optional<std::uint32_t> latency_limit;
    bool allow_remote = false;
    std::array<std::uint8_t, 4> mac_key{};
};

// Reads tcp_port, latency_limit, tpx_tcp_allow_remote and tpx_ack_mac_key;
// bad values are logged and replaced by their defaults.
VehicleArguments read_vehicle_arguments(const std::function<std::optional<std::string>(const std::string&)>& lookup);

class VehicleState {
public:
    explicit VehicleState(const VehicleArguments& arguments, TimeLimits limits = {});

    void update(VehicleHost& host) { receiver_->vehicle_update(host, *status_); }
    // One entry per label (an entry may hold line breaks).
    std::vector<std::string> status_lines() const;

    ControlReceiver& receiver() { return *receiver_; }
    std::uint16_t ecu_port() const { return tcp_->bound_port(); }
    const SharedVehicleStatus& status() const { return status_; }

private:
    SharedVehicleStatus status_;
    std::unique_ptr<ControlReceiver> receiver_;
    std::unique_ptr<PingResponder> ping_;
    std::unique_ptr<EcuServerThread> tcp_;
};

} // namespace tpx
