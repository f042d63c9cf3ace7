#pragma once
// The one base64 codec of the program, the network layer and the plug-ins,
// header only, so plug-ins take it without linking kavo_utils.
//
// Two alphabets: the standard one ("A-Z a-z 0-9 + /": key files, data URIs,
// the fleet's texts) and the URL-safe one ("- _" for the last two). Text is
// always written padded with "=" to a multiple of 4 characters. When read,
// padding is optional (Base64Padding::optional) or the text must be whole
// groups of 4 (Base64Padding::required); either way padding present must
// close the text, and a character outside the alphabet, text after the
// padding, a lone final character or non-zero fill bits in the final group
// are refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo_base64 {

enum class Alphabet { standard, url };
enum class Padding { optional, required };

namespace detail {

inline constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> decode_table(const char* alphabet) {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table)
        v = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<std::uint8_t>(alphabet[i])] = i;
    return table;
}
inline constexpr std::array<std::uint8_t, 256> kStandardDecode = decode_table(kStandard);
inline constexpr std::array<std::uint8_t, 256> kUrlDecode = decode_table(kUrl);

// The length of text without its padding, or -1 when no base64 text has
// this shape: padding (at most two "=") must end text of whole groups, and
// a lone final character holds no byte.
inline long long unpadded_length(const char* text, std::size_t total, Padding padding) {
    if (padding == Padding::required && total % 4 != 0)
        return -1;
    std::size_t n = total;
    while (n > 0 && text[n - 1] == '=' && total - n < 2)
        --n;
    if ((n != total && total % 4 != 0) || n % 4 == 1)
        return -1;
    return static_cast<long long>(n);
}

inline std::size_t decoded_size(std::size_t unpadded) {
    return unpadded / 4 * 3 + (unpadded % 4 == 0 ? 0 : unpadded % 4 - 1);
}

// Decodes n characters (no padding) into out, decoded_size(n) bytes.
inline bool decode_into(const std::array<std::uint8_t, 256>& table, const char* text, std::size_t n,
                        std::uint8_t* out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint8_t a = table[s[i]], b = table[s[i + 1]], c = table[s[i + 2]], d = table[s[i + 3]];
        if ((a | b | c | d) & 0xC0)
            return false;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        *out++ = static_cast<std::uint8_t>(v >> 16);
        *out++ = static_cast<std::uint8_t>(v >> 8);
        *out++ = static_cast<std::uint8_t>(v);
    }
    const std::size_t rest = n - i;
    if (rest >= 2) {
        const std::uint8_t a = table[s[i]], b = table[s[i + 1]];
        const std::uint8_t c = rest == 3 ? table[s[i + 2]] : 0;
        if ((a | b | c) & 0xC0)
            return false;
        const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6);
        // Fill bits beyond the last whole byte must be zero in well-formed text.
        if ((rest == 2 && (v & 0xFFFF) != 0) || (rest == 3 && (v & 0xFF) != 0))
            return false;
        *out++ = static_cast<std::uint8_t>(v >> 16);
        if (rest == 3)
            *out++ = static_cast<std::uint8_t>(v >> 8);
    }
    return true;
}

} // namespace detail

// Groups of three bytes become four characters; a final one or two bytes are
// padded with "==" or "=".
inline std::string encode(const void* data, std::size_t size, Alphabet alphabet) {
    const char* table = alphabet == Alphabet::url ? detail::kUrl : detail::kStandard;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string text;
    if (size == 0)
        return text;
    text.resize((size + 2) / 3 * 4);
    char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        *out++ = table[(v >> 18) & 63];
        *out++ = table[(v >> 12) & 63];
        *out++ = table[(v >> 6) & 63];
        *out++ = table[v & 63];
    }
    const std::size_t rest = size - i;
    if (rest > 0) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0u);
        *out++ = table[(v >> 18) & 63];
        *out++ = table[(v >> 12) & 63];
        *out++ = rest == 2 ? table[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    return text;
}

// The decoded size of text (-1 when no base64 text has its length).
inline long long decoded_size(const char* text, std::size_t size, Padding padding) {
    const long long n = detail::unpadded_length(text, size, padding);
    return n < 0 ? -1 : static_cast<long long>(detail::decoded_size(static_cast<std::size_t>(n)));
}

// Writes exactly decoded_size(text, size, padding) bytes to out; false for
// text refused as the top of this file says.
inline bool decode_into(const char* text, std::size_t size, Alphabet alphabet, Padding padding, std::uint8_t* out) {
    const long long n = detail::unpadded_length(text, size, padding);
    return n >= 0 && detail::decode_into(alphabet == Alphabet::url ? detail::kUrlDecode : detail::kStandardDecode,
                                         text, static_cast<std::size_t>(n), out);
}

inline std::optional<std::vector<std::uint8_t>> decode(std::string_view text, Alphabet alphabet, Padding padding) {
    const long long size = decoded_size(text.data(), text.size(), padding);
    if (size < 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!decode_into(text.data(), text.size(), alphabet, padding, bytes.data()))
        return std::nullopt;
    return bytes;
}

} // namespace kavo_base64
