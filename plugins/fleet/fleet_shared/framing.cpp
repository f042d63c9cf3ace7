/*
 * Turns a failed message read into one log line, testing the two framing failures first, which
 * leaves std::get the decode error as the only alternative.
 */
#include "fleet_shared/framing.h"

namespace fleet_shared {

std::string to_text(const MessageReadError& error) {
    if (const auto* big = std::get_if<MessageTooLarge>(&error))
        return "Message size " + std::to_string(big->size) + " exceeds max " + std::to_string(big->max);
    if (const auto* io = std::get_if<MessageIoError>(&error))
        return "I/O error: " + io->text;
    return "CBOR decode error: " + cbor::debug_text(std::get<cbor::DecodeError>(error));
}

} // namespace fleet_shared
