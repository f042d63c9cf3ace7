#pragma once
// The control link's records and their encoded forms.
//
// Com channels (CBOR maps keyed by field name, fields in table order):
//   "CONTROL_COMMAND_ID"   operator -> vehicle   ControlMessage   magic 0x45FE
//   "FEEDBACK_MESSAGE_ID"  vehicle -> operator   FeedbackMessage  magic 0xB20F
// TCP, 4-byte little-endian length + compact JSON text:
//   vehicle plug-in -> control unit   EcuCommandMessage
//   control unit -> vehicle plug-in   VehicleResponseMessage
//   operator -> local client          ClientFeedbackMessage
//   local client -> operator          ClientTpxShared
// Streamed frame metadata, AckFrameMetadata, 18 bytes little-endian:
//   0  u16 0xAB67 | 2 u64 ack_time | 10 u32 ack_time_mac | 14 u32 CRC-32 of 0..13

#include "client_shared.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tpx {

inline constexpr std::uint16_t CONTROL_MESSAGE_MAGIC = 17918;  // 0x45FE
inline constexpr std::uint16_t FEEDBACK_MESSAGE_MAGIC = 45583; // 0xB20F
inline constexpr std::uint16_t ACK_METADATA_MAGIC = 0xAB67;
inline constexpr std::size_t ACK_METADATA_SIZE = 18;

inline constexpr const char* CONTROL_COMMAND_ID = "CONTROL_COMMAND_ID";
inline constexpr const char* FEEDBACK_MESSAGE_ID = "FEEDBACK_MESSAGE_ID";
inline constexpr const char* PING_MESSAGE_ID = "PING_MESSAGE_ID";
inline constexpr const char* PONG_MESSAGE_ID = "PONG_MESSAGE_ID";

// Client data inside a control message.
struct ClientUserDataBackComp {
    JsonValue user_data;
    std::uint64_t ack_time_returned = 0;
    std::uint32_t ack_time_mac_returned = 0;
    friend bool operator==(const ClientUserDataBackComp&, const ClientUserDataBackComp&) = default;
};

struct ControlMessage {
    std::uint16_t magic = CONTROL_MESSAGE_MAGIC;
    std::uint64_t ack_time_returned = 0;
    std::uint32_t ack_time_returned_mac = 0;
    std::uint8_t fault = 0;
    std::uint64_t operator_timestamp = 0;
    std::optional<Controller> controller_input;
    std::optional<ClientUserDataBackComp> client_user_data;
    friend bool operator==(const ControlMessage&, const ControlMessage&) = default;
};

struct FeedbackMessage {
    std::uint16_t magic = FEEDBACK_MESSAGE_MAGIC;
    std::uint32_t receiver_faults = 0;
    std::uint64_t operator_timestamp_returned = 0;
    std::optional<std::vector<std::string>> missing_cameras;
    std::optional<VehicleUserData> vehicle_user_data;
    std::optional<Controller> last_remote_input;
    friend bool operator==(const FeedbackMessage&, const FeedbackMessage&) = default;
};

struct VehicleResponseMessage {
    std::uint64_t ack_time = 0;
    std::uint32_t ack_time_mac = 0;
    std::optional<VehicleUserData> vehicle_user_data;
    friend bool operator==(const VehicleResponseMessage&, const VehicleResponseMessage&) = default;
};

struct ControlTelemetry {
    std::uint32_t latency = 0;
    bool fault = false;
    std::string fault_reason;
};

struct EcuCommandMessage {
    std::optional<Controller> controller;
    ControlTelemetry telemetry;
    std::uint64_t ack_time = 0;
    std::uint32_t ack_time_mac = 0;
    std::optional<JsonValue> client_user_data;
};

// CBOR writers.
std::vector<std::uint8_t> encode_control_message(const ControlMessage& message);
std::vector<std::uint8_t> encode_feedback_message(const FeedbackMessage& message);
std::vector<std::uint8_t> encode_client_feedback_cbor(const ClientFeedbackMessage& message);
// Written by client plug-ins; the operator only reads it (tests and fakes write it).
std::vector<std::uint8_t> encode_client_tpx_shared(const ClientTpxShared& message);

// Compact JSON text writers (append to `out`).
void write_client_feedback_json(std::string& out, const ClientFeedbackMessage& message);
void write_ecu_command_json(std::string& out, const EcuCommandMessage& message);
// Written by control units and clients; here for fakes and tests.
void write_vehicle_response_json(std::string& out, const VehicleResponseMessage& message);
void write_client_tpx_shared_json(std::string& out, const ClientTpxShared& message);

// The webview's form: object members in key order, f32 widened to f64.
JsonValue client_feedback_to_json_value(const ClientFeedbackMessage& message);

// Acknowledgement in frame metadata.
std::array<std::uint8_t, ACK_METADATA_SIZE> make_ack_metadata(std::uint64_t ack_time, std::uint32_t ack_time_mac);
bool ack_metadata_is_valid(std::span<const std::uint8_t, ACK_METADATA_SIZE> bytes);
std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes);

// Display texts: "Controller {" ... "}" (27 lines), and the status view's
// record debug texts ("Axes {", "    left_x: 0.0,", ..., "}").
std::string describe_controller(const Controller& controller);
std::string debug_text_axes(const Axes& axes);
std::string debug_text_buttons(const Buttons& buttons);
// Shortest decimal of an f32 with at least one digit after the point;
// exponent form below 1e-4 or from 1e16; NaN, inf, -inf.
std::string debug_float(float value);

} // namespace tpx
