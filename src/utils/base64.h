#pragma once
// Base64 in the URL-safe alphabet ("A-Z a-z 0-9 - _"), padded with "=",
// and the decoding of the standard alphabet ("+/") that data URIs use.

#include <cstddef>
#include <string>
#include <vector>

#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

// Groups of three bytes become four characters; a final one or two bytes are
// padded with "==" or "=", so the length is always a multiple of 4.
std::string base64_encode(Slice<const u8> bytes);
inline std::string base64_encode(const std::string& bytes) {
    return base64_encode(
        Slice<const u8>{reinterpret_cast<const u8*>(bytes.data()), static_cast<i32>(bytes.size())});
}

// Decodes exactly `text.count` characters (never reads beyond them, and
// needs no terminator). Padding is optional, but when present it must close
// the text. Rejected, with an empty option: a character outside the
// alphabet, text after the padding, a lone final character, or non-zero fill
// bits in the final group.
Option<std::vector<u8>> base64_decode(Slice<const char> text);
inline Option<std::vector<u8>> base64_decode(const std::string& text) {
    return base64_decode(Slice<const char>{text.data(), static_cast<i32>(text.size())});
}

// The standard alphabet ("+/") of data URIs, decoded into memory the caller
// sets aside: base64_standard_size is the decoded size of text (-1 when no
// base64 text has its length), base64_standard_decode writes exactly that
// many bytes and is false for text the URL-safe decoder would refuse in its
// own alphabet (a character outside it, text after the padding, fill bits).
i64 base64_standard_size(const char* text, size_t size);
bool base64_standard_decode(const char* text, size_t size, u8* out);

} // namespace Kavo
