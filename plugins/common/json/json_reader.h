#pragma once
// A strict, streaming JSON (RFC 8259) reader: the caller pulls one token at
// a time, nothing is built into a tree. Errors carry the line and column
// (both from 1, columns in bytes) of the offending character.
//
// Strict: no comments, no trailing commas, no leading zeros, no lone
// surrogates, no control characters inside strings, nothing but white space
// after the value, UTF-8 checked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace json {

enum class Token : std::uint8_t { BeginObject, EndObject, BeginArray, EndArray, Key, String, Number, True, False, Null, End };

struct JsonError {
    std::size_t line = 1;
    std::size_t column = 1;
    std::string message;

    // "<message> at line L column C"
    std::string text() const;
};

class JsonReader {
public:
    explicit JsonReader(std::string_view text, std::size_t depth_limit = 128);

    // The next token; false on an error (kept in `error()`). After the value
    // the reader gives End once the rest is white space.
    bool next(Token& token);
    // Text of the last Key or String (unescaped), or of the last Number.
    const std::string& string() const { return string_; }
    std::string_view number() const { return number_; }
    // The last Number as an unsigned integer not above `max`.
    bool number_as_unsigned(std::uint64_t max, std::uint64_t& out);
    // Skips the value that starts with `token` (already taken).
    bool skip(Token token);
    // The same, without the nesting limit (a value that is dropped unread).
    bool skip_unlimited(Token token);

    // The text not read yet: right after a BeginArray, the array's elements.
    std::string_view rest() const { return text_.substr(pos_); }
    // Right after a BeginArray whose elements and closing `]` (the next
    // `length` bytes of `rest()`) the caller has read itself: moves past them
    // as if the reader had given their tokens and the EndArray.
    void end_array_after(std::size_t length);

    bool fail(std::string message);
    bool fail_at(std::size_t offset, std::string message);
    const JsonError& error() const { return error_; }
    bool failed() const { return failed_; }

private:
    enum class Expect : std::uint8_t { Value, KeyOrEnd, Key, Colon, CommaOrEnd, Done };
    void skip_space();
    bool read_string(std::string& out);
    bool read_number();
    bool read_literal(std::string_view word);
    bool after_value();

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_limit_;
    std::vector<bool> in_object_; // the open containers, innermost last
    Expect expect_ = Expect::Value;
    bool first_in_container_ = false;
    bool skipping_ = false;
    std::string string_;
    std::string_view number_;
    bool failed_ = false;
    JsonError error_;
};

// A JSON string literal of `text` (quotes, backslash escapes, \u00XX for
// other control characters, everything else as its UTF-8 bytes).
void append_json_string(std::string& out, std::string_view text);
// The size of that literal.
std::size_t json_string_size(std::string_view text);

} // namespace json
