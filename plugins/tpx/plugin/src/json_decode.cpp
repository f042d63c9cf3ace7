/*
 * Decodes JSON text, or a value that is already parsed, into message structs, and answers with a
 * worded error when the input does not fit. For text, parse_text drives a token reader in one
 * pass: TextFields::record matches member names and hands the first token of each value to a
 * callback, which must consume exactly that value before record asks for more. ValueFields::record
 * does the same job over a finished JsonValue tree. A reader function returns false to stop, with
 * the reason already stored in the JsonReader or in ValueFields::error, and the entry functions
 * turn that into a JsonDecodeError.
 */
#include "json_decode.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tpx {

using json::JsonReader;
using json::Token;

namespace {

// Upper bounds passed to unsigned_int; the 32-bit one is what makes the later casts to
// std::uint32_t lossless.
constexpr std::uint64_t kJsonU32 = 0xFFFFFFFFull;
constexpr std::uint64_t kJsonU64 = ~0ull;

std::string struct_with(const char* name, std::size_t n) {
    return std::string("struct ") + name + " with " + std::to_string(n) + " elements";
}

std::string invalid_type(const std::string& found, const std::string& expected) {
    return "invalid type: " + found + ", expected " + expected;
}

// The fields of a record read from JSON text: each reader takes the token
// that begins the value.
class TextFields {
public:
    explicit TextFields(JsonReader& r) : r_(r) {}

    // Words the value that starts at t for an error message. The contents of strings and numbers
    // come from the reader's current token, so this must run before another token is read.
    std::string describe(Token t) {
        switch (t) {
        case Token::Null: return "null";
        case Token::True: return "boolean `true`";
        case Token::False: return "boolean `false`";
        case Token::String: return json::describe_json_value(JsonValue::from_string(r_.string()));
        case Token::Number: {
            JsonValue v;
            if (!json::number_value(r_, v))
                return "number";
            return json::describe_json_value(v);
        }
        case Token::BeginArray: return "sequence";
        case Token::BeginObject: return "map";
        default: return "value";
        }
    }

    bool fail_type(Token t, const std::string& expected) {
        // Describing comes before the failed() test because decoding a number can itself fail; an
        // error already held by the reader is kept and the type message is not added.
        const std::string found = describe(t);
        return !r_.failed() && r_.fail(invalid_type(found, expected));
    }

    bool next(Token& t) { return r_.next(t); }
    const std::string& last_string() const { return r_.string(); }

    // Writes out only on success. With max 0xFFFFFFFF, 4294967295 passes and 4294967296 is refused
    // as an invalid value. A number of kind Float is refused as a wrong type without a look at
    // whether it is whole.
    bool unsigned_int(Token t, std::uint64_t max, const char* width, std::uint64_t& out) {
        if (t != Token::Number)
            return fail_type(t, width);
        JsonValue v;
        if (!json::number_value(r_, v))
            return false;
        if (v.kind == JsonValue::Kind::Signed)
            return r_.fail("invalid value: integer `" + std::to_string(v.i) + "`, expected " + width);
        if (v.kind == JsonValue::Kind::Float)
            return r_.fail(invalid_type(json::describe_json_float(v.f), width));
        if (v.u > max)
            return r_.fail("invalid value: integer `" + std::to_string(v.u) + "`, expected " + width);
        out = v.u;
        return true;
    }

    bool floating(Token t, double& out) {
        if (t != Token::Number)
            return fail_type(t, "f64");
        JsonValue v;
        if (!json::number_value(r_, v))
            return false;
        // Integers are accepted as well, so a latitude written as 48 becomes 48.0; integers beyond
        // 2^53 may be rounded.
        out = v.kind == JsonValue::Kind::Float ? v.f
              : v.kind == JsonValue::Kind::Signed ? static_cast<double>(v.i)
                                                  : static_cast<double>(v.u);
        return true;
    }

    bool boolean(Token t, bool& out) {
        if (t != Token::True && t != Token::False)
            return fail_type(t, "a boolean");
        out = t == Token::True;
        return true;
    }

    bool text(Token t, std::string& out) {
        if (t != Token::String)
            return fail_type(t, "a string");
        out = r_.string();
        return true;
    }

    bool value(Token t, JsonValue& out) { return json::read_json_value(r_, t, out); }

