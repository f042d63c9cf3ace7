#pragma once
// CBOR forms of the fleet messages. The client only encodes `ClientMessage`
// and only decodes `ServerMessage`.
//
// Written: records as definite maps keyed by field name in declaration
// order, every field written (absent optional values as null); enums by
// variant name (plain variants as bare text, others as one-entry maps);
// identifiers as 16-byte byte strings; keys, tokens and byte sequences as
// arrays of unsigned integers; shortest integer heads; no tags.
//
// Also read: indefinite lengths, entries in any order, names as byte
// strings, unknown entries skipped whatever their shape, tags skipped,
// bignums, null or undefined for absent values, field variants as arrays of
// their field values, byte strings for byte sequences, keys and octets.

#include "cbor/cbor_error.h"
#include "fleet_shared/fleet_messages.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace fleet_shared {

inline constexpr std::uint32_t kDecodeDepthLimit = 256;

// Appends the CBOR item of `message` to `out`. False only when the buffer
// cannot grow; `error` then reads "failed to write whole buffer".
bool encode_client_message(const ClientMessage& message, std::vector<std::uint8_t>& out,
                           std::string* error = nullptr);

// The encoded size of the request that uploads `data` for `vehicle` (an
// `UploadProject` behind the largest session token's encoding): what a
// frame's reader measures against its limit. Each byte of 24 or more takes
// two bytes there.
std::size_t upload_project_message_size(const VehicleId& vehicle, std::span<const std::uint8_t> data);

// One `ServerMessage` from the start of `payload`; bytes after the item are
// ignored.
using ServerDecodeResult = std::variant<ServerMessage, cbor::DecodeError>;
ServerDecodeResult decode_server_message(std::span<const std::uint8_t> payload);

} // namespace fleet_shared
