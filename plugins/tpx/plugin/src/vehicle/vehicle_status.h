#pragma once
// The newest state the vehicle reports back and shows, shared by the
// vehicle update, the control-unit server and writer, and the status view.
// The mutex is held only to copy fields in or out.

#include "records.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tpx {

struct VehicleStatusFields {
    std::optional<LatLong> pos;                  // control-unit server
    JsonValue user_data;                         // control-unit server
    std::optional<Controller> controller;        // writer
    std::optional<JsonValue> client_user_data;   // writer
    std::uint64_t last_operator_timestamp = 0;   // writer
    bool receiver_fault = false;                 // writer
    bool sender_fault = false;                   // writer
    std::string server_error;                    // the control-unit server's bind failure, shown in the view
};

struct VehicleStatus {
    std::mutex mutex; // guards fields
    VehicleStatusFields fields;
};

using SharedVehicleStatus = std::shared_ptr<VehicleStatus>;

} // namespace tpx