    // A record in object or array form; `read_field(i, token)` reads field i.
    template <std::size_t N, typename ReadField>
    bool record(Token t, const char* name, const std::array<const char*, N>& names, const std::array<bool, N>& required,
                ReadField&& read_field) {
        // Array form goes by position and ignores `required`: an optional field still needs its
        // place, usually filled with null. A VehicleResponseMessage sent as [12] fails at i = 1
        // with "invalid length 1, expected struct VehicleResponseMessage with 3 elements".
        if (t == Token::BeginArray) {
            for (std::size_t i = 0; i < N; ++i) {
                Token v;
                if (!r_.next(v))
                    return false;
                if (v == Token::EndArray)
                    return r_.fail("invalid length " + std::to_string(i) + ", expected " + struct_with(name, N));
                if (!read_field(i, v))
                    return false;
            }
            // All N fields are read by now, so anything but the closing bracket is a surplus
            // element.
            Token end;
            if (!r_.next(end))
                return false;
            if (end != Token::EndArray)
                return r_.fail("trailing characters");
            return true;
        }
        if (t != Token::BeginObject)
            return fail_type(t, std::string("struct ") + name);
        std::array<bool, N> seen{};
        for (;;) {
            Token k;
            if (!r_.next(k))
                return false;
            if (k == Token::EndObject)
                break;
            // N stands for "no such field". The name is compared before the value's token is read,
            // while string() still holds the key.
            std::size_t index = N;
            for (std::size_t i = 0; i < N; ++i)
                if (r_.string() == names[i])
                    index = i;
            // Only known fields are checked for repeats, and the check comes before the second
            // value is read, so the first one is never overwritten.
            if (index < N && seen[index])
                return r_.fail(std::string("duplicate field `") + names[index] + "`");
            Token v;
            if (!r_.next(v))
                return false;
            if (index == N) {
                // An unknown member's value must still be consumed, or its contents would be taken
                // for the next keys of this record.
                if (!r_.skip_unlimited(v))
                    return false;
                continue;
            }
            // Marked whatever the value turns out to be: an explicit null counts as present,
            // satisfies `required` and makes a second occurrence a duplicate.
            seen[index] = true;
            if (!read_field(index, v))
                return false;
        }
        // Members may come in any order, so absence is known only once the object has closed. The
        // first missing field in table order is reported; absent optional fields keep the defaults
        // of the target struct.
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i] && required[i])
                return r_.fail(std::string("missing field `") + names[i] + "`");
        return true;
    }

private:
    JsonReader& r_;
};

// Null leaves out empty, the same result as leaving the member away. Otherwise the struct is
// created first so that the callbacks have somewhere to write; if a field then fails, the
// half-filled message is dropped by parse_text.
bool vehicle_user_data(TextFields& f, Token t, std::optional<VehicleUserData>& out) {
    if (t == Token::Null)
        return true;
    out.emplace();
    static constexpr std::array<const char*, 2> names = {"pos", "user_data"};
    return f.record(t, "VehicleUserData", names, {false, true}, [&](std::size_t i, Token v) {
        // Tested ahead of the null check below, so a null user_data is handed on as a JSON value
        // while a null pos just leaves the position unset.
        if (i == 1)
            return f.value(v, out->user_data);
        if (v == Token::Null)
            return true;
        out->pos.emplace();
        static constexpr std::array<const char*, 2> pos = {"lat", "lon"};
        // The field order matters for the array form: [48.1, 11.5] gives lat 48.1 and lon 11.5.
        return f.record(v, "LatLong", pos, {true, true}, [&](std::size_t k, Token n) {
            return f.floating(n, k == 0 ? out->pos->lat : out->pos->lon);
        });
    });
}

// Reads one client's entry. In array form, [{}, null, 12, null] sets user_data to an empty object
// and ack_time_returned to 12, and leaves the other two fields unset.
bool input_client_user_data(TextFields& f, Token t, InputClientUserData& e) {
    static constexpr std::array<const char*, 4> names = {"user_data", "tpx_disable_gamepad", "ack_time_returned",
                                                         "ack_time_mac_returned"};
    return f.record(t, "InputClientUserData", names, {true, false, false, false}, [&](std::size_t i, Token v) {
        if (i == 0)
            return f.value(v, e.user_data);
        if (v == Token::Null)
            return true;
        std::uint64_t u = 0;
        switch (i) {
        case 1: {
            bool b = false;
            if (!f.boolean(v, b))
                return false;
            e.tpx_disable_gamepad = b;
            return true;
        }
        case 2:
            if (!f.unsigned_int(v, kJsonU64, "u64", u))
                return false;
            e.ack_time_returned = u;
            return true;
        default:
            if (!f.unsigned_int(v, kJsonU32, "u32", u))
                return false;
            e.ack_time_mac_returned = static_cast<std::uint32_t>(u);
            return true;
        }
    });
}

