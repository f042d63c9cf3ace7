#include "utils/hex_utils.h"

#include <cstring>

#include "utils/checked_cast.h"

namespace Kavo {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

u8 hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<u8>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<u8>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<u8>(c - 'A' + 10);
    }
    return 0;
}

char hex_digit_char(u32 value) {
    return "0123456789abcdef"[value & 0xF];
}

u8 hex_pair_to_byte(char high, char low) {
    return static_cast<u8>(KAVO_CAST(u8, hex_digit_value(high) * 16) | hex_digit_value(low));
}

namespace {
bool hex_to_bits(const char* text, int max_digits, u64* out) {
    if (!text) {
        return false;
    }
    if (text[0] == '0' && text[1] == 'x') {
        text += 2;
    }
    u64 value = 0;
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-' || *p == ' ') {
            continue;
        }
        if (!is_hex_digit(*p) || digits == max_digits) {
            return false;
        }
        value = (value << 4) | hex_digit_value(*p);
        ++digits;
    }
    if (out) {
        *out = value;
    }
    return true;
}
} // namespace

bool hex_to_u32(const char* text, u32* out) {
    u64 value = 0;
    if (!hex_to_bits(text, 8, &value)) {
        return false;
    }
    if (out) {
        *out = static_cast<u32>(value);
    }
    return true;
}

bool hex_to_u64(const char* text, u64* out) {
    return hex_to_bits(text, 16, out);
}

bool hex_to_r32(const char* text, r32* out) {
    u32 bits = 0;
    if (!hex_to_u32(text, &bits)) {
        return false;
    }
    if (out) {
        std::memcpy(out, &bits, sizeof(bits));
    }
    return true;
}

std::string hex_encode(const u8* bytes, i32 count) {
    std::string text;
    if (!bytes || count <= 0) {
        return text;
    }
    text.resize(static_cast<std::size_t>(count) * 2);
    for (i32 i = 0; i < count; ++i) {
        text[static_cast<std::size_t>(i) * 2] = hex_digit_char(bytes[i] >> 4);
        text[static_cast<std::size_t>(i) * 2 + 1] = hex_digit_char(bytes[i]);
    }
    return text;
}

bool hex_decode(const char* text, i32 length, std::string* out) {
    if (!text || length < 0 || length % 2 != 0) {
        return false;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(length / 2));
    for (i32 i = 0; i < length; i += 2) {
        if (!is_hex_digit(text[i]) || !is_hex_digit(text[i + 1])) {
            return false;
        }
        bytes[static_cast<std::size_t>(i / 2)] = static_cast<char>(hex_pair_to_byte(text[i], text[i + 1]));
    }
    if (out) {
        *out = std::move(bytes);
    }
    return true;
}

} // namespace Kavo
