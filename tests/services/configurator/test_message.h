#pragma once
// A stand-in message for framing tests: the payload's first byte is a type tag
// (0xFF is rejected by the decoder), and the decoder reads only the length
// that the second byte announces, ignoring whatever follows.

#include <span>
#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo::configurator::testing {

struct TestMessage {
    u8 type = 0;
    std::string text;
    bool operator==(const TestMessage&) const = default;
};

inline bool decode_test_message(std::span<const u8> payload, TestMessage* out, std::string* error) {
    if (payload.size() < 2) {
        *error = "payload too short";
        return false;
    }
    if (payload[0] == 0xFF) {
        *error = "unknown message type 255";
        return false;
    }
    const std::size_t len = payload[1];
    if (payload.size() < 2 + len) {
        *error = "text runs past the payload";
        return false;
    }
    out->type = payload[0];
    out->text.assign(reinterpret_cast<const char*>(payload.data() + 2), len);
    return true;
}

inline bool encode_test_message(const TestMessage& m, std::vector<u8>* out, std::string* error) {
    if (m.text.size() > 255) {
        *error = "text too long";
        return false;
    }
    out->push_back(m.type);
    out->push_back(static_cast<u8>(m.text.size()));
    out->insert(out->end(), m.text.begin(), m.text.end());
    return true;
}

} // namespace Kavo::configurator::testing
