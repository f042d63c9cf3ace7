// CBOR forms of the control link's records: definite maps keyed by the field
// names in table order, shortest integers and floats, absent values as null.
#include "records.h"

#include "cbor/cbor_writer.h"

namespace tpx {

namespace {

// Goes by `kind` alone and calls itself for nested values. Array and map headers carry the element
// count, so the size is written before the items and must match them.
void put_json(cbor::Writer& w, const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Kind::Null: w.null(); break;
    case JsonValue::Kind::Bool: w.boolean(v.boolean); break;
    case JsonValue::Kind::Unsigned: w.unsigned_int(v.u); break;
    case JsonValue::Kind::Signed: w.signed_int(v.i); break;
    case JsonValue::Kind::Float: w.floating(v.f); break;
    case JsonValue::Kind::String: w.text(v.string); break;
    case JsonValue::Kind::Array:
        w.array(v.array.size());
        for (const JsonValue& item : v.array)
            put_json(w, item);
        break;
    case JsonValue::Kind::Object:
        w.map(v.object.size());
        for (const auto& [key, item] : v.object) {
            w.text(key);
            put_json(w, item);
        }
        break;
    }
}

// Every button and axis is written, pressed or not, so the map sizes come straight from the name
// tables. The tables' order must match the indexes of `pressed` and `values`.
void put_controller(cbor::Writer& w, const Controller& c) {
    w.map(2);
    w.text("buttons");
    w.map(kButtonNames.size());
    for (std::size_t i = 0; i < kButtonNames.size(); ++i) {
        w.text(kButtonNames[i]);
        w.boolean(c.buttons.pressed[i]);
    }
    w.text("axes");
    w.map(kAxisNames.size());
    for (std::size_t i = 0; i < kAxisNames.size(); ++i) {
        w.text(kAxisNames[i]);
        // Widening a float to double is exact, so the writer can still pick a shorter form: 0.5
        // fits a 16-bit float, while 0.1f needs 32 bits.
        w.floating(static_cast<double>(c.axes.values[i]));
    }
}

// Writes null instead of leaving the key out, which keeps the pair count of the surrounding map
// fixed.
void put_optional_controller(cbor::Writer& w, const std::optional<Controller>& c) {
    if (c)
        put_controller(w, *c);
    else
        w.null();
}

// Two kinds of absence stay apart: no record gives a single null, while a record without a
// position gives a map whose `pos` is null.
void put_vehicle_user_data(cbor::Writer& w, const std::optional<VehicleUserData>& v) {
    if (!v) {
        w.null();
        return;
    }
    w.map(2);
    w.text("pos");
    if (v->pos) {
        w.map(2);
        w.text("lat");
        w.floating(v->pos->lat);
        w.text("lon");
        w.floating(v->pos->lon);
    } else {
        w.null();
    }
    w.text("user_data");
    put_json(w, v->user_data);
}

void put_text_list(cbor::Writer& w, const std::vector<std::string>& list) {
    w.array(list.size());
    for (const std::string& s : list)
        w.text(s);
}

// Null and an empty array differ: null says there is no list, an empty array that the list has
// nothing in it.
void put_optional_text_list(cbor::Writer& w, const std::optional<std::vector<std::string>>& list) {
    if (list)
        put_text_list(w, *list);
    else
        w.null();
}

// Zero is a value of its own here: an optional holding 0 is written as 0, an empty one as null.
template <typename T> void put_optional_unsigned(cbor::Writer& w, const std::optional<T>& v) {
    if (v)
        w.unsigned_int(*v);
    else
        w.null();
}

} // namespace

