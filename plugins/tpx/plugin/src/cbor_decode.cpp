#include "cbor_decode.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace tpx {

using cbor::Head;
using cbor::Major;
using Kind = CborDecodeError::Kind;

namespace {

constexpr std::size_t kMissingCamerasReserve = 43690;
constexpr std::size_t kClientMapReserve = 11915;

bool is_simple(const Head& h, std::uint64_t value) {
    return h.major == Major::Simple && h.info != 31 && !CborDecoder::is_float(h) && h.value == value;
}

bool is_break(const Head& h) { return h.major == Major::Simple && h.info == 31; }

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The entries of an array or map whose head was read (its level already
// entered): `one` reads one entry; the level is left at the end.
template <typename One> bool for_each_item(CborDecoder& d, const Head& h, One&& one) {
    std::uint64_t left = h.value;
    for (;;) {
        if (h.indefinite) {
            Head next;
            if (!d.peek(next))
                return false;
            if (is_break(next)) {
                d.head(next);
                break;
            }
        } else if (left-- == 0) {
            break;
        }
        if (!one())
            return false;
    }
    d.leave();
    return true;
}

} // namespace

std::string CborDecodeError::display() const {
    switch (kind) {
    case Kind::ReadFailed: return "ReadFailed";
    case Kind::Malformed: return "Malformed at offset " + std::to_string(offset);
    case Kind::Invalid: return "Invalid: " + text;
    case Kind::TooDeep: return "TooDeep";
    }
    return "";
}

CborDecoder::CborDecoder(std::span<const std::uint8_t> bytes) : reader_(bytes, 0xFFFFFFFFu) {
    reader_.accept_two_byte_simple();
}

bool CborDecoder::fail(Kind kind, std::size_t offset, std::string text) {
    if (!error_)
        error_ = CborDecodeError{kind, offset, std::move(text)};
    return false;
}

bool CborDecoder::fail_invalid(std::string text, std::size_t offset) { return fail(Kind::Invalid, offset, std::move(text)); }

bool CborDecoder::fail_reader() {
    const cbor::DecodeError& e = reader_.error();
    if (e.kind == cbor::ErrorKind::Syntax)
        return fail(Kind::Malformed, static_cast<std::size_t>(e.offset.value_or(0)));
    return fail(Kind::ReadFailed);
}

bool CborDecoder::head(Head& h) {
    if (error_)
        return false;
    return reader_.read_head(h) || fail_reader();
}

bool CborDecoder::peek(Head& h) {
    if (error_)
        return false;
    return reader_.peek_head(h) || fail_reader();
}

bool CborDecoder::value_head(Head& h) {
    do {
        if (!head(h))
            return false;
    } while (h.major == Major::Tag);
    return true;
}

bool CborDecoder::enter() {
    if (budget_ == 0)
        return fail(Kind::TooDeep);
    --budget_;
    return true;
}

std::string CborDecoder::describe(const Head& h) {
    switch (h.major) {
    case Major::Unsigned: return "integer `" + std::to_string(h.value) + "`";
    case Major::Negative: return "integer `-" + cbor::decimal_text(static_cast<unsigned __int128>(h.value) + 1) + "`";
    case Major::Bytes: return "bytes";
    case Major::Text: return "string";
    case Major::Array: return "sequence";
    case Major::Map: return "map";
    case Major::Tag: return "tag";
    case Major::Simple:
        if (is_float(h))
            return json::describe_json_float(float_of(h));
        if (is_break(h))
            return "break";
        if (h.value == 20)
            return "boolean `false`";
        if (h.value == 21)
            return "boolean `true`";
        if (h.value == 22)
            return "null";
        if (h.value == 23)
            return "undefined";
        return "simple";
    }
    return "item";
}

bool CborDecoder::fail_type(const Head& found, const std::string& expected) {
    return fail_invalid("invalid type: " + describe(found) + ", expected " + expected, found.offset);
}

bool CborDecoder::string_content(const Head& h, std::string& out) {
    out.clear();
    const bool text = h.major == Major::Text;
    auto append = [&](const Head& piece) {
        std::span<const std::uint8_t> bytes;
        if (!reader_.string_bytes(piece, bytes))
            return fail_reader();
        if (text && !cbor::valid_utf8(bytes))
            return fail(Kind::Malformed, piece.offset);
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    };
    if (!h.indefinite)
        return append(h);
    for (;;) {
        Head chunk;
        if (!head(chunk))
            return false;
        if (is_break(chunk))
            return true;
        if (chunk.major != h.major || chunk.indefinite)
            return fail(Kind::Malformed, chunk.offset);
        if (!append(chunk))
            return false;
    }
}

namespace {

// Typed reads over one decoder: the value forms of the record fields.
class Fields {
public:
    explicit Fields(CborDecoder& d) : d_(d) {}

