#pragma once
// The UTF-8 encoder and the one check of UTF-8 text, shared by the
// program's utilities, the network layer, the crash handler and the
// plug-ins' codecs, header only, so plug-ins take it without linking
// kavo_utils.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kavo_utf8 {

// Appends the code point's UTF-8 bytes (1 to 4; the caller passes a
// code point below 0x110000).
inline void append(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The length in bytes (1 to 4) of the well-formed UTF-8 character that
// starts at `s`, of which `left` bytes may be read (at least 1), or 0 when
// none starts there. Well-formed: the shortest form of a code point up to
// U+10FFFF that is not a surrogate (U+D800..U+DFFF); a character cut off by
// the end is malformed.
inline std::size_t char_length(const unsigned char* s, std::size_t left) {
    const unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    std::size_t len;
    // Bounds of the second byte: they exclude the overlong forms, the
    // surrogates and the values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (left < len || s[1] < lo || s[1] > hi)
        return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (s[k] < 0x80 || s[k] > 0xBF)
            return 0;
    return len;
}

// The offset of the first byte that does not start a well-formed character
// (see char_length), or `size` when all of it is well-formed.
inline std::size_t error_offset(const void* data, std::size_t size) {
    const auto* s = static_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time.
        if (i + 8 <= size) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t len = char_length(s + i, size - i);
        if (len == 0)
            return i;
        i += len;
    }
    return size;
}

inline bool valid(const void* data, std::size_t size) {
    return error_offset(data, size) == size;
}
inline bool valid(std::string_view text) {
    return valid(text.data(), text.size());
}

} // namespace kavo_utf8
