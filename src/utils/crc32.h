#pragma once
// CRC-32 (ISO-HDLC / IEEE 802.3, reflected polynomial 0xEDB88320, as in zlib
// and PNG). Com channels and plug-in names are addressed by the CRC-32 of their
// identifier string, so the value is part of the wire format.

#include <string_view>

#include "utils/types.h"

namespace Kavo {

// Continues crc over size bytes; start from 0 for a fresh checksum.
u32 crc32_update(u32 crc, const void* bytes, u64 size);

inline u32 crc32_of(std::string_view text) {
    return crc32_update(0, text.data(), text.size());
}

// Compile-time form for constant channel identifiers; same result as crc32_of.
constexpr u32 crc32_constexpr(std::string_view text) {
    u32 crc = 0xFFFFFFFFu;
    for (char c : text) {
        crc ^= static_cast<u8>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

} // namespace Kavo

using Kavo::crc32_update;
