#pragma once
// The records the control link exchanges with its local clients (a TCP
// client program, the webview, other plug-ins) and the gamepad and vehicle
// records inside them. Named shared data: "client_tpx" / "client_tpx_size"
// (CBOR ClientTpxShared from a client plug-in), "vehicle_tpx" /
// "vehicle_tpx_size" (CBOR ClientFeedbackMessage of every update); sizes are
// 4 bytes, unsigned little-endian. Webview user messages
// "tpx_client_user_data" and "tpx_vehicle_user_data".
//
// Copies are deep: every text, list, map and JSON value is owned.

#include "json/json_value.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tpx {

using json::JsonValue;

inline constexpr const char* kClientTpxName = "client_tpx";
inline constexpr const char* kClientTpxSizeName = "client_tpx_size";
inline constexpr const char* kVehicleTpxName = "vehicle_tpx";
inline constexpr const char* kVehicleTpxSizeName = "vehicle_tpx_size";
inline constexpr const char* kClientUserDataMessage = "tpx_client_user_data";
inline constexpr const char* kVehicleUserDataMessage = "tpx_vehicle_user_data";

// Digital inputs of one gamepad, true = pressed, in kButtonNames order.
inline constexpr std::array<const char*, 15> kButtonNames = {
    "a",     "b",     "x",          "y",           "left_bumper", "right_bumper", "back",     "start",
    "guide", "left_thumb", "right_thumb", "dpad_up", "dpad_right",  "dpad_down",    "dpad_left"};
struct Buttons {
    std::array<bool, 15> pressed{};
    friend bool operator==(const Buttons&, const Buttons&) = default;
};

// Analogue inputs, in kAxisNames order.
inline constexpr std::array<const char*, 6> kAxisNames = {"left_x", "left_y",       "right_x",
                                                          "right_y", "left_trigger", "right_trigger"};
struct Axes {
    std::array<float, 6> values{};
    friend bool operator==(const Axes&, const Axes&) = default;
};

struct Controller {
    Buttons buttons;
    Axes axes;
    friend bool operator==(const Controller&, const Controller&) = default;
};

struct LatLong {
    double lat = 0.0;
    double lon = 0.0;
    friend bool operator==(const LatLong&, const LatLong&) = default;
};

struct VehicleUserData {
    std::optional<LatLong> pos;
    JsonValue user_data; // may be null, always written
    friend bool operator==(const VehicleUserData&, const VehicleUserData&) = default;
};

// What a client supplies for one vehicle.
struct InputClientUserData {
    JsonValue user_data;
    std::optional<bool> tpx_disable_gamepad; // sets the operator-wide gamepad switch
    std::optional<std::uint64_t> ack_time_returned;
    std::optional<std::uint32_t> ack_time_mac_returned;
    friend bool operator==(const InputClientUserData&, const InputClientUserData&) = default;
};

// The complete client data of one source; map keys are vehicle names.
struct ClientTpxShared {
    std::optional<std::string> active_vehicle;
    std::map<std::string, InputClientUserData> client_user_data;
    friend bool operator==(const ClientTpxShared&, const ClientTpxShared&) = default;
};

// The operator's report about one vehicle.
struct VehicleFeedback {
    std::uint64_t ping_latency_ms = 0;
    std::optional<std::uint64_t> message_latency_roundtrip;
    std::uint64_t ms_since_last_vehicle_data = 0;
    std::optional<std::vector<std::string>> missing_cameras;
    std::vector<std::string> sender_fault;
    std::vector<std::string> receiver_fault;
    std::optional<VehicleUserData> vehicle_data;
    std::optional<Controller> last_remote_input;
    std::uint64_t ack_time = 0;
    std::uint32_t ack_time_mac = 0;
    friend bool operator==(const VehicleFeedback&, const VehicleFeedback&) = default;
};

struct ClientFeedbackMessage {
    std::map<std::string, VehicleFeedback> vehicle_feedback;
    std::optional<Controller> last_input;
    friend bool operator==(const ClientFeedbackMessage&, const ClientFeedbackMessage&) = default;
};

} // namespace tpx
