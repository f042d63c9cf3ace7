// Fuzzes the decoding of one server message payload: any bytes give a
// message or a decode error, within the nesting budget and without reading
// past the payload; a decoded message always renders its log text.
#include "fleet_shared/fleet_codec.h"
#include "fleet_shared/fleet_text.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto result = fleet_shared::decode_server_message(std::span<const std::uint8_t>(data, size));
    if (const auto* message = std::get_if<fleet_shared::ServerMessage>(&result)) {
        if (fleet_shared::to_text(*message).empty())
            std::abort();
    } else if (cbor::debug_text(std::get<cbor::DecodeError>(result)).empty()) {
        std::abort();
    }
    return 0;
}
