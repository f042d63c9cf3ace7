#pragma once
// A CBOR (RFC 8949) writer appending to a growable byte buffer: shortest
// heads, definite lengths, no tags. Growth failures surface as
// std::bad_alloc from the buffer; the caller decides what a failed write means.

#include "cbor/cbor_reader.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace cbor {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void head(Major major, std::uint64_t value);
    void unsigned_int(std::uint64_t v) { head(Major::Unsigned, v); }
    void signed_int(std::int64_t v);
    void text(std::string_view s);
    void bytes(std::span<const std::uint8_t> b);
    void array(std::uint64_t count) { head(Major::Array, count); }
    void map(std::uint64_t count) { head(Major::Map, count); }
    void null() { out_.push_back(kNull); }
    void boolean(bool v) { out_.push_back(v ? kTrue : kFalse); }
    // The shortest of half, single and double precision that holds `v`
    // exactly (NaN as the half-precision quiet NaN).
    void floating(double v);
    // A byte sequence as an array of unsigned integers, one per byte (one
    // CBOR byte below 24, two otherwise).
    void integer_array(std::span<const std::uint8_t> b);

    std::vector<std::uint8_t>& buffer() { return out_; }

private:
    std::vector<std::uint8_t>& out_;
};

} // namespace cbor
