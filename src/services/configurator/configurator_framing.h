#pragma once
// Framing of configurator connections: a byte stream of frames, each a 4-byte
// big-endian payload length N followed by N payload bytes holding one message
// in the configurator's compact binary encoding. Message types and their
// encoding belong to the configurator service; here a message is opaque.
//
// The receiving side keeps a buffer of everything received and not yet
// consumed and calls take_message after every read. A payload longer than the
// receiver's limit is an error, so a peer cannot make us buffer without bound.

#include <cstddef>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "utils/types.h"

namespace Kavo::configurator {

// Wire layout of a frame header.
constexpr std::size_t kFrameHeaderSize = 4;
// Default largest payload accepted from a peer (a whole project with its
// scenes fits many times over).
constexpr u32 kDefaultMaxPayload = 64u * 1024u * 1024u;

struct FrameError {
    enum class Kind : i32 {
        tooLarge = 0, // the header announces more than the receiver's limit
        decode = 1,   // the message decoder rejected the payload
    };
    Kind kind = Kind::decode;
    std::string message;
};

// --- Frame level (no knowledge of messages) ---

struct FramePeek {
    enum class Status : i32 { incomplete = 0, complete = 1, tooLarge = 2 };
    Status status = Status::incomplete;
    u32 payloadSize = 0; // N from the header once at least 4 bytes are there
};

// Looks at the start of the buffer. A buffer of 4 bytes or fewer is always
// incomplete, so a frame with an empty payload is only taken once at least one
// more byte has arrived behind it.
FramePeek peek_frame(std::span<const u8> buffer, u32 maxPayload = kDefaultMaxPayload);

// Removes the first frame (header and payloadSize bytes); the rest moves to
// the start of the buffer.
void consume_frame(std::vector<u8>& buffer, u32 payloadSize);

// Header and payload as one contiguous frame. Payloads of 2^32 bytes or more
// cannot be framed and give false.
bool encode_frame(std::span<const u8> payload, std::vector<u8>* out);

// Result of take_message: nothing yet, one message, or an error.
template <typename Message> using TakeResult = std::variant<std::monostate, Message, FrameError>;

// Takes one message from the front of the receive buffer.
// decode: bool(std::span<const u8> payload, Message* out, std::string* error).
// Payload bytes the decoder did not need are discarded with the frame. On any
// error the buffer is left exactly as it was; the caller decides what to do
// with the connection.
template <typename Message, typename Decode>
TakeResult<Message> take_message(std::vector<u8>& buffer, Decode&& decode,
                                 u32 maxPayload = kDefaultMaxPayload) {
    const FramePeek peek = peek_frame(buffer, maxPayload);
    switch (peek.status) {
    case FramePeek::Status::incomplete:
        return std::monostate{};
    case FramePeek::Status::tooLarge:
        return FrameError{FrameError::Kind::tooLarge, "frame of " + std::to_string(peek.payloadSize) +
                                                          " bytes exceeds the limit of " +
                                                          std::to_string(maxPayload)};
    case FramePeek::Status::complete:
        break;
    }
    Message message{};
    std::string error;
    if (!decode(std::span<const u8>(buffer.data() + kFrameHeaderSize, peek.payloadSize), &message, &error)) {
        return FrameError{FrameError::Kind::decode, std::move(error)};
    }
    consume_frame(buffer, peek.payloadSize);
    return message;
}

// Sends one message: encodes it, then writes the 4-byte length and the bytes,
// each with a write-all operation on the stream. The first error is returned
// and nothing more is written.
// encode: bool(const Message&, std::vector<u8>* out, std::string* error); an
// encoding error is returned as std::errc::invalid_argument (nothing written).
// writeAll: std::error_code(std::span<const u8> bytes).
template <typename Message, typename Encode, typename WriteAll>
std::error_code send_message(const Message& message, Encode&& encode, WriteAll&& writeAll) {
    std::vector<u8> payload;
    std::string error;
    if (!encode(message, &payload, &error)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (payload.size() > 0xFFFFFFFFu) {
        return std::make_error_code(std::errc::message_size);
    }
    const u32 n = static_cast<u32>(payload.size());
    const u8 header[kFrameHeaderSize] = {static_cast<u8>(n >> 24), static_cast<u8>(n >> 16),
                                         static_cast<u8>(n >> 8), static_cast<u8>(n)};
    if (std::error_code ec = writeAll(std::span<const u8>(header, kFrameHeaderSize))) {
        return ec;
    }
    return writeAll(std::span<const u8>(payload.data(), payload.size()));
}

// A would-block result of a non-blocking read or write counts as success with
// nothing done; every other error passes through unchanged.
std::error_code filter_would_block(std::error_code ec);

} // namespace Kavo::configurator