// Runs `read` over one whole payload. The result is a local that is returned only on success, so
// callers never see a partly filled record.
template <typename T, typename Read> JsonResult<T> parse_text(std::span<const std::uint8_t> payload, Read&& read) {
    JsonReader reader(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()),
                      JSON_DEPTH_LIMIT - 1);
    TextFields fields(reader);
    T out{};
    Token first, end;
    // The order is fixed: first token, record, then one more read past the record, whose failure
    // rejects the payload even though the record itself was complete.
    if (reader.next(first) && read(fields, first, out) && reader.next(end))
        return out;
    // The message is taken from the reader alone, so a `read` callback that returns false must
    // have failed through the reader; otherwise the caller would get an error without a reason.
    const json::JsonError& e = reader.error();
    return JsonDecodeError{e.message, e.line, e.column};
}

// The same rules over an already parsed value (no positions).
class ValueFields {
public:
    std::optional<JsonDecodeError> error;

    bool fail(std::string message) {
        if (!error)
            error = JsonDecodeError{std::move(message), 0, 0};
        return false;
    }
    bool fail_type(const JsonValue& v, const std::string& expected) {
        return fail(invalid_type(json::describe_json_value(v), expected));
    }

    bool unsigned_int(const JsonValue& v, std::uint64_t max, const char* width, std::uint64_t& out) {
        if (v.kind == JsonValue::Kind::Signed)
            return fail("invalid value: integer `" + std::to_string(v.i) + "`, expected " + width);
        if (v.kind != JsonValue::Kind::Unsigned)
            return fail_type(v, width);
        if (v.u > max)
            return fail("invalid value: integer `" + std::to_string(v.u) + "`, expected " + width);
        out = v.u;
        return true;
    }

    template <std::size_t N, typename ReadField>
    bool record(const JsonValue& v, const char* name, const std::array<const char*, N>& names,
                const std::array<bool, N>& required, ReadField&& read_field) {
        if (v.kind == JsonValue::Kind::Array) {
            // The size is known up front, so a wrong length is refused before any field is read.
            // For ClientTpxShared, one element gives "invalid length 1, expected struct
            // ClientTpxShared with 2 elements", and three give "invalid length 3, expected fewer
            // elements in array".
            if (v.array.size() < N)
                return fail("invalid length " + std::to_string(v.array.size()) + ", expected " + struct_with(name, N));
            if (v.array.size() > N)
                return fail("invalid length " + std::to_string(v.array.size()) + ", expected fewer elements in array");
            for (std::size_t i = 0; i < N; ++i)
                if (!read_field(i, v.array[i]))
                    return false;
            return true;
        }
        if (v.kind != JsonValue::Kind::Object)
            return fail_type(v, std::string("struct ") + name);
        // Walks the field table and not the object, so unknown members are never looked at. With
        // several bad fields the first in table order is reported, where the text reader reports
        // the first in the payload.
        for (std::size_t i = 0; i < N; ++i) {
            const auto it = v.object.find(names[i]);
            if (it == v.object.end()) {
                if (required[i])
                    return fail(std::string("missing field `") + names[i] + "`");
                continue;
            }
            if (!read_field(i, it->second))
                return false;
        }
        return true;
    }
};

} // namespace

