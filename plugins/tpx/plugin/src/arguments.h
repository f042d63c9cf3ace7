#pragma once
// Plug-in arguments: texts looked up by name. Numbers are plain unsigned
// decimals: an optional leading "+", then digits only, range-checked.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tpx {

enum class Role { Operator, Vehicle };

std::optional<std::uint64_t> parse_unsigned_argument(const std::string& text, std::uint64_t max);

// tpx_tcp_allow_remote opens both TCP ports to every host only when it says
// so: true, 1, yes or on (any case). Absent, or false, 0, no or off: closed.
// Anything else (an empty value included) is closed too, with a warning on
// `tag`, so a mistyped or half-written switch never opens a port.
bool allow_remote_argument(const std::optional<std::string>& value, const char* tag);

// tpx_ack_mac_key: 8 hex digits; the built-in key when absent or bad (logged on `tag`).
std::array<std::uint8_t, 4> ack_mac_key_argument(const std::optional<std::string>& value, const char* tag);

// The role of the host's application type: 0 (the player, the operator
// station) operator, anything else vehicle.
Role role_of_application(std::int32_t application_type);

} // namespace tpx
