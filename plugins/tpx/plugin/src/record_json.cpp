// JSON forms of the control link's records: compact text with fields in
// table order (TCP), the webview's JsonValue tree (members in key order,
// f32 widened to f64), and the display texts of the status views.
#include "records.h"

#include <cmath>
#include <string_view>

namespace tpx {

namespace {

// Appends `"name":` with the separating comma of all but the first field.
class JsonFields {
public:
    // Opens the object at once, so creating a JsonFields on the string returned for a field starts
    // a nested object as that field's value. No destructor closes it: `close` must be called once,
    // after the last field and before the parent writes its next one.
    explicit JsonFields(std::string& out) : out_(out) { out_ += '{'; }
    // Returns the whole output string, ready for the value, and exactly one value must be appended
    // before the next call. Fields `a` and `b`, each given 1, build {"a":1,"b":1 and `close` adds
    // the last brace.
    std::string& operator()(std::string_view name) {
        if (!first_)
            out_ += ',';
        first_ = false;
        json::append_json_string(out_, name);
        out_ += ':';
        return out_;
    }
    void close() { out_ += '}'; }

private:
    std::string& out_;
    bool first_ = true;
};

void text_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }

template <typename T> void text_optional_u(std::string& out, const std::optional<T>& v) {
    if (v)
        out += std::to_string(*v);
    else
        out += "null";
}

void text_controller(std::string& out, const std::optional<Controller>& c) {
    if (!c) {
        out += "null";
        return;
    }
    JsonFields f(out);
    {
        // The call to `f` writes the key, then the new JsonFields opens its object right behind
        // it. The C++ braces only limit the scope of the names; the `close` calls end the JSON
        // objects, innermost first.
        JsonFields b(f("buttons"));
        for (std::size_t i = 0; i < kButtonNames.size(); ++i)
            b(kButtonNames[i]) += c->buttons.pressed[i] ? "true" : "false";
        b.close();
    }
    {
        JsonFields a(f("axes"));
        // Passes the float as it is, where value_controller widens it first: 0.1f as a double is
        // about 0.100000001490116.
        for (std::size_t i = 0; i < kAxisNames.size(); ++i)
            json::append_json_float(a(kAxisNames[i]), c->axes.values[i]);
        a.close();
    }
    f.close();
}

void text_vehicle_user_data(std::string& out, const std::optional<VehicleUserData>& v) {
    if (!v) {
        out += "null";
        return;
    }
    JsonFields f(out);
    // `pos` is the shared output string, not a buffer of its own, so the value has to be finished
    // before `f` is called again.
    std::string& pos = f("pos");
    if (v->pos) {
        JsonFields p(pos);
        json::append_json_double(p("lat"), v->pos->lat);
        json::append_json_double(p("lon"), v->pos->lon);
        p.close();
    } else {
        pos += "null";
    }
    json::write_json(f("user_data"), v->user_data);
    f.close();
}

void text_list(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        json::append_json_string(out, list[i]);
    }
    out += ']';
}

// The JsonValue tree.
JsonValue object() {
    // The kind is set even if no member follows, so an empty record stays an object. Code such as
    // put_json chooses by `kind`, not by which container is filled.
    JsonValue v;
    v.kind = JsonValue::Kind::Object;
    return v;
}

JsonValue value_list(const std::vector<std::string>& list) {
    JsonValue v;
    v.kind = JsonValue::Kind::Array;
    for (const std::string& s : list)
        v.array.push_back(JsonValue::from_string(s));
    return v;
}

JsonValue value_controller(const std::optional<Controller>& c) {
    // A default JsonValue stands for the absent controller, where the text form writes null.
    if (!c)
        return {};
    JsonValue buttons = object();
    for (std::size_t i = 0; i < kButtonNames.size(); ++i)
        buttons.object[kButtonNames[i]] = JsonValue::from_bool(c->buttons.pressed[i]);
    JsonValue axes = object();
    for (std::size_t i = 0; i < kAxisNames.size(); ++i)
        axes.object[kAxisNames[i]] = JsonValue::from_double(static_cast<double>(c->axes.values[i]));
    JsonValue v = object();
    v.object["buttons"] = std::move(buttons);
    v.object["axes"] = std::move(axes);
    return v;
}

JsonValue value_vehicle_user_data(const std::optional<VehicleUserData>& d) {
    if (!d)
        return {};
    JsonValue v = object();
    if (d->pos) {
        JsonValue pos = object();
        pos.object["lat"] = JsonValue::from_double(d->pos->lat);
        pos.object["lon"] = JsonValue::from_double(d->pos->lon);
        v.object["pos"] = std::move(pos);
    } else {
        v.object["pos"] = JsonValue{};
    }
    v.object["user_data"] = d->user_data;
    return v;
}