std::vector<std::uint8_t> encode_control_message(const ControlMessage& m) {
    std::vector<std::uint8_t> out;
    cbor::Writer w(out);
    // The count must equal the pairs written below. CBOR puts a small count into the header byte,
    // so 7 pairs give 0xA7. With a key added and the count left at 7, a decoder would end the map
    // early and take the eighth key for a separate item.
    w.map(7);
    w.text("magic");
    w.unsigned_int(m.magic);
    w.text("ack_time_returned");
    w.unsigned_int(m.ack_time_returned);
    w.text("ack_time_returned_mac");
    w.unsigned_int(m.ack_time_returned_mac);
    w.text("fault");
    w.unsigned_int(m.fault);
    w.text("operator_timestamp");
    w.unsigned_int(m.operator_timestamp);
    w.text("controller_input");
    put_optional_controller(w, m.controller_input);
    w.text("client_user_data");
    if (m.client_user_data) {
        // Mind the key names: this inner map has `ack_time_mac_returned`, the outer one
        // `ack_time_returned_mac`. They are part of the encoded form and not interchangeable.
        w.map(3);
        w.text("user_data");
        put_json(w, m.client_user_data->user_data);
        w.text("ack_time_returned");
        w.unsigned_int(m.client_user_data->ack_time_returned);
        w.text("ack_time_mac_returned");
        w.unsigned_int(m.client_user_data->ack_time_mac_returned);
    } else {
        w.null();
    }
    return out;
}

std::vector<std::uint8_t> encode_feedback_message(const FeedbackMessage& m) {
    std::vector<std::uint8_t> out;
    cbor::Writer w(out);
    w.map(6);
    w.text("magic");
    w.unsigned_int(m.magic);
    w.text("receiver_faults");
    // Goes out as the raw number, which receive_feedback_message stores as the whole receiver
    // fault word.
    w.unsigned_int(m.receiver_faults);
    w.text("operator_timestamp_returned");
    w.unsigned_int(m.operator_timestamp_returned);
    w.text("missing_cameras");
    put_optional_text_list(w, m.missing_cameras);
    w.text("vehicle_user_data");
    put_vehicle_user_data(w, m.vehicle_user_data);
    w.text("last_remote_input");
    put_optional_controller(w, m.last_remote_input);
    return out;
}

std::vector<std::uint8_t> encode_client_feedback_cbor(const ClientFeedbackMessage& m) {
    std::vector<std::uint8_t> out;
    cbor::Writer w(out);
    w.map(2);
    w.text("vehicle_feedback");
    // The count is the number of vehicles, so with none the key is still there and holds an empty
    // map.
    w.map(m.vehicle_feedback.size());
    for (const auto& [name, f] : m.vehicle_feedback) {
        w.text(name);
        w.map(10);
        w.text("ping_latency_ms");
        w.unsigned_int(f.ping_latency_ms);
        w.text("message_latency_roundtrip");
        put_optional_unsigned(w, f.message_latency_roundtrip);
        w.text("ms_since_last_vehicle_data");
        w.unsigned_int(f.ms_since_last_vehicle_data);
        w.text("missing_cameras");
        put_optional_text_list(w, f.missing_cameras);
        w.text("sender_fault");
        // No faults give an empty array here, not null.
        put_text_list(w, f.sender_fault);
        w.text("receiver_fault");
        put_text_list(w, f.receiver_fault);
        w.text("vehicle_data");
        put_vehicle_user_data(w, f.vehicle_data);
        w.text("last_remote_input");
        put_optional_controller(w, f.last_remote_input);
        w.text("ack_time");
        w.unsigned_int(f.ack_time);
        w.text("ack_time_mac");
        w.unsigned_int(f.ack_time_mac);
    }
    w.text("last_input");
    put_optional_controller(w, m.last_input);
    return out;
}

std::vector<std::uint8_t> encode_client_tpx_shared(const ClientTpxShared& m) {
    std::vector<std::uint8_t> out;
    cbor::Writer w(out);
    // Uses the same keys as write_client_tpx_shared_json; a field added to one belongs in the
    // other, and in the count here.
    w.map(2);
    w.text("active_vehicle");
    if (m.active_vehicle)
        w.text(*m.active_vehicle);
    else
        w.null();
    w.text("client_user_data");
    w.map(m.client_user_data.size());
    for (const auto& [name, entry] : m.client_user_data) {
        w.text(name);
        w.map(4);
        w.text("user_data");
        put_json(w, entry.user_data);
        w.text("tpx_disable_gamepad");
        // Three states reach the reader: true, false, and null when the entry leaves the flag
        // unset.
        if (entry.tpx_disable_gamepad)
            w.boolean(*entry.tpx_disable_gamepad);
        else
            w.null();
        w.text("ack_time_returned");
        put_optional_unsigned(w, entry.ack_time_returned);
        w.text("ack_time_mac_returned");
        put_optional_unsigned(w, entry.ack_time_mac_returned);
    }
    return out;
}

} // namespace tpx
