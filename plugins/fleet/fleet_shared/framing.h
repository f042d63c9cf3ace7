#pragma once
// Frames on the fleet server's TLS stream, the same both ways:
//
//   offset 0  u64 little-endian  payload length
//   offset 8  payload            exactly one CBOR item (bytes after it ignored)
//
// A receiver takes lengths up to and including MAX_MESSAGE_SIZE; a sender
// sets no limit. No magic, version or checksum.

#include "cbor/cbor_error.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>

namespace fleet_shared {

inline constexpr std::uint64_t MAX_MESSAGE_SIZE = 52'428'800; // 50 MiB
inline constexpr std::size_t kFrameHeaderSize = 8;

inline std::uint64_t frame_length(const std::array<std::uint8_t, kFrameHeaderSize>& header) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | header[static_cast<std::size_t>(i)];
    return v;
}

inline std::array<std::uint8_t, kFrameHeaderSize> frame_header(std::uint64_t length) {
    std::array<std::uint8_t, kFrameHeaderSize> out{};
    for (std::size_t i = 0; i < kFrameHeaderSize; ++i)
        out[i] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

// Why reading a server message failed.
struct MessageTooLarge {
    std::uint64_t size = 0;
    std::uint64_t max = MAX_MESSAGE_SIZE;
};
struct MessageIoError {
    std::string text; // the stream's own error text
};
using MessageReadError = std::variant<cbor::DecodeError, MessageTooLarge, MessageIoError>;

// "Message size N exceeds max M", "I/O error: ...", or "CBOR decode error: "
// and the decoder's error in its debug form.
std::string to_text(const MessageReadError& error);

} // namespace fleet_shared
