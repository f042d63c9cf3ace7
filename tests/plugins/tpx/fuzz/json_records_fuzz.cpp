// Fuzzes the control link's JSON readers (the control unit's responses, a
// local client's records as text and as a parsed value): any bytes give a
// record or an error with its position; a record written again reads back.
#include "json_decode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto response = tpx::parse_vehicle_response_message(bytes);
    if (auto* m = std::get_if<tpx::VehicleResponseMessage>(&response)) {
        std::string text;
        tpx::write_vehicle_response_json(text, *m);
        const std::span<const std::uint8_t> again(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (!std::holds_alternative<tpx::VehicleResponseMessage>(tpx::parse_vehicle_response_message(again)))
            std::abort();
    } else if (std::get<tpx::JsonDecodeError>(response).line == 0) {
        std::abort();
    }
    auto shared = tpx::parse_client_tpx_shared(bytes);
    if (auto* m = std::get_if<tpx::ClientTpxShared>(&shared)) {
        std::string text;
        tpx::write_client_tpx_shared_json(text, *m);
        const std::span<const std::uint8_t> again(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (!std::holds_alternative<tpx::ClientTpxShared>(tpx::parse_client_tpx_shared(again)))
            std::abort();
    }
    // The webview's form: the same text as a parsed value.
    json::JsonReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
    json::Token first;
    tpx::JsonValue value;
    if (reader.next(first) && json::read_json_value(reader, first, value))
        (void)tpx::client_tpx_shared_from_json_value(value);
    return 0;
}
