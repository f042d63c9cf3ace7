#pragma once
// The error of a CBOR read: one of four kinds, the first failure of a read
// (a reader keeps it and refuses to go on).
//
//   Eof            the input ended inside an item
//   Syntax         a malformed head or string at a byte offset (reserved
//                  additional information 28-30, an indefinite length on an
//                  integer or tag, a two-byte simple value below 32, text
//                  that is not UTF-8, a bad chunk of an indefinite string)
//   Semantic       a well-formed item that is not what the reader wanted;
//                  a message and, where known, the offset of the item
//   RecursionLimit arrays, maps, tags and enum values nested too deep

#include <cstdint>
#include <optional>
#include <string>

namespace cbor {

enum class ErrorKind : std::uint8_t { Eof, Syntax, Semantic, RecursionLimit };

struct DecodeError {
    ErrorKind kind = ErrorKind::Eof;
    std::optional<std::uint64_t> offset; // always set for Syntax
    std::string message;                 // Syntax: the reason; Semantic: the message
};

// Debug form naming the kind, e.g. `Syntax { offset: 3, reason: "reserved
// additional information 28" }` or `Semantic { offset: Some(9), message:
// "missing field `id`" }`.
std::string debug_text(const DecodeError& error);

// The fixed pieces of semantic messages.
std::string invalid_type(const std::string& found, const std::string& expected);
std::string invalid_value(const std::string& found, const std::string& expected);
std::string invalid_length(std::uint64_t found, const std::string& expected);
std::string missing_field(const std::string& name);
std::string duplicate_field(const std::string& name);
// "unknown variant `x`, expected `a`", "... `a` or `b`", "... one of `a`, `b`, `c`".
std::string unknown_variant(const std::string& found, const std::string* names, std::size_t count);

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text);

} // namespace cbor
