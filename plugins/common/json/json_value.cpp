/*
 * Turns number, string and container tokens from a JsonReader into a JsonValue tree, and turns
 * such a tree back into compact text or short wording for messages. Reading and writing both
 * recurse, one call per nested value, so nesting depth becomes stack depth. Reading passes number
 * tokens to number_value, which picks the kind; writing passes floats to append_shortest, which
 * gets the digits first and then picks a layout. A read error stays in the reader, and the
 * functions here just pass false upwards.
 */
#include "json/json_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace json {

namespace {

// Shortest round-trip digits of a finite, non-zero magnitude: the digit
// string and the decimal exponent of its first digit.
template <typename Float> void shortest_digits(Float value, std::string& digits, int& exponent) {
    // The longest shortest form of a positive double takes 23 characters, so the conversion cannot
    // run out of room and its error code needs no check.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
    const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = text.find('e');
    digits.clear();
    // Copies only digits, dropping the point: 2.5e-05 gives "25".
    for (std::size_t k = 0; k < e; ++k)
        if (text[k] >= '0' && text[k] <= '9')
            digits += text[k];
    // atoi takes the sign and leading zeros that to_chars writes: "+16" gives 16 and "-05" gives
    // -5.
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

// Plain decimal of digits d (first digit at 10^exponent) with at least one
// digit after the point.
void append_plain(std::string& out, const std::string& d, int exponent) {
    // Three layouts, by where the point falls: "25" with exponent -2 gives 0.025, "15" with
    // exponent 3 gives 1500.0, and "125" with exponent 0 gives 1.25.
    const int length = static_cast<int>(d.size());
    const int kk = exponent + 1; // digits before the point
    if (kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d;
    } else if (kk >= length) {
        out += d;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else {
        out.append(d, 0, static_cast<std::size_t>(kk));
        out += '.';
        out.append(d, static_cast<std::size_t>(kk), std::string::npos);
    }
}

// The point appears only when there is a second digit, and a positive exponent gets no plus sign:
// 1e16, 2.5e-5.
void append_exponent(std::string& out, const std::string& d, int exponent) {
    out += d[0];
    if (d.size() > 1) {
        out += '.';
        out.append(d, 1, std::string::npos);
    }
    out += 'e';
    out += std::to_string(exponent);
}

// The JSON writers' rule: plain while the point sits within `max_before`
// digits of the front or a few zeros after it, exponent form beyond.
template <typename Float> void append_shortest(std::string& out, Float value, int max_before, int min_kk) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is written before the zero test, so negative zero comes out as -0.0. From here on
    // only the magnitude is used.
    if (std::signbit(value))
        out += '-';
    if (value == 0) {
        out += "0.0";
        return;
    }
    std::string d;
    int exponent = 0;
    shortest_digits(std::fabs(value), d, exponent);
    const int kk = exponent + 1;
    // With the double limits 16 and -5, 1e15 (kk 16) is plain and 1e16 (kk 17) is not; 0.00001 (kk
    // -4) is plain and 1e-6 (kk -5) is not.
    if (kk <= max_before && kk > min_kk)
        append_plain(out, d, exponent);
    else
        append_exponent(out, d, exponent);
}

// Succeeds only if the whole text is digits and fits 64 bits. A minus sign is refused, so the
// caller strips it first.
bool parse_unsigned(std::string_view digits, std::uint64_t& out) {
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return res.ec == std::errc() && res.ptr == digits.data() + digits.size();
}

} // namespace

JsonValue JsonValue::from_bool(bool v) {
    JsonValue j;
    j.kind = Kind::Bool;
    j.boolean = v;
    return j;
}

JsonValue JsonValue::from_unsigned(std::uint64_t v) {
    JsonValue j;
    j.kind = Kind::Unsigned;
    j.u = v;
    return j;
}

// Signed holds only negative values; without this, equal numbers could differ in kind and compare
// unequal.
JsonValue JsonValue::from_signed(std::int64_t v) {
    if (v >= 0)
        return from_unsigned(static_cast<std::uint64_t>(v));
    JsonValue j;
    j.kind = Kind::Signed;
    j.i = v;
    return j;
}

JsonValue JsonValue::from_double(double v) {
    if (!std::isfinite(v))
        return {};
    JsonValue j;
    j.kind = Kind::Float;
    j.f = v;
    return j;
}

JsonValue JsonValue::from_string(std::string v) {
    JsonValue j;
    j.kind = Kind::String;
    j.string = std::move(v);
    return j;
}

// Kinds must match first, so Unsigned 1 and Float 1.0 differ. After that only the field belonging
// to the kind counts.
bool operator==(const JsonValue& a, const JsonValue& b) {
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.boolean == b.boolean;
    case JsonValue::Kind::Unsigned: return a.u == b.u;
    case JsonValue::Kind::Signed: return a.i == b.i;
    // The byte comparison makes a NaN equal to an identical NaN, while the numeric one makes 0.0
    // equal to -0.0.
    case JsonValue::Kind::Float: return std::memcmp(&a.f, &b.f, sizeof(double)) == 0 || a.f == b.f;
    case JsonValue::Kind::String: return a.string == b.string;
    case JsonValue::Kind::Array: return a.array == b.array;
    case JsonValue::Kind::Object: return a.object == b.object;
    }
    return false;
}