    // A record: a map whose keys select fields by name. `read_field(i)`
    // reads the value of field i; `required[i]` fields must appear.
    template <std::size_t N, typename ReadField>
    bool record(const std::array<const char*, N>& names, const std::array<bool, N>& required, ReadField&& read_field) {
        Head h;
        if (!d_.value_head(h))
            return false;
        if (h.major != Major::Map)
            return d_.fail_type(h, "map");
        if (!d_.enter())
            return false;
        std::array<bool, N> seen{};
        const bool ok = for_each_item(d_, h, [&] {
            std::size_t index = N;
            if (!key(names, index))
                return false;
            if (index == N)
                return skip_value();
            if (seen[index])
                return d_.fail_invalid(std::string("duplicate field `") + names[index] + "`", 0);
            seen[index] = true;
            return read_field(index);
        });
        if (!ok)
            return false;
        for (std::size_t i = 0; i < N; ++i)
            if (!seen[i] && required[i])
                return d_.fail_invalid(std::string("missing field `") + names[i] + "`", 0);
        return true;
    }

    // Null or undefined in the very next head: none.
    bool absent() {
        Head h;
        if (!d_.peek(h))
            return false;
        if (h.major == Major::Simple && !CborDecoder::is_float(h) && h.info != 31 && (h.value == 22 || h.value == 23)) {
            d_.head(h);
            return true;
        }
        return false;
    }

    bool unsigned_int(std::uint64_t max, const char* width, std::uint64_t& out) {
        Head h;
        for (;;) {
            if (!d_.head(h))
                return false;
            if (h.major != Major::Tag)
                break;
            if (h.value == cbor::kTagPositiveBignum || h.value == cbor::kTagNegativeBignum)
                return bignum(h.value == cbor::kTagNegativeBignum, max, width, out);
        }
        if (h.major == Major::Negative)
            return d_.fail_invalid("unexpected negative integer", h.offset);
        if (h.major != Major::Unsigned)
            return d_.fail_type(h, "integer");
        return in_range(h.value, max, width, h.offset, out);
    }

    bool floating(double& out) {
        Head h;
        if (!d_.value_head(h))
            return false;
        if (!CborDecoder::is_float(h))
            return d_.fail_type(h, "float");
        out = CborDecoder::float_of(h);
        return true;
    }

    bool boolean(bool& out) {
        Head h;
        if (!d_.peek(h))
            return false;
        const std::size_t at = h.offset;
        if (!d_.value_head(h))
            return false;
        if (is_simple(h, 20) || is_simple(h, 21)) {
            out = h.value == 21;
            return true;
        }
        return d_.fail_invalid("expected bool", at);
    }

    bool text(std::string& out) {
        Head h;
        if (!d_.value_head(h))
            return false;
        if (h.major != Major::Text)
            return d_.fail_type(h, "string");
        return d_.string_content(h, out);
    }

    bool text_list(std::vector<std::string>& out) {
        Head h;
        if (!d_.value_head(h))
            return false;
        if (h.major == Major::Bytes) {
            std::string bytes;
            if (!d_.string_content(h, bytes))
                return false;
            if (!bytes.empty()) {
                Head first;
                first.major = Major::Unsigned;
                first.value = static_cast<std::uint8_t>(bytes[0]);
                first.offset = h.offset;
                return d_.fail_type(first, "a string");
            }
            out.clear();
            return true;
        }
        if (h.major != Major::Array)
            return d_.fail_type(h, "array");
        if (!d_.enter())
            return false;
        out.clear();
        if (!h.indefinite)
            out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(h.value, kMissingCamerasReserve)));
        return items(h, [&] {
            std::string s;
            if (!text(s))
                return false;
            out.push_back(std::move(s));
            return true;
        });
    }

    // Entries of an array or map whose head was read; `one` reads one entry.
    template <typename One> bool items(const Head& h, One&& one) { return for_each_item(d_, h, one); }

    bool skip_value() {
        Head h;
        if (!d_.head(h))
            return false;
        return skip_from(h);
    }