std::string JsonDecodeError::display() const {
    if (line == 0)
        return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonResult<VehicleResponseMessage> parse_vehicle_response_message(std::span<const std::uint8_t> payload) {
    return parse_text<VehicleResponseMessage>(payload, [](TextFields& f, Token t, VehicleResponseMessage& m) {
        static constexpr std::array<const char*, 3> names = {"ack_time", "ack_time_mac", "vehicle_user_data"};
        return f.record(t, "VehicleResponseMessage", names, {true, true, false}, [&](std::size_t i, Token v) {
            std::uint64_t u = 0;
            if (i == 0)
                return f.unsigned_int(v, kJsonU64, "u64", m.ack_time);
            // The comma expression stores the value and yields true; without it, a valid
            // ack_time_mac of 0 would count as a failed read.
            if (i == 1)
                return f.unsigned_int(v, kJsonU32, "u32", u) && ((m.ack_time_mac = static_cast<std::uint32_t>(u)), true);
            // Optional only in object form: as an array, the message needs its third element, as
            // in [1700, 42, null], which leaves vehicle_user_data empty.
            return vehicle_user_data(f, v, m.vehicle_user_data);
        });
    });
}

JsonResult<ClientTpxShared> parse_client_tpx_shared(std::span<const std::uint8_t> payload) {
    return parse_text<ClientTpxShared>(payload, [](TextFields& f, Token t, ClientTpxShared& m) {
        static constexpr std::array<const char*, 2> names = {"active_vehicle", "client_user_data"};
        return f.record(t, "ClientTpxShared", names, {false, true}, [&](std::size_t i, Token v) {
            if (i == 0) {
                if (v == Token::Null)
                    return true;
                // Created before the read because text() writes into an existing string; a null
                // returns earlier and leaves it empty.
                m.active_vehicle.emplace();
                return f.text(v, *m.active_vehicle);
            }
            // The keys here are client names and not fixed fields, so record() does not fit and
            // the object is walked by hand. The array form is not accepted for this map.
            if (v != Token::BeginObject)
                return f.fail_type(v, "a map");
            for (;;) {
                Token k;
                if (!f.next(k))
                    return false;
                if (k == Token::EndObject)
                    return true;
                // Copied now because last_string() refers to the reader's own string, which
                // changes as the entry's keys are read.
                std::string name = f.last_string();
                Token entry;
                InputClientUserData e;
                if (!f.next(entry) || !input_client_user_data(f, entry, e))
                    return false;
                // A client name that occurs twice is not an error, unlike a repeated record field:
                // the later entry replaces the earlier one.
                m.client_user_data[std::move(name)] = std::move(e);
            }
        });
    });
}

// Counterpart of parse_client_tpx_shared for a parsed value; the field tables and null rules of
// the two must be changed together. One ValueFields serves the outer record and every client
// entry, so an error deep inside an entry is the one returned.
JsonResult<ClientTpxShared> client_tpx_shared_from_json_value(const JsonValue& value) {
    ValueFields f;
    ClientTpxShared m;
    static constexpr std::array<const char*, 2> names = {"active_vehicle", "client_user_data"};
    const bool ok = f.record(value, "ClientTpxShared", names, {false, true}, [&](std::size_t i, const JsonValue& v) {
        if (i == 0) {
            if (v.is_null())
                return true;
            if (v.kind != JsonValue::Kind::String)
                return f.fail_type(v, "a string");
            m.active_vehicle = v.string;
            return true;
        }
        if (!v.is_object())
            return f.fail_type(v, "a map");
        for (const auto& [name, entry_value] : v.object) {
            InputClientUserData e;
            static constexpr std::array<const char*, 4> fields = {"user_data", "tpx_disable_gamepad",
                                                                  "ack_time_returned", "ack_time_mac_returned"};
            const bool entry_ok = f.record(entry_value, "InputClientUserData", fields, {true, false, false, false},
                                           [&](std::size_t k, const JsonValue& x) {
                                               // Stored even when null, so this test has to stay
                                               // above the null check that leaves the optional
                                               // fields unset.
                                               if (k == 0) {
                                                   e.user_data = x;
                                                   return true;
                                               }
                                               if (x.is_null())
                                                   return true;
                                               std::uint64_t u = 0;
                                               if (k == 1) {
                                                   if (x.kind != JsonValue::Kind::Bool)
                                                       return f.fail_type(x, "a boolean");
                                                   e.tpx_disable_gamepad = x.boolean;
                                                   return true;
                                               }
                                               if (k == 2) {
                                                   if (!f.unsigned_int(x, kJsonU64, "u64", u))
                                                       return false;
                                                   e.ack_time_returned = u;
                                                   return true;
                                               }
                                               if (!f.unsigned_int(x, kJsonU32, "u32", u))
                                                   return false;
                                               e.ack_time_mac_returned = static_cast<std::uint32_t>(u);
                                               return true;
                                           });
            if (!entry_ok)
                return false;
            m.client_user_data[name] = std::move(e);
        }
        return true;
    });
    // Dereferencing is valid because each path that returns false has gone through fail(), which
    // sets the error. A new check must do the same.
    if (!ok)
        return *f.error;
    return m;
}

} // namespace tpx
