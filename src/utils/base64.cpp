#include "utils/base64.h"

#include <array>

namespace Kavo {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr u8 kInvalid = 0xFF;

constexpr std::array<u8, 256> make_decode_table(const char* alphabet) {
    std::array<u8, 256> table{};
    for (auto& v : table) {
        v = kInvalid;
    }
    for (u8 i = 0; i < 64; ++i) {
        table[static_cast<u8>(alphabet[i])] = i;
    }
    return table;
}
constexpr std::array<u8, 256> kDecode = make_decode_table(kAlphabet);
constexpr std::array<u8, 256> kStandardDecode = make_decode_table(kStandardAlphabet);

// The length of text without its padding, or -1 when no base64 text has
// this shape: padding (at most two "=") must end text of whole groups, and
// a lone final character holds no byte.
i64 unpadded_length(const char* text, size_t total) {
    size_t n = total;
    while (n > 0 && text[n - 1] == '=' && total - n < 2) {
        --n;
    }
    if ((n != total && total % 4 != 0) || n % 4 == 1) {
        return -1;
    }
    return static_cast<i64>(n);
}

size_t decoded_size(size_t unpadded) {
    return unpadded / 4 * 3 + (unpadded % 4 == 0 ? 0 : unpadded % 4 - 1);
}

// Decodes n characters (no padding) into out, decoded_size(n) bytes.
bool decode_into(const std::array<u8, 256>& table, const char* text, size_t n, u8* out) {
    const auto* s = reinterpret_cast<const u8*>(text);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const u8 a = table[s[i]], b = table[s[i + 1]], c = table[s[i + 2]], d = table[s[i + 3]];
        if ((a | b | c | d) & 0xC0) {
            return false;
        }
        const u32 v = (u32(a) << 18) | (u32(b) << 12) | (u32(c) << 6) | d;
        *out++ = static_cast<u8>(v >> 16);
        *out++ = static_cast<u8>(v >> 8);
        *out++ = static_cast<u8>(v);
    }
    const size_t rest = n - i;
    if (rest >= 2) {
        const u8 a = table[s[i]], b = table[s[i + 1]];
        const u8 c = rest == 3 ? table[s[i + 2]] : 0;
        if ((a | b | c) & 0xC0) {
            return false;
        }
        const u32 v = (u32(a) << 18) | (u32(b) << 12) | (u32(c) << 6);
        // Fill bits beyond the last whole byte must be zero in well-formed text.
        if ((rest == 2 && (v & 0xFFFF) != 0) || (rest == 3 && (v & 0xFF) != 0)) {
            return false;
        }
        *out++ = static_cast<u8>(v >> 16);
        if (rest == 3) {
            *out++ = static_cast<u8>(v >> 8);
        }
    }
    return true;
}
} // namespace

std::string base64_encode(Slice<const u8> bytes) {
    std::string text;
    if (!bytes.data || bytes.count <= 0) {
        return text;
    }
    const std::size_t n = static_cast<std::size_t>(bytes.count);
    text.resize((n + 2) / 3 * 4);
    char* out = text.data();
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const u32 v = (u32(bytes.data[i]) << 16) | (u32(bytes.data[i + 1]) << 8) | bytes.data[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    const std::size_t rest = n - i;
    if (rest > 0) {
        const u32 v = (u32(bytes.data[i]) << 16) | (rest == 2 ? u32(bytes.data[i + 1]) << 8 : 0u);
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    return text;
}

Option<std::vector<u8>> base64_decode(Slice<const char> text) {
    if (text.count < 0 || (text.count > 0 && !text.data)) {
        return {};
    }
    const i64 n = unpadded_length(text.data, static_cast<size_t>(text.count));
    if (n < 0) {
        return {};
    }
    std::vector<u8> bytes(decoded_size(static_cast<size_t>(n)));
    if (!decode_into(kDecode, text.data, static_cast<size_t>(n), bytes.data())) {
        return {};
    }
    return Option<std::vector<u8>>(std::move(bytes));
}

i64 base64_standard_size(const char* text, size_t size) {
    const i64 n = unpadded_length(text, size);
    return n < 0 ? -1 : static_cast<i64>(decoded_size(static_cast<size_t>(n)));
}

bool base64_standard_decode(const char* text, size_t size, u8* out) {
    const i64 n = unpadded_length(text, size);
    return n >= 0 && decode_into(kStandardDecode, text, static_cast<size_t>(n), out);
}

} // namespace Kavo
