#pragma once
// A free-form JSON value, read from a JsonReader and written back as compact
// text. Numbers keep their kind: an unsigned 64-bit integer, a signed one
// (negative values only) or a 64-bit float. Object members are held in
// ascending byte order of their names, each name once (a later member with
// the same name replaces the earlier).

#include "json/json_reader.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace json {

struct JsonValue {
    enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object; // std::string orders byte-wise

    static JsonValue null() { return {}; }
    static JsonValue from_bool(bool v);
    static JsonValue from_unsigned(std::uint64_t v);
    static JsonValue from_signed(std::int64_t v); // a non-negative value becomes Unsigned
    static JsonValue from_double(double v);       // NaN and infinities become null
    static JsonValue from_string(std::string v);

    bool is_object() const { return kind == Kind::Object; }
    bool is_null() const { return kind == Kind::Null; }
    friend bool operator==(const JsonValue& a, const JsonValue& b);
};

// Reads the value that begins with `first` (a token already taken from
// `reader`) into `out`. Integer literals 0..2^64-1 become Unsigned, negative
// ones down to -2^63 Signed, every other number Float; a literal beyond the
// float range fails with "number out of range".
bool read_json_value(JsonReader& reader, Token first, JsonValue& out);

// Classifies the reader's last Number token; false (and the reader failed
// with "number out of range") when it exceeds the float range.
bool number_value(JsonReader& reader, JsonValue& out);

// Compact JSON text: no white space, members in key order, floats in their
// shortest round-trip form (non-finite as null).
void write_json(std::string& out, const JsonValue& value);
std::string to_json_text(const JsonValue& value);

// The shortest decimal of a double (or of a float, widened to nothing) that
// reads back to the same value: 0.0, 1.0, 0.25, 1e16, 1e-7. Non-finite
// values are written null.
void append_json_double(std::string& out, double value);
void append_json_float(std::string& out, float value);
// An f32 always in plain decimal (1000000000000000.0), or always in
// exponent form (1e16, 2.5e-5), from its shortest round-trip digits.
void append_float_plain(std::string& out, float value);
void append_float_exponent(std::string& out, float value);

// "invalid type" words for a value: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const JsonValue& value);
std::string describe_json_float(double value);

} // namespace json
