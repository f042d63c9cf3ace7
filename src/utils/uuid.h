#pragma once
// Kavo::Uuid: the 16-byte identifier of entities, captures, streams, links and
// plug-ins. All zero is nil ("none"). Text form: 36 characters, lower-case
// hex in groups 8-4-4-4-12, two digits per byte in byte order.

#include <cstring>
#include <functional>
#include <string>

#include "utils/types.h"

namespace Kavo {

struct Uuid {
    u8 bytes[16] = {};

    bool isNil() const {
        for (u8 b : bytes) {
            if (b != 0) {
                return false;
            }
        }
        return true;
    }
    // The 16 bytes as two little-endian words: bytes 0-7 and 8-15.
    u64 low() const {
        u64 v = 0;
        std::memcpy(&v, bytes, 8);
        return v;
    }
    u64 high() const {
        u64 v = 0;
        std::memcpy(&v, bytes + 8, 8);
        return v;
    }
    static Uuid fromWords(u64 low, u64 high) {
        Uuid u;
        std::memcpy(u.bytes, &low, 8);
        std::memcpy(u.bytes + 8, &high, 8);
        return u;
    }
    static Uuid nil() { return Uuid{}; }

    friend bool operator==(const Uuid& a, const Uuid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
    friend bool operator!=(const Uuid& a, const Uuid& b) { return !(a == b); }
    // Byte order, for sorted containers.
    friend bool operator<(const Uuid& a, const Uuid& b) { return std::memcmp(a.bytes, b.bytes, 16) < 0; }
};
static_assert(sizeof(Uuid) == 16);

// 128 random bits from the calling thread's generator with the high nibble of
// byte 6 set to 4 (version 4); the variant bits stay random.
Uuid generate_uuid();

// Dashes are skipped wherever they stand; every other character must be a hex
// digit (either case) and exactly 32 digits must be present. The output (may
// be null) is written only on success.
bool parse_uuid(const char* text, Uuid* out);
inline bool is_valid_uuid(const char* text) {
    return parse_uuid(text, nullptr);
}
inline bool is_valid_uuid_text(const char* text) {
    return parse_uuid(text, nullptr);
}

std::string uuid_to_string(const Uuid& uuid);
// Writes the 36 characters and a terminator; buffer must hold 37 bytes.
void uuid_to_chars(const Uuid& uuid, char buffer[37]);

} // namespace Kavo

template <> struct std::hash<Kavo::Uuid> {
    std::size_t operator()(const Kavo::Uuid& u) const noexcept {
        return static_cast<std::size_t>(u.low() ^ (u.high() * 0x9E3779B97F4A7C15ull));
    }
};
