/*
 * Makes random identifiers and converts them between bytes and text. Both directions put a byte's
 * high nibble first.
 */
#include "utils/uuid.h"

#include "utils/chrono.h"
#include "utils/hex_utils.h"

namespace Kavo {

Uuid generate_uuid() {
    const u64 first = rand_u64();
    const u64 second = rand_u64();
    Uuid u = Uuid::fromWords(first, second);
    // The mask keeps the low nibble and the OR sets the version: 0xB7 becomes 0x07, then 0x47.
    u.bytes[6] = static_cast<u8>((u.bytes[6] & 0x0F) | 0x40);
    return u;
}

bool parse_uuid(const char* text, Uuid* out) {
    if (!text || !*text) {
        return false;
    }
    // Digits collect here first, so a bad character halfway through leaves the caller's value as
    // it was.
    u8 bytes[16];
    int digits = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-') {
            continue;
        }
        // The count is tested before anything is stored: a 33rd digit would index bytes[16], one
        // past the end.
        if (digits == 32 || !is_hex_digit(*p)) {
            return false;
        }
        const u8 value = hex_digit_value(*p);
        if (digits % 2 == 0) {
            bytes[digits / 2] = static_cast<u8>(value << 4);
        } else {
            bytes[digits / 2] = static_cast<u8>(bytes[digits / 2] | value);
        }
        ++digits;
    }
    if (digits != 32) {
        return false;
    }
    if (out) {
        std::memcpy(out->bytes, bytes, 16);
    }
    return true;
}

void uuid_to_chars(const Uuid& uuid, char buffer[37]) {
    char* p = buffer;
    for (int i = 0; i < 16; ++i) {
        *p++ = hex_digit_char(uuid.bytes[i] >> 4);
        *p++ = hex_digit_char(uuid.bytes[i]);
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            *p++ = '-';
        }
    }
    *p = '\0';
}

std::string uuid_to_string(const Uuid& uuid) {
    char buffer[37];
    uuid_to_chars(uuid, buffer);
    return std::string(buffer, 36);
}

} // namespace Kavo
