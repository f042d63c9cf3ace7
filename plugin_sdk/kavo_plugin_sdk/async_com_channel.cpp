/*
 * Sends and receives messages on named channels by calling through the plugin's global function
 * table. Each call fetches the table again and checks the entry it needs before anything else, so
 * no state is kept here between calls. Names become null-terminated text first, timeouts become
 * whole milliseconds, and negative host results become ComChannelError values. The 8-byte calls
 * carry a uint64_t in little-endian order whatever the machine's byte order, and the receive that
 * also reports an origin is built on the variable-size one.
 */
#include "kavo_plugin_sdk/async_com_channel.h"

#include <climits>
#include <cstring>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"

namespace kavo_sdk {

namespace {

const KavoPluginGlobalFunctions_s* table() {
    return static_cast<const KavoPluginGlobalFunctions_s*>(global_functions());
}

// Ends the plugin through fatal when the name holds a null byte, since a C string would stop there
// and address a different channel. Callers check the table first, so a bad name goes unnoticed
// while the function is unavailable.
std::string checked_name(const std::string& name) {
    std::string out;
    if (!to_c_text(name, &out)) {
        fatal("Com channel name has an internal null byte");
    }
    return out;
}

int32_t timeout_ms(std::chrono::nanoseconds timeout) {
    // The cast drops fractions, so 1.9 ms waits 1 ms and anything below 1 ms becomes 0. Negative
    // timeouts also become 0, and very long ones stop at INT32_MAX instead of wrapping to a
    // negative number.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms < 0 ? 0 : ms);
}

ComChannelError error_of(int32_t result) {
    switch (result) {
    case -1: return ComChannelError::Timeout;
    case -2: return ComChannelError::BufferTooSmall;
    case -4: return ComChannelError::SizeMismatch;
    // Takes -3 as well as any code this switch does not know.
    default: return ComChannelError::Unavailable;
    }
}

} // namespace

void com_channel_send(const std::string& name, uint64_t value) {
    const auto* t = table();
    if (t == nullptr || t->com_channel_post_message == nullptr) {
        return;
    }
    const std::string cName = checked_name(name);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        // Lowest byte first: 0x0102 gives 02 01 followed by six zeros, which com_channel_receive
        // puts together the same way.
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
    t->com_channel_post_message(cName.c_str(), bytes, 8);
}

void com_channel_send_bytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto* t = table();
    // The length is passed as int32_t, so a larger size has to be refused before the cast below.
    if (t == nullptr || t->com_channel_post_message == nullptr || bytes.empty() || bytes.size() > INT32_MAX) {
        return;
    }
    const std::string cName = checked_name(name);
    t->com_channel_post_message(cName.c_str(), bytes.data(), static_cast<int32_t>(bytes.size()));
}

void com_channel_flush() {
    const auto* t = table();
    if (t != nullptr && t->com_channel_flush_messages != nullptr) {
        t->com_channel_flush_messages();
    }
}

std::variant<uint64_t, ComChannelError> com_channel_receive(const std::string& name, std::chrono::nanoseconds timeout) {
    const auto* t = table();
    if (t == nullptr || t->com_channel_wait_message == nullptr) {
        return ComChannelError::Unavailable;
    }
    const std::string cName = checked_name(name);
    // The request points into cName, which must therefore outlive the wait. Value initialization
    // zeroes the fields not set here.
    KavoPluginComChannelRequest_s request{};
    request.id = cName.c_str();
    request.expected_size = 8;
    uint8_t buffer[8] = {};
    const int32_t result = t->com_channel_wait_message(&request, 1, buffer, 8, timeout_ms(timeout));
    // A result of 0 or more is the index of the channel that answered. With one request only 0
    // makes sense, so anything higher ends in fatal.
    if (result > 0) {
        fatal("Internal error");
    }
    if (result < 0) {
        return error_of(result);
    }
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        // The cast comes before the shift because a byte promoted to int could not be shifted by
        // up to 56 bits.
        value |= static_cast<uint64_t>(buffer[i]) << (8 * i);
    }
    return value;
}

std::variant<ComChannelValue, ComChannelError>
com_channel_receive_with_origin(const std::string& name, std::chrono::nanoseconds timeout) {
    std::vector<uint8_t> buffer(8);
    const auto received = com_channel_receive_var_size({name}, buffer, timeout);
    if (const auto* error = std::get_if<ComChannelError>(&received)) {
        return *error;
    }
    const auto& message = std::get<ComChannelMessage>(received);
    // The buffer bounds the length from above only; a message of 3 bytes would arrive without an
    // error and is turned down here.
    if (message.size != 8) {
        return ComChannelError::SizeMismatch;
    }
    ComChannelValue value;
    for (int i = 0; i < 8; ++i) {
        value.value |= static_cast<uint64_t>(buffer[static_cast<size_t>(i)]) << (8 * i);
    }
    value.origin = message.origin;
    return value;
}

std::variant<ComChannelMessage, ComChannelError> com_channel_receive_var_size(const std::vector<std::string>& names,
                                                                              std::vector<uint8_t>& buffer,
                                                                              std::chrono::nanoseconds timeout) {
    const auto* t = table();
    if (t == nullptr ||
        (t->com_channel_wait_message_origin == nullptr && t->com_channel_wait_message_var == nullptr)) {
        return ComChannelError::Unavailable;
    }
    std::vector<std::string> cNames;
    std::vector<const char*> pointers;
    // The reserve is required, not just faster: a reallocation would move the strings, and short
    // ones keep their text inside the object, so pointers already collected would dangle.
    cNames.reserve(names.size());
    for (const std::string& n : names) {
        cNames.push_back(checked_name(n));
        pointers.push_back(cNames.back().c_str());
    }
    int32_t size = 0;
    const int32_t room = static_cast<int32_t>(std::min<size_t>(buffer.size(), INT32_MAX));
    // A host that cannot tell where a message came from leaves the origin empty.
    KavoComChannelOrigin_s origin{};
    // The origin call is preferred, and the plain variable-size call is the fallback. Both take
    // the same names, buffer and timeout, so one result check serves the two.
    const bool told = t->com_channel_wait_message_origin != nullptr;
    const int32_t result =
        told ? t->com_channel_wait_message_origin(pointers.data(), static_cast<int32_t>(pointers.size()),
                                                  buffer.data(), room, &size, &origin, timeout_ms(timeout))
             : t->com_channel_wait_message_var(pointers.data(), static_cast<int32_t>(pointers.size()),
                                               buffer.data(), room, &size, timeout_ms(timeout));
    if (result < 0) {
        return error_of(result);
    }
    ComChannelMessage message{static_cast<size_t>(result), static_cast<size_t>(size < 0 ? 0 : size), {}};
    if (told) {
        message.origin.flags = origin.flags;
        // strnlen stops at the end of the array, so a sender that fills it without a terminating
        // null is still read within bounds.
        message.origin.sender.assign(origin.sender, strnlen(origin.sender, sizeof(origin.sender)));
    }
    return message;
}

} // namespace kavo_sdk