// Rust-style debug text of an f32: shortest digits, ".0" on whole numbers,
// exponent form outside 1e-4 .. 1e16.
std::string float_debug(float value) {
    // NaN and infinity go first: they have no digits to print, and NaN fails the ordering
    // comparisons below.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    const float magnitude = std::fabs(value);
    std::string out;
    // Zero is excluded explicitly because it lies below 1e-4 yet prints plainly. Using the
    // magnitude makes the limits hold for both signs: -0.00005 takes the exponent form, 0.0001 and
    // 1.5 the plain one, and 1e16 the exponent form again.
    if (magnitude != 0.0f && (magnitude < 1e-4f || magnitude >= 1e16f))
        json::append_float_exponent(out, value);
    else
        json::append_float_plain(out, value);
    return out;
}

} // namespace

std::string debug_float(float value) { return float_debug(value); }

void write_ecu_command_json(std::string& out, const EcuCommandMessage& m) {
    JsonFields f(out);
    text_controller(f("controller"), m.controller);
    {
        JsonFields t(f("telemetry"));
        text_u64(t("latency"), m.telemetry.latency);
        t("fault") += m.telemetry.fault ? "true" : "false";
        json::append_json_string(t("fault_reason"), m.telemetry.fault_reason);
        t.close();
    }
    text_u64(f("ack_time"), m.ack_time);
    text_u64(f("ack_time_mac"), m.ack_time_mac);
    std::string& user = f("client_user_data");
    // An absent value and one that is itself JSON null come out the same in the text.
    if (m.client_user_data)
        json::write_json(user, *m.client_user_data);
    else
        user += "null";
    f.close();
}

// Appends to `out` without clearing it, so a caller that reuses a string empties it first, as the
// TCP write branch does.
void write_client_feedback_json(std::string& out, const ClientFeedbackMessage& m) {
    JsonFields f(out);
    {
        JsonFields map(f("vehicle_feedback"));
        for (const auto& [name, v] : m.vehicle_feedback) {
            // Vehicle names are keys, so they get the same string escaping as field names. `r`
            // must be closed inside the loop, before `map` writes the next vehicle.
            JsonFields r(map(name));
            text_u64(r("ping_latency_ms"), v.ping_latency_ms);
            text_optional_u(r("message_latency_roundtrip"), v.message_latency_roundtrip);
            text_u64(r("ms_since_last_vehicle_data"), v.ms_since_last_vehicle_data);
            std::string& cams = r("missing_cameras");
            if (v.missing_cameras)
                text_list(cams, *v.missing_cameras);
            else
                cams += "null";
            text_list(r("sender_fault"), v.sender_fault);
            text_list(r("receiver_fault"), v.receiver_fault);
            text_vehicle_user_data(r("vehicle_data"), v.vehicle_data);
            text_controller(r("last_remote_input"), v.last_remote_input);
            text_u64(r("ack_time"), v.ack_time);
            text_u64(r("ack_time_mac"), v.ack_time_mac);
            r.close();
        }
        map.close();
    }
    text_controller(f("last_input"), m.last_input);
    f.close();
}

// The vehicle's data goes under `vehicle_user_data` here, but under `vehicle_data` in the client
// feedback.
void write_vehicle_response_json(std::string& out, const VehicleResponseMessage& m) {
    JsonFields f(out);
    text_u64(f("ack_time"), m.ack_time);
    text_u64(f("ack_time_mac"), m.ack_time_mac);
    text_vehicle_user_data(f("vehicle_user_data"), m.vehicle_user_data);
    f.close();
}

void write_client_tpx_shared_json(std::string& out, const ClientTpxShared& m) {
    JsonFields f(out);
    std::string& active = f("active_vehicle");
    if (m.active_vehicle)
        json::append_json_string(active, *m.active_vehicle);
    else
        active += "null";
    {
        JsonFields map(f("client_user_data"));
        for (const auto& [name, e] : m.client_user_data) {
            JsonFields r(map(name));
            json::write_json(r("user_data"), e.user_data);
            std::string& flag = r("tpx_disable_gamepad");
            // The inner test reads the flag only once the outer one has found it present, which
            // gives true, false or null.
            flag += e.tpx_disable_gamepad ? (*e.tpx_disable_gamepad ? "true" : "false") : "null";
            text_optional_u(r("ack_time_returned"), e.ack_time_returned);
            text_optional_u(r("ack_time_mac_returned"), e.ack_time_mac_returned);
            r.close();
        }
        map.close();
    }
    f.close();
}