    bool controller(Controller& c) {
        static constexpr std::array<const char*, 2> names = {"buttons", "axes"};
        return record(names, {true, true}, [&](std::size_t i) {
            if (i == 0) {
                std::array<bool, 15> required;
                required.fill(true);
                return record(kButtonNames, required, [&](std::size_t b) { return boolean(c.buttons.pressed[b]); });
            }
            std::array<bool, 6> required;
            required.fill(true);
            return record(kAxisNames, required, [&](std::size_t a) {
                double v = 0;
                if (!floating(v))
                    return false;
                c.axes.values[a] = static_cast<float>(v);
                return true;
            });
        });
    }

    bool optional_controller(std::optional<Controller>& out) {
        if (absent() || d_.failed())
            return !d_.failed();
        out.emplace();
        return controller(*out);
    }

    bool vehicle_user_data(std::optional<VehicleUserData>& out) {
        if (absent() || d_.failed())
            return !d_.failed();
        out.emplace();
        static constexpr std::array<const char*, 2> names = {"pos", "user_data"};
        return record(names, {false, true}, [&](std::size_t i) {
            if (i == 1)
                return cbor_item_to_json_value(d_, out->user_data);
            if (absent() || d_.failed())
                return !d_.failed();
            out->pos.emplace();
            static constexpr std::array<const char*, 2> pos_names = {"lat", "lon"};
            return record(pos_names, {true, true},
                          [&](std::size_t k) { return floating(k == 0 ? out->pos->lat : out->pos->lon); });
        });
    }

    template <typename T> bool optional_unsigned(std::uint64_t max, const char* width, std::optional<T>& out) {
        if (absent() || d_.failed())
            return !d_.failed();
        std::uint64_t v = 0;
        if (!unsigned_int(max, width, v))
            return false;
        out = static_cast<T>(v);
        return true;
    }

    CborDecoder& decoder() { return d_; }

private:
    template <std::size_t N> bool key(const std::array<const char*, N>& names, std::size_t& index) {
        Head h;
        if (!d_.value_head(h))
            return false;
        if ((h.major != Major::Text && h.major != Major::Bytes) || h.indefinite || h.value > CBOR_SCRATCH_SIZE)
            return d_.fail_type(h, "str or bytes");
        std::string name;
        if (!d_.string_content(h, name))
            return false;
        for (std::size_t i = 0; i < N; ++i) {
            const std::size_t len = std::strlen(names[i]);
            if (len == name.size() && std::memcmp(names[i], name.data(), len) == 0) {
                index = i;
                break;
            }
        }
        return true;
    }

    bool in_range(std::uint64_t v, std::uint64_t max, const char* width, std::size_t offset, std::uint64_t& out) {
        if (v > max)
            return d_.fail_invalid("invalid value: integer `" + std::to_string(v) + "`, expected " + width, offset);
        out = v;
        return true;
    }

    bool bignum(bool negative, std::uint64_t max, const char* width, std::uint64_t& out) {
        Head h;
        if (!d_.value_head(h))
            return false;
        if (h.major != Major::Bytes)
            return d_.fail_type(h, "bytes");
        std::string bytes;
        if (!d_.string_content(h, bytes))
            return false;
        unsigned __int128 magnitude = 0;
        if (!cbor::bignum_magnitude(as_bytes(bytes), magnitude))
            return d_.fail_invalid("bigint too large", h.offset);
        if (negative)
            return d_.fail_invalid("unexpected negative integer", h.offset);
        if (magnitude > ~std::uint64_t{0})
            return d_.fail_invalid("integer too large", h.offset);
        return in_range(static_cast<std::uint64_t>(magnitude), max, width, h.offset, out);
    }

    bool skip_from(const Head& h) {
        switch (h.major) {
        case Major::Unsigned:
        case Major::Negative: return true;
        case Major::Bytes:
        case Major::Text: {
            std::string ignored;
            return d_.string_content(h, ignored);
        }
        case Major::Array:
            if (!d_.enter())
                return false;
            return items(h, [&] { return skip_value_non_break(); });
        case Major::Map:
            if (!d_.enter())
                return false;
            return items(h, [&] { return skip_value_non_break() && skip_value_non_break(); });
        case Major::Tag: {
            if (!d_.enter())
                return false;
            const bool ok = skip_value_non_break();
            d_.leave();
            return ok;
        }
        case Major::Simple:
            if (is_break(h))
                return d_.fail_type(h, "non-break");
            if (CborDecoder::is_float(h) || (h.value >= 20 && h.value <= 23))
                return true;
            return d_.fail_type(h, "known simple value");
        }
        return true;
    }

    bool skip_value_non_break() { return skip_value(); }

    CborDecoder& d_;
};

constexpr std::uint64_t kU8 = 0xFF, kU16 = 0xFFFF, kU32 = 0xFFFFFFFFull, kU64 = ~0ull;

