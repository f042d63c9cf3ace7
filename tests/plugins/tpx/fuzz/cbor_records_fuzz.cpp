// Fuzzes the control link's CBOR readers: any bytes give a record or an
// error, within the nesting budget; a record read back is written again
// and that form reads back too.
#include "cbor_decode.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto control = tpx::decode_control_message(bytes);
    if (auto* m = std::get_if<tpx::ControlMessage>(&control)) {
        if (!std::holds_alternative<tpx::ControlMessage>(tpx::decode_control_message(tpx::encode_control_message(*m))))
            std::abort();
    } else if (std::get<tpx::CborDecodeError>(control).display().empty()) {
        std::abort();
    }
    auto feedback = tpx::decode_feedback_message(bytes);
    if (auto* m = std::get_if<tpx::FeedbackMessage>(&feedback)) {
        if (!std::holds_alternative<tpx::FeedbackMessage>(tpx::decode_feedback_message(tpx::encode_feedback_message(*m))))
            std::abort();
    }
    auto shared = tpx::decode_client_tpx_shared(bytes);
    if (auto* m = std::get_if<tpx::ClientTpxShared>(&shared)) {
        if (!std::holds_alternative<tpx::ClientTpxShared>(tpx::decode_client_tpx_shared(tpx::encode_client_tpx_shared(*m))))
            std::abort();
    }
    return 0;
}