// Carries the same fields as write_client_feedback_json and encode_client_feedback_cbor, so a new
// field belongs in all three.
JsonValue client_feedback_to_json_value(const ClientFeedbackMessage& m) {
    JsonValue vehicles = object();
    for (const auto& [name, v] : m.vehicle_feedback) {
        JsonValue r = object();
        r.object["ping_latency_ms"] = JsonValue::from_unsigned(v.ping_latency_ms);
        r.object["message_latency_roundtrip"] =
            v.message_latency_roundtrip ? JsonValue::from_unsigned(*v.message_latency_roundtrip) : JsonValue{};
        r.object["ms_since_last_vehicle_data"] = JsonValue::from_unsigned(v.ms_since_last_vehicle_data);
        r.object["missing_cameras"] = v.missing_cameras ? value_list(*v.missing_cameras) : JsonValue{};
        r.object["sender_fault"] = value_list(v.sender_fault);
        r.object["receiver_fault"] = value_list(v.receiver_fault);
        r.object["vehicle_data"] = value_vehicle_user_data(v.vehicle_data);
        r.object["last_remote_input"] = value_controller(v.last_remote_input);
        r.object["ack_time"] = JsonValue::from_unsigned(v.ack_time);
        r.object["ack_time_mac"] = JsonValue::from_unsigned(v.ack_time_mac);
        vehicles.object[name] = std::move(r);
    }
    JsonValue out = object();
    out.object["vehicle_feedback"] = std::move(vehicles);
    out.object["last_input"] = value_controller(m.last_input);
    return out;
}

// Gives one indented line for each axis and no newline after the closing brace.
std::string debug_text_axes(const Axes& axes) {
    std::string out = "Axes {\n";
    for (std::size_t i = 0; i < kAxisNames.size(); ++i)
        out += std::string("    ") + kAxisNames[i] + ": " + float_debug(axes.values[i]) + ",\n";
    return out + "}";
}

std::string debug_text_buttons(const Buttons& buttons) {
    std::string out = "Buttons {\n";
    for (std::size_t i = 0; i < kButtonNames.size(); ++i)
        out += std::string("    ") + kButtonNames[i] + ": " + (buttons.pressed[i] ? "true" : "false") + ",\n";
    return out + "}";
}

// Repeats the loops of the two functions above because its entries sit one level deeper, with
// eight spaces instead of four, and its inner blocks end in a comma.
std::string describe_controller(const Controller& c) {
    std::string out = "Controller {\n    buttons: Buttons {\n";
    for (std::size_t i = 0; i < kButtonNames.size(); ++i)
        out += std::string("        ") + kButtonNames[i] + ": " + (c.buttons.pressed[i] ? "true" : "false") + ",\n";
    out += "    },\n    axes: Axes {\n";
    for (std::size_t i = 0; i < kAxisNames.size(); ++i)
        out += std::string("        ") + kAxisNames[i] + ": " + float_debug(c.axes.values[i]) + ",\n";
    out += "    },\n}";
    return out;
}

// The common reflected CRC-32: it starts at all ones, takes the low bit first and inverts the
// result. No bytes give 0, and the ASCII text 123456789 gives 0xCBF43926.
std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        // `0u - (crc & 1u)` is all ones when the low bit is set and 0 otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Layout: magic in bytes 0-1, time in 2-9, MAC in 10-13, checksum in 14-17, each low byte first
// whatever the host's byte order. receive_feedback_message reads time and MAC at the same offsets,
// so they must change together.
std::array<std::uint8_t, ACK_METADATA_SIZE> make_ack_metadata(std::uint64_t ack_time, std::uint32_t ack_time_mac) {
    std::array<std::uint8_t, ACK_METADATA_SIZE> out{};
    out[0] = static_cast<std::uint8_t>(ACK_METADATA_MAGIC);
    out[1] = static_cast<std::uint8_t>(ACK_METADATA_MAGIC >> 8);
    // A time of 0x0102 puts 0x02 into byte 2 and 0x01 into byte 3; bytes 4 to 9 stay 0.
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<std::uint8_t>(ack_time >> (8 * i));
    for (int i = 0; i < 4; ++i)
        out[10 + i] = static_cast<std::uint8_t>(ack_time_mac >> (8 * i));
    // Must come after the first 14 bytes are filled. The last four are left out, as they hold the
    // result itself.
    const std::uint32_t crc = crc32_ieee(std::span<const std::uint8_t>(out.data(), 14));
    for (int i = 0; i < 4; ++i)
        out[14 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return out;
}

bool ack_metadata_is_valid(std::span<const std::uint8_t, ACK_METADATA_SIZE> bytes) {
    if (bytes[0] != static_cast<std::uint8_t>(ACK_METADATA_MAGIC) ||
        bytes[1] != static_cast<std::uint8_t>(ACK_METADATA_MAGIC >> 8))
        return false;
    // Covers the same 14 bytes as make_ack_metadata; a single changed bit in them or in the stored
    // checksum makes the two differ.
    const std::uint32_t crc = crc32_ieee(bytes.first(14));
    std::uint32_t stored = 0;
    // The cast comes before the shift, so the top byte moves into bits 24 to 31 as unsigned rather
    // than into the sign bit of an int.
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<std::uint32_t>(bytes[14 + i]) << (8 * i);
    return crc == stored;
}

} // namespace tpx
