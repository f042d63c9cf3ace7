// Any datagram as a negotiation message, a hole-punch packet and a STUN
// response: an error or a message that encodes again, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "net/p2p/messages.h"
#include "net/p2p/stun_message.h"

using namespace net::link::p2p;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto message = decode_p2p_message(bytes)) {
        // What was read writes and reads back to the same message.
        const auto encoded = encode_p2p_message(*message);
        auto again = decode_p2p_message(std::span<const std::uint8_t>(encoded.data(), encoded.size() - 1));
        if (!again || !(*again == *message)) {
            std::abort();
        }
    }
    (void)decode_hole_punch_packet(bytes);
    // The seed corpus's STUN responses use this transaction id.
    const TransactionId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    (void)parse_stun_response(bytes, id);
    return 0;
}
