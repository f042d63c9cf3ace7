#include "utils/base64.h"

#include <array>

namespace Kavo {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr u8 kInvalid = 0xFF;

constexpr std::array<u8, 256> make_decode_table() {
    std::array<u8, 256> table{};
    for (auto& v : table) {
        v = kInvalid;
    }
    for (u8 i = 0; i < 64; ++i) {
        table[static_cast<u8>(kAlphabet[i])] = i;
    }
    return table;
}
constexpr std::array<u8, 256> kDecode = make_decode_table();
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
    const std::size_t total = static_cast<std::size_t>(text.count);
    // Length without the padding; padding (at most two "=") must end the text.
    std::size_t n = total;
    while (n > 0 && text.data[n - 1] == '=' && total - n < 2) {
        --n;
    }
    if (n != total && total % 4 != 0) {
        return {};
    }
    const std::size_t rest = n % 4;
    if (rest == 1) {
        return {};
    }
    std::vector<u8> bytes;
    bytes.reserve(n / 4 * 3 + 2);
    const auto* s = reinterpret_cast<const u8*>(text.data);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const u8 a = kDecode[s[i]], b = kDecode[s[i + 1]], c = kDecode[s[i + 2]], d = kDecode[s[i + 3]];
        if ((a | b | c | d) & 0xC0) {
            return {};
        }
        const u32 v = (u32(a) << 18) | (u32(b) << 12) | (u32(c) << 6) | d;
        bytes.push_back(static_cast<u8>(v >> 16));
        bytes.push_back(static_cast<u8>(v >> 8));
        bytes.push_back(static_cast<u8>(v));
    }
    if (rest >= 2) {
        const u8 a = kDecode[s[i]], b = kDecode[s[i + 1]];
        const u8 c = rest == 3 ? kDecode[s[i + 2]] : 0;
        if ((a | b | c) & 0xC0) {
            return {};
        }
        const u32 v = (u32(a) << 18) | (u32(b) << 12) | (u32(c) << 6);
        // Fill bits beyond the last whole byte must be zero in well-formed text.
        if ((rest == 2 && (v & 0xFFFF) != 0) || (rest == 3 && (v & 0xFF) != 0)) {
            return {};
        }
        bytes.push_back(static_cast<u8>(v >> 16));
        if (rest == 3) {
            bytes.push_back(static_cast<u8>(v >> 8));
        }
    }
    return Option<std::vector<u8>>(std::move(bytes));
}

} // namespace Kavo