template <typename T, typename Read> CborResult<T> run(std::span<const std::uint8_t> bytes, Read&& read) {
    CborDecoder decoder(bytes);
    Fields fields(decoder);
    T out{};
    if (!read(fields, out))
        return decoder.failed() ? decoder.error() : CborDecodeError{};
    return out;
}

bool input_client_user_data(Fields& f, InputClientUserData& e) {
    static constexpr std::array<const char*, 4> names = {"user_data", "tpx_disable_gamepad", "ack_time_returned",
                                                         "ack_time_mac_returned"};
    return f.record(names, {true, false, false, false}, [&](std::size_t i) {
        switch (i) {
        case 0: return cbor_item_to_json_value(f.decoder(), e.user_data);
        case 1: {
            if (f.absent() || f.decoder().failed())
                return !f.decoder().failed();
            bool v = false;
            if (!f.boolean(v))
                return false;
            e.tpx_disable_gamepad = v;
            return true;
        }
        case 2: return f.optional_unsigned(kU64, "u64", e.ack_time_returned);
        default: return f.optional_unsigned(kU32, "u32", e.ack_time_mac_returned);
        }
    });
}

} // namespace

CborResult<ControlMessage> decode_control_message(std::span<const std::uint8_t> bytes) {
    return run<ControlMessage>(bytes, [](Fields& f, ControlMessage& m) {
        static constexpr std::array<const char*, 7> names = {"magic",           "ack_time_returned",
                                                             "ack_time_returned_mac", "fault",
                                                             "operator_timestamp", "controller_input",
                                                             "client_user_data"};
        return f.record(names, {true, true, true, true, true, false, false}, [&](std::size_t i) {
            std::uint64_t v = 0;
            switch (i) {
            case 0: return f.unsigned_int(kU16, "u16", v) && ((m.magic = static_cast<std::uint16_t>(v)), true);
            case 1: return f.unsigned_int(kU64, "u64", m.ack_time_returned);
            case 2:
                return f.unsigned_int(kU32, "u32", v) && ((m.ack_time_returned_mac = static_cast<std::uint32_t>(v)), true);
            case 3: return f.unsigned_int(kU8, "u8", v) && ((m.fault = static_cast<std::uint8_t>(v)), true);
            case 4: return f.unsigned_int(kU64, "u64", m.operator_timestamp);
            case 5: return f.optional_controller(m.controller_input);
            default: {
                if (f.absent() || f.decoder().failed())
                    return !f.decoder().failed();
                m.client_user_data.emplace();
                static constexpr std::array<const char*, 3> inner = {"user_data", "ack_time_returned",
                                                                     "ack_time_mac_returned"};
                return f.record(inner, {true, true, true}, [&](std::size_t k) {
                    std::uint64_t u = 0;
                    if (k == 0)
                        return cbor_item_to_json_value(f.decoder(), m.client_user_data->user_data);
                    if (k == 1)
                        return f.unsigned_int(kU64, "u64", m.client_user_data->ack_time_returned);
                    return f.unsigned_int(kU32, "u32", u) &&
                           ((m.client_user_data->ack_time_mac_returned = static_cast<std::uint32_t>(u)), true);
                });
            }
            }
        });
    });
}

CborResult<FeedbackMessage> decode_feedback_message(std::span<const std::uint8_t> bytes) {
    return run<FeedbackMessage>(bytes, [](Fields& f, FeedbackMessage& m) {
        static constexpr std::array<const char*, 6> names = {"magic",           "receiver_faults",
                                                             "operator_timestamp_returned", "missing_cameras",
                                                             "vehicle_user_data", "last_remote_input"};
        return f.record(names, {true, true, true, false, false, false}, [&](std::size_t i) {
            std::uint64_t v = 0;
            switch (i) {
            case 0: return f.unsigned_int(kU16, "u16", v) && ((m.magic = static_cast<std::uint16_t>(v)), true);
            case 1: return f.unsigned_int(kU32, "u32", v) && ((m.receiver_faults = static_cast<std::uint32_t>(v)), true);
            case 2: return f.unsigned_int(kU64, "u64", m.operator_timestamp_returned);
            case 3:
                if (f.absent() || f.decoder().failed())
                    return !f.decoder().failed();
                m.missing_cameras.emplace();
                return f.text_list(*m.missing_cameras);
            case 4: return f.vehicle_user_data(m.vehicle_user_data);
            default: return f.optional_controller(m.last_remote_input);
            }
        });
    });
}

