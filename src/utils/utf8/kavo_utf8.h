#pragma once
// The UTF-8 encoder, the one decoder, the one check of UTF-8 text and the
// one lossy reading of bytes as text, shared by the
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

// One character decoded: its code point and length when well-formed (the
// shortest form of a code point up to U+10FFFF that is not a surrogate,
// U+D800..U+DFFF); else U+FFFD and the length of the maximal subpart, the
// longest start of a well-formed sequence there (at least 1: a bad lead
// byte alone), which is what one U+FFFD replaces.
struct Decoded {
    std::uint32_t codepoint = 0;
    std::size_t length = 0;
    bool valid = false;
};

inline constexpr std::uint32_t kReplacement = 0xFFFD;

// The character that starts at `s`, of which `left` bytes may be read (at
// least 1); a character cut off by the end is malformed.
inline Decoded decode(const unsigned char* s, std::size_t left) {
    const unsigned char c = s[0];
    if (c < 0x80)
        return {c, 1, true};
    std::size_t len;
    std::uint32_t value;
    // Bounds of the second byte: they exclude the overlong forms, the
    // surrogates and the values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        value = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        value = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t k = 1; k < len; ++k) {
        if (k >= left)
            return {kReplacement, k, false};
        const unsigned char b = s[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return {kReplacement, k, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, len, true};
}

// The length in bytes (1 to 4) of the well-formed UTF-8 character that
// starts at `s`, of which `left` bytes may be read (at least 1), or 0 when
// none starts there (see decode).
inline std::size_t char_length(const unsigned char* s, std::size_t left) {
    const Decoded d = decode(s, left);
    return d.valid ? d.length : 0;
}

// The one lossy reading of bytes as text: well-formed characters kept, each
// maximal ill-formed subpart replaced by one U+FFFD (the Unicode policy; the
// result is always well-formed).
inline std::string lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i++]);
            continue;
        }
        const Decoded d = decode(s + i, text.size() - i);
        if (d.valid)
            out.append(text.data() + i, d.length);
        else
            append(out, kReplacement);
        i += d.length;
    }
    return out;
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