bool number_value(JsonReader& reader, JsonValue& out) {
    const std::string_view text = reader.number();
    const bool integral = text.find_first_of(".eE") == std::string_view::npos;
    // "-0" goes on to the float path, because an integer would lose its sign.
    if (integral && text != "-0") {
        if (text[0] != '-') {
            std::uint64_t u = 0;
            if (parse_unsigned(text, u)) {
                out = JsonValue::from_unsigned(u);
                return true;
            }
        } else {
            std::uint64_t magnitude = 0;
            if (parse_unsigned(text.substr(1), magnitude) && magnitude <= (std::uint64_t{1} << 63)) {
                JsonValue j;
                j.kind = JsonValue::Kind::Signed;
                // 2^63 does not fit in int64_t, so it cannot be converted and then negated;
                // INT64_MIN is stored directly.
                j.i = magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
                out = j;
                return true;
            }
        }
    }
    // Also reached by integers too large for 64 bits: 18446744073709551616 becomes a Float,
    // possibly rounded.
    double d = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; only a magnitude beyond the range fails.
        const std::size_t e = text.find_first_of("eE");
        if (e != std::string_view::npos && text.size() > e + 1 && text[e + 1] == '-') {
            // The zero keeps the literal's sign: -1e-400 becomes -0.0.
            out = JsonValue::from_double(text[0] == '-' ? -0.0 : 0.0);
            return true;
        }
        return reader.fail("number out of range");
    }
    if (res.ec != std::errc() || !std::isfinite(d))
        return reader.fail("number out of range");
    JsonValue j;
    j.kind = JsonValue::Kind::Float;
    j.f = d;
    out = j;
    return true;
}

bool read_json_value(JsonReader& reader, Token first, JsonValue& out) {
    switch (first) {
    case Token::Null: out = JsonValue{}; return true;
    case Token::True: out = JsonValue::from_bool(true); return true;
    case Token::False: out = JsonValue::from_bool(false); return true;
    case Token::String: out = JsonValue::from_string(reader.string()); return true;
    case Token::Number: return number_value(reader, out);
    case Token::BeginArray: {
        // Built in a local and moved out at the closing token, so `out` keeps its old value if an
        // element fails.
        JsonValue array;
        array.kind = JsonValue::Kind::Array;
        Token t;
        while (reader.next(t)) {
            if (t == Token::EndArray) {
                out = std::move(array);
                return true;
            }
            JsonValue item;
            if (!read_json_value(reader, t, item))
                return false;
            array.array.push_back(std::move(item));
        }
        return false;
    }
    case Token::BeginObject: {
        JsonValue object;
        object.kind = JsonValue::Kind::Object;
        Token t;
        while (reader.next(t)) {
            if (t == Token::EndObject) {
                out = std::move(object);
                return true;
            }
            // The name must be copied before the next token is taken, since the reader keeps only
            // the last Key or String and a string value would replace it.
            std::string key = reader.string();
            Token v;
            JsonValue item;
            if (!reader.next(v) || !read_json_value(reader, v, item))
                return false;
            // Assigning through the map lets a repeated name overwrite: {"a":1,"a":2} leaves 2.
            object.object[std::move(key)] = std::move(item);
        }
        return false;
    }
    // Reached when `first` cannot begin a value, such as End or a closing token.
    default: return reader.fail("expected value");
    }
}

void append_json_double(std::string& out, double value) { append_shortest(out, value, 16, -5); }
void append_json_float(std::string& out, float value) { append_shortest(out, value, 13, -6); }
// A float's kk lies between about -44 and 39, so limits of 1000 and -1000 admit every finite value
// to the plain form; swapping them below admits none.
void append_float_plain(std::string& out, float value) { append_shortest(out, value, 1000, -1000); }
void append_float_exponent(std::string& out, float value) { append_shortest(out, value, -1000, 1000); }

void write_json(std::string& out, const JsonValue& value) {
    switch (value.kind) {
    case JsonValue::Kind::Null: out += "null"; break;
    case JsonValue::Kind::Bool: out += value.boolean ? "true" : "false"; break;
    case JsonValue::Kind::Unsigned: out += std::to_string(value.u); break;
    case JsonValue::Kind::Signed: out += std::to_string(value.i); break;
    // Finite floats carry a point or an exponent, so 1.0 reads back as Float and not as Unsigned.
    case JsonValue::Kind::Float: append_json_double(out, value.f); break;
    case JsonValue::Kind::String: append_json_string(out, value.string); break;
    case JsonValue::Kind::Array: {
        out += '[';
        bool first = true;
        for (const JsonValue& item : value.array) {
            if (!first)
                out += ',';
            first = false;
            write_json(out, item);
        }
        out += ']';
        break;
    }
    case JsonValue::Kind::Object: {
        out += '{';
        bool first = true;
        // The map iterates in key order, so equal objects give their members in the same order
        // whatever order they were read in.
        for (const auto& [key, item] : value.object) {
            if (!first)
                out += ',';
            first = false;
            append_json_string(out, key);
            out += ':';
            write_json(out, item);
        }
        out += '}';
        break;
    }
    }
}

std::string to_json_text(const JsonValue& value) {
    std::string out;
    write_json(out, value);
    return out;
}

std::string describe_json_float(double value) {
    std::string text;
    append_json_double(text, value);
    return "floating point `" + text + "`";
}

std::string describe_json_value(const JsonValue& value) {
    switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return value.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Unsigned: return "integer `" + std::to_string(value.u) + "`";
    case JsonValue::Kind::Signed: return "integer `" + std::to_string(value.i) + "`";
    case JsonValue::Kind::Float: return describe_json_float(value.f);
    case JsonValue::Kind::String: {
        std::string quoted;
        // Escaping keeps quotes and control characters in the value from breaking up the message.
        append_json_string(quoted, value.string);
        return "string " + quoted;
    }
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
    }
    return "value";
}

} // namespace json