CborResult<ClientTpxShared> decode_client_tpx_shared(std::span<const std::uint8_t> bytes) {
    return run<ClientTpxShared>(bytes, [](Fields& f, ClientTpxShared& m) {
        static constexpr std::array<const char*, 2> names = {"active_vehicle", "client_user_data"};
        return f.record(names, {false, true}, [&](std::size_t i) {
            if (i == 0) {
                if (f.absent() || f.decoder().failed())
                    return !f.decoder().failed();
                m.active_vehicle.emplace();
                return f.text(*m.active_vehicle);
            }
            CborDecoder& d = f.decoder();
            Head h;
            if (!d.value_head(h))
                return false;
            if (h.major != Major::Map)
                return d.fail_type(h, "map");
            if (!d.enter())
                return false;
            (void)kClientMapReserve; // std::map reserves nothing ahead
            return f.items(h, [&] {
                std::string name;
                InputClientUserData entry;
                if (!f.text(name) || !input_client_user_data(f, entry))
                    return false;
                m.client_user_data[std::move(name)] = std::move(entry);
                return true;
            });
        });
    });
}

bool cbor_item_to_json_value(CborDecoder& d, JsonValue& out) {
    Head h;
    if (!d.head(h))
        return false;
    switch (h.major) {
    case Major::Unsigned: out = JsonValue::from_unsigned(h.value); return true;
    case Major::Negative:
        if (h.value > static_cast<std::uint64_t>(INT64_MAX))
            return d.fail_invalid("JSON number out of range", h.offset);
        out = JsonValue::from_signed(-1 - static_cast<std::int64_t>(h.value));
        return true;
    case Major::Tag: {
        const std::size_t at = h.offset;
        if (h.value != cbor::kTagPositiveBignum && h.value != cbor::kTagNegativeBignum)
            return d.fail_type(h, "any valid JSON value");
        const bool negative = h.value == cbor::kTagNegativeBignum;
        Head inner;
        if (!d.head(inner))
            return false;
        if (inner.major != Major::Bytes)
            return d.fail_type(inner, "bytes");
        std::string bytes;
        if (!d.string_content(inner, bytes))
            return false;
        unsigned __int128 magnitude = 0;
        if (!cbor::bignum_magnitude(as_bytes(bytes), magnitude))
            return d.fail_invalid("bigint too large", at);
        if (!negative) {
            if (magnitude > ~std::uint64_t{0})
                return d.fail_invalid("JSON number out of range", at);
            out = JsonValue::from_unsigned(static_cast<std::uint64_t>(magnitude));
            return true;
        }
        if (magnitude >> 127)
            return d.fail_invalid("integer too large", at);
        if (magnitude > static_cast<unsigned __int128>(INT64_MAX))
            return d.fail_invalid("JSON number out of range", at);
        out = JsonValue::from_signed(-1 - static_cast<std::int64_t>(magnitude));
        return true;
    }
    case Major::Text: {
        std::string s;
        if (!d.string_content(h, s))
            return false;
        out = JsonValue::from_string(std::move(s));
        return true;
    }
    case Major::Bytes: return d.fail_type(h, "any valid JSON value");
    case Major::Array: {
        if (!d.enter())
            return false;
        JsonValue array;
        array.kind = JsonValue::Kind::Array;
        if (!for_each_item(d, h, [&] {
                JsonValue item;
                if (!cbor_item_to_json_value(d, item))
                    return false;
                array.array.push_back(std::move(item));
                return true;
            }))
            return false;
        out = std::move(array);
        return true;
    }
    case Major::Map: {
        if (!d.enter())
            return false;
        JsonValue object;
        object.kind = JsonValue::Kind::Object;
        if (!for_each_item(d, h, [&] {
                Head key;
                if (!d.head(key))
                    return false;
                if (key.major != Major::Text || key.indefinite || key.value > CBOR_SCRATCH_SIZE)
                    return d.fail_type(key, "a string key");
                std::string name;
                JsonValue item;
                if (!d.string_content(key, name) || !cbor_item_to_json_value(d, item))
                    return false;
                object.object[std::move(name)] = std::move(item);
                return true;
            }))
            return false;
        out = std::move(object);
        return true;
    }
    case Major::Simple:
        if (CborDecoder::is_float(h)) {
            out = JsonValue::from_double(CborDecoder::float_of(h));
            return true;
        }
        if (is_simple(h, 20) || is_simple(h, 21)) {
            out = JsonValue::from_bool(h.value == 21);
            return true;
        }
        if (is_simple(h, 22) || is_simple(h, 23)) {
            out = JsonValue{};
            return true;
        }
        return d.fail_type(h, "any valid JSON value");
    }
    return false;
}

} // namespace tpx
