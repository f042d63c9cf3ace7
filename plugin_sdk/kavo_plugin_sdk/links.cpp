/*
 * Converts between the host's raw link data and checked values: error codes to fixed texts, status
 * records to addresses, uuids to text and back. decode_link_p2p_status cuts text fields out of a
 * record and hands them to parse_link_socket_address, while parse_uuid_text leaves the digits of
 * each group to parse_hex. run_link_scene_param fills the common part of a query record, calls the
 * host and reads the error code back from the same record. No function keeps state between calls.
 */
#include "kavo_plugin_sdk/links.h"

#include <arpa/inet.h>

#include <cstring>

namespace kavo_sdk {
namespace {

struct LinkErrorEntry {
    const char* name;
    const char* text;
};
// Indexed by the error code itself, so an entry's position is its code: code 5 gives the port
// number text. Inserting in the middle would shift the codes after it.
constexpr LinkErrorEntry kLinkErrors[] = {
    {"KavoLinkErrorOk", "Success"},
    {"KavoLinkErrorUnknown", "Unknown error occurred"},
    {"KavoLinkErrorInvalidEntityId", "The provided Remote Zirodava entity ID is invalid"},
    {"KavoLinkErrorInvalidLinkIndex", "Invalid link index"},
    {"KavoLinkErrorNoLinksConfigured", "No links have been configured. Please add a link"},
    {"KavoLinkErrorPortOutOfRange", "The provided port number is out of range"},
    {"KavoLinkErrorInvalidIpAddress", "The provided IP is invalid"},
    {"KavoLinkErrorInsufficientBufferSize", "Insufficient buffer size"},
    {"KavoLinkErrorArgumentIsNull", "One of the arguments is null"},
    {"KavoLinkErrorInvalidLinkMode", "Invalid link mode"},
    {"KavoLinkErrorInvalidPublicKeyIndex", "Invalid public key index"},
    {"KavoLinkErrorInvalidPublicKey", "Invalid public key"},
    {"KavoLinkErrorInvalidType", "Invalid type"},
    {"KavoLinkErrorInvalidLinkUuid", "Invalid link UUID"},
    {"KavoLinkErrorNoTrafficOnLink", "No traffic on link"},
};
constexpr int32_t kLinkErrorCount = static_cast<int32_t>(sizeof(kLinkErrors) / sizeof(kLinkErrors[0]));

// The NUL-terminated text of a 64-byte field (all 64 bytes when no NUL).
std::string field_text(const uint8_t* field) {
    size_t n = 0;
    // The length test comes first, so a full field is never read past its 64 bytes.
    while (n < 64 && field[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(field), n);
}

// Hexadecimal digits with an optional leading '+', as an unsigned value of bits width.
bool parse_hex(const std::string& text, unsigned bits, uint64_t* out, std::string* error) {
    size_t i = 0;
    if (!text.empty() && text[0] == '+') {
        i = 1;
    }
    if (text.empty()) {
        *error = "cannot parse integer from empty string";
        return false;
    }
    // A lone "+" has no digits and is refused.
    if (i == text.size()) {
        *error = "invalid digit found in string";
        return false;
    }
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        uint64_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint64_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint64_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint64_t>(c - 'A' + 10);
        } else {
            *error = "invalid digit found in string";
            return false;
        }
        // 64 bits is a case of its own because shifting a 64-bit value by 64 is undefined; 16 bits
        // gives 65535.
        const uint64_t limit = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
        // Tested before multiplying, so the next line cannot exceed the limit or wrap. With 16
        // bits and digit 15, value 4095 passes and becomes 65535, while 4096 is refused.
        if (value > (limit - digit) / 16) {
            *error = "number too large to fit in target type";
            return false;
        }
        value = value * 16 + digit;
    }
    *out = value;
    return true;
}

} // namespace

const char* LinkError::text() const {
    return code >= 0 && code < kLinkErrorCount ? kLinkErrors[code].text : "Unknown error occurred";
}

const char* LinkError::name() const {
    return code >= 0 && code < kLinkErrorCount ? kLinkErrors[code].name : "KavoLinkErrorMaxEnum";
}

