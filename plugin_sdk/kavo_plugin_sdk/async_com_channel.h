#pragma once
// Com channel messages from any thread, at any time after registration,
// through the global function table: each thread has its own pending send
// batch (sent on flush) and its own receive queue on the host side, so a
// thread must list in one wait every channel it wants to hear from. A name
// "<uuid text>:<id>" addresses one entity's links, a bare id every link.
// Without a table or function: sends do nothing, receives give Unavailable.
//
// A received message says where it came from as the host tells it: the
// link's established peer, an encrypted link, or neither (any sender of a
// plain link); a host without com_channel_wait_message_origin cannot tell.
// Code that acts on a message (control, settings) takes only trusted() ones.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kavo_sdk {

enum class ComChannelError : int32_t { Timeout = -1, BufferTooSmall = -2, Unavailable = -3, SizeMismatch = -4 };

// Queues an 8-byte value on the calling thread's batch.
void com_channel_send(const std::string& name, uint64_t value);
// Queues a message of any length (1 to INT32_MAX bytes; empty ones are not sent).
void com_channel_send_bytes(const std::string& name, const std::vector<uint8_t>& bytes);
void com_channel_flush();
// Waits up to `timeout` for an 8-byte message on `name`; the value read little-endian.
std::variant<uint64_t, ComChannelError> com_channel_receive(const std::string& name, std::chrono::nanoseconds timeout);

// Where a message came from: KavoComChannelFromPeer / KavoComChannelEncrypted
// bits, nothing from a host that cannot tell; the sender's address:port ("" unknown).
struct ComChannelOrigin {
    std::optional<uint32_t> flags;
    std::string sender;
    // From the link's peer or an encrypted link, as the host says.
    bool trusted() const { return flags.has_value() && *flags != 0; }
};

// Waits up to `timeout` for an 8-byte message on `name`, and where it came from.
struct ComChannelValue {
    uint64_t value = 0; // read little-endian
    ComChannelOrigin origin;
};
std::variant<ComChannelValue, ComChannelError>
com_channel_receive_with_origin(const std::string& name, std::chrono::nanoseconds timeout);

struct ComChannelMessage {
    size_t index = 0; // of the channel in the list
    size_t size = 0;  // bytes copied to the start of the buffer
    ComChannelOrigin origin;
};
std::variant<ComChannelMessage, ComChannelError> com_channel_receive_var_size(const std::vector<std::string>& names,
                                                                              std::vector<uint8_t>& buffer,
                                                                              std::chrono::nanoseconds timeout);

} // namespace kavo_sdk
