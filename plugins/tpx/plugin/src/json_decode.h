#pragma once
// Readers of the records that arrive as JSON: the control unit's
// VehicleResponseMessage and a local client's ClientTpxShared (one TCP
// payload each), and ClientTpxShared from the webview's parsed value.
// Records come as objects (members in any order, unknown members skipped
// whatever their depth, a repeated field refused) or as arrays of every
// field in order. At most 127 arrays and objects nest in a payload.
// Pure functions: no state, no logging.

#include "records.h"

#include <cstddef>
#include <span>
#include <string>
#include <variant>

namespace tpx {

inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

struct JsonDecodeError {
    std::string message;
    std::size_t line = 0; // 0: found in an already parsed value
    std::size_t column = 0;

    // The message alone without a position, else "<message> at line L column C".
    std::string display() const;
};

template <typename T> using JsonResult = std::variant<T, JsonDecodeError>;

JsonResult<VehicleResponseMessage> parse_vehicle_response_message(std::span<const std::uint8_t> payload);
JsonResult<ClientTpxShared> parse_client_tpx_shared(std::span<const std::uint8_t> payload);
JsonResult<ClientTpxShared> client_tpx_shared_from_json_value(const JsonValue& value);

} // namespace tpx