std::optional<LinkSocketAddress> parse_link_socket_address(const std::string& text) {
    // The last colon separates the port, since an IPv6 host has colons of its own.
    const size_t colon = text.rfind(':');
    // At least one and at most five port digits; five keep port at 99999 or less, so the sum below
    // cannot overflow before the range check.
    if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon - 1 > 5) {
        return std::nullopt;
    }
    uint32_t port = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    if (port > 65535) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    // Large enough for the 16 bytes of an IPv6 address. Only the verdict of inet_pton counts; the
    // binary form is dropped and the text is returned.
    unsigned char scratch[16];
    // Brackets decide the family: with them the inside must be IPv6, without them the host must be
    // IPv4, so bare IPv6 text is refused.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
        if (inet_pton(AF_INET6, host.c_str(), scratch) != 1) {
            return std::nullopt;
        }
    } else if (inet_pton(AF_INET, host.c_str(), scratch) != 1) {
        return std::nullopt;
    }
    return LinkSocketAddress{host, static_cast<uint16_t>(port)};
}

std::optional<LinkP2pStatus> decode_link_p2p_status(const uint8_t* record) {
    uint32_t kind = 0;
    // Copied bytewise, as record need not be aligned for a uint32_t.
    std::memcpy(&kind, record, 4);
    LinkP2pStatus status;
    if (kind > 5) {
        return status;
    }
    status.kind = static_cast<LinkP2pStatus::Kind>(kind);
    if (kind == 1) {
        // Kind 1 has its server text at offset 68, where kinds 3 to 5 have the remote address.
        // That field ends at 68 + 64 = 132, the end of the record.
        status.stunServer = field_text(record + 68);
    } else if (kind >= 3) {
        auto local = parse_link_socket_address(field_text(record + 4));
        auto remote = parse_link_socket_address(field_text(record + 68));
        if (!local || !remote) {
            return std::nullopt;
        }
        status.local = *local;
        status.remote = *remote;
    }
    return status;
}

std::string uuid_to_text(const Uuid& uuid) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        text.push_back(kDigits[uuid[i] >> 4]);
        text.push_back(kDigits[uuid[i] & 15]);
        // Dashes follow the 4th, 6th, 8th and 10th byte, which gives the 8-4-4-4-12 digits.
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            text.push_back('-');
        }
    }
    return text;
}

std::optional<Uuid> parse_uuid_text(const std::string& text, std::string* error) {
    std::string reason;
    // Without a caller's string the reason goes to a local one, so the code below can write it
    // unconditionally.
    if (error == nullptr) {
        error = &reason;
    }
    // The size is tested first, which keeps the fixed dash positions in range.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        *error = "Invalid Uuid Format!";
        return std::nullopt;
    }
    const std::string groups[5] = {text.substr(0, 8), text.substr(9, 4), text.substr(14, 4), text.substr(19, 4),
                                   text.substr(24)};
    const unsigned widths[5] = {64, 16, 16, 16, 64};
    uint64_t values[5] = {};
    for (int g = 0; g < 5; ++g) {
        if (!parse_hex(groups[g], widths[g], &values[g], error)) {
            return std::nullopt;
        }
    }
    Uuid uuid{};
    const int bytes[5] = {4, 2, 2, 2, 6};
    size_t at = 0;
    for (int g = 0; g < 5; ++g) {
        // Highest byte first, the order uuid_to_text prints: group "1a2b" is stored as 0x1a, then
        // 0x2b.
        for (int b = bytes[g] - 1; b >= 0; --b) {
            uuid[at++] = static_cast<uint8_t>(values[g] >> (8 * b));
        }
    }
    return uuid;
}

// The record must reach at least 4 bytes past errorAt, and errorAt must lie beyond the 24 bytes
// filled here, or the preset would overwrite them.
int32_t run_link_scene_param(SceneParamFn fn, uint8_t* record, uint32_t id, const char* entity, size_t errorAt) {
    std::memcpy(record, &id, sizeof(id));
    std::memset(record + 4, 0, 12); // padding and the next pointer: one record
    // Stores the pointer, not the characters, so the entity text must stay alive until fn returns.
    std::memcpy(record + 16, &entity, sizeof(entity));
    // Set before the call, so a host that refuses without writing a code still yields a defined
    // error.
    const int32_t preset = KavoLinkErrorUnknown;
    std::memcpy(record + errorAt, &preset, sizeof(preset));
    if (fn(reinterpret_cast<KavoSceneParam_s*>(record)) == 0) {
        return 0;
    }
    int32_t code = 0;
    std::memcpy(&code, record + errorAt, sizeof(code));
    return code != 0 ? code : KavoLinkErrorUnknown; // a refusal is never reported as success
}

} // namespace kavo_sdk
