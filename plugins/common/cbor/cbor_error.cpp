/*
 * Builds the texts of decode errors: small functions phrase the fixed semantic messages, and
 * debug_text renders a whole DecodeError with its kind, offset and message. It passes the message
 * through quoted, so control characters in names taken from the input come out escaped. Nothing
 * here keeps state.
 */
#include "cbor/cbor_error.h"

#include <cstdio>

namespace cbor {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    // Unsigned, because with a signed char the bytes of a multi-byte UTF-8 character would compare
    // below 0x20 and be escaped one by one. As it is, bytes from 0x80 up are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[16];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

std::string debug_text(const DecodeError& error) {
    switch (error.kind) {
    case ErrorKind::Eof: return "Eof";
    case ErrorKind::Syntax:
        return "Syntax { offset: " + std::to_string(error.offset.value_or(0)) + ", reason: " + quoted(error.message) +
               " }";
    case ErrorKind::Semantic:
        return "Semantic { offset: " +
               (error.offset ? "Some(" + std::to_string(*error.offset) + ")" : std::string("None")) +
               ", message: " + quoted(error.message) + " }";
    case ErrorKind::RecursionLimit: return "RecursionLimitExceeded";
    }
    return "Unknown";
}

std::string invalid_type(const std::string& found, const std::string& expected) {
    return "invalid type: " + found + ", expected " + expected;
}

std::string invalid_value(const std::string& found, const std::string& expected) {
    return "invalid value: " + found + ", expected " + expected;
}

std::string invalid_length(std::uint64_t found, const std::string& expected) {
    return "invalid length " + std::to_string(found) + ", expected " + expected;
}

std::string missing_field(const std::string& name) { return "missing field `" + name + "`"; }

std::string duplicate_field(const std::string& name) { return "duplicate field `" + name + "`"; }

std::string unknown_variant(const std::string& found, const std::string* names, std::size_t count) {
    std::string out = "unknown variant `" + found + "`, expected ";
    // With a count of 0 names is not read, so it may be null.
    if (count == 0)
        return "unknown variant `" + found + "`, there are no variants";
    if (count == 1)
        return out + "`" + names[0] + "`";
    if (count == 2)
        return out + "`" + names[0] + "` or `" + names[1] + "`";
    out += "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += ", ";
        out += "`" + names[i] + "`";
    }
    return out;
}

} // namespace cbor
