// Decoding of `ServerMessage` and every record and enum inside it.
#include "cbor/cbor_reader.h"
#include "fleet_shared/fleet_codec.h"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace fleet_shared {

namespace {

using cbor::Head;
using cbor::Items;
using cbor::Major;
using cbor::Reader;

// ---- Records -------------------------------------------------------------------

template <std::size_t N>
struct RecordSpec {
    std::array<const char*, N> fields;
    std::uint32_t optional_mask = 0; // bit i: field i may be left out of the map form
    const char* non_map = "map";      // wanted text for an item that is neither form
    const char* array_form = nullptr; // wanted text of a short array; null: no array form
};

template <std::size_t N, class ReadField>
bool read_record_map(Reader& r, const Head& head, const RecordSpec<N>& spec, ReadField& read_field) {
    if (!r.enter())
        return false;
    Items items = Reader::items_of(head);
    std::uint32_t seen = 0;
    bool more = false;
    while (r.next_item(items, more) && more) {
        const std::size_t key_offset = r.offset();
        std::string_view name;
        if (!r.read_name(name))
            return false;
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
            if (name == spec.fields[i]) {
                index = i;
                break;
            }
        }
        if (index == N) {
            if (!r.skip_value())
                return false;
            continue;
        }
        if (seen & (1u << index))
            return r.fail_semantic(cbor::duplicate_field(spec.fields[index]), key_offset);
        seen |= 1u << index;
        if (!read_field(index))
            return false;
    }
    if (r.failed())
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (!(seen & (1u << i)) && !(spec.optional_mask & (1u << i)))
            return r.fail_semantic(cbor::missing_field(spec.fields[i]), head.offset);
    }
    r.leave();
    return true;
}

template <std::size_t N, class ReadField>
bool read_record_array(Reader& r, const Head& head, const RecordSpec<N>& spec, ReadField& read_field) {
    if (!r.enter())
        return false;
    Items items = Reader::items_of(head);
    bool more = false;
    for (std::size_t i = 0; i < N; ++i) {
        if (!r.next_item(items, more))
            return false;
        if (!more)
            return r.fail_semantic(cbor::invalid_length(i, spec.array_form), head.offset);
        if (!read_field(i))
            return false;
    }
    // Elements beyond the fields are skipped, like unknown map entries.
    while (r.next_item(items, more) && more) {
        if (!r.skip_value())
            return false;
    }
    if (r.failed())
        return false;
    r.leave();
    return true;
}

template <std::size_t N, class ReadField>
bool read_record(Reader& r, const RecordSpec<N>& spec, ReadField read_field) {
    Head head;
    if (!r.read_value_head(head))
        return false;
    if (head.major == Major::Map)
        return read_record_map(r, head, spec, read_field);
    if (head.major == Major::Array && spec.array_form)
        return read_record_array(r, head, spec, read_field);
    return r.fail_invalid_type(head, spec.non_map);
}

// ---- Enums -----------------------------------------------------------------------

template <std::size_t N>
struct EnumSpec {
    std::array<const char*, N> variants;
};

// Reads an enum up to its variant: `index` is the variant, `in_map` tells
// whether the one-entry map form was used. Takes one nesting level; the
// caller reads the value (if any) and then calls `r.leave()`.
template <std::size_t N>
bool read_enum_head(Reader& r, const EnumSpec<N>& spec, std::size_t& index, bool& in_map) {
    Head head;
    if (!r.read_value_head(head))
        return false;
    std::string_view name;
    const std::size_t name_offset = head.offset;
    if (head.major == Major::Text || (head.major == Major::Bytes && !head.indefinite)) {
        in_map = false;
        if (!r.name_from(head, name, "enum"))
            return false;
    } else if (head.major == Major::Map && !head.indefinite && head.value == 1) {
        in_map = true;
        if (!r.read_name(name))
            return false;
    } else {
        return r.fail_invalid_type(head, "enum");
    }
    if (!r.enter())
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (name == spec.variants[i]) {
            index = i;
            return true;
        }
    }
    std::array<std::string, N> names;
    for (std::size_t i = 0; i < N; ++i)
        names[i] = spec.variants[i];
    return r.fail_semantic(cbor::unknown_variant(std::string(name), names.data(), N), name_offset);
}

// A plain variant is complete; in the map form its value is skipped.
bool finish_plain(Reader& r, bool in_map) {
    if (in_map && !r.skip_value())
        return false;
    r.leave();
    return true;
}

// Reads a whole enum whose variants are all plain.
template <class E, std::size_t N>
bool read_plain_enum(Reader& r, const EnumSpec<N>& spec, E& out) {
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map) || !finish_plain(r, in_map))
        return false;
    out = static_cast<E>(index);
    return true;
}

// ---- Values --------------------------------------------------------------------

template <class Tag>
bool read_id(Reader& r, Identifier<Tag>& out) {
    Head head;
    if (!r.read_value_head(head))
        return false;
    if (head.major != Major::Bytes || head.indefinite)
        return r.fail_invalid_type(head, "a 16 byte array");
    std::span<const std::uint8_t> bytes;
    if (!r.string_bytes(head, bytes))
        return false;
    if (bytes.size() != 16)
        return r.fail_semantic("UUID parsing failed: invalid length: expected 16 bytes, found " +
                                   std::to_string(bytes.size()),
                               head.offset);
    std::memcpy(out.bytes.data(), bytes.data(), 16);
    return true;
}

bool read_uuid(Reader& r, Uuid& out) {
    RelayId id;
    if (!read_id(r, id))
        return false;
    out = id.bytes;
    return true;
}

bool read_key(Reader& r, PublicKey& out) { return r.read_fixed_bytes(out.bytes.data(), 32, "an array of length 32"); }

bool read_token(Reader& r, SessionToken& out) {
    return r.read_fixed_bytes(out.bytes.data(), 32, "an array of length 32");
}

bool read_i32(Reader& r, std::int32_t& out) {
    std::int64_t v = 0;
    if (!r.read_signed(INT32_MIN, INT32_MAX, "i32", v))
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

template <class T, class ReadValue>
bool read_optional(Reader& r, std::optional<T>& out, ReadValue read_value) {
    if (r.take_null_or_undefined()) {
        out.reset();
        return !r.failed();
    }
    if (r.failed())
        return false;
    T value{};
    if (!read_value(r, value))
        return false;
    out = std::move(value);
    return true;
}

template <class T, class ReadValue>
bool read_list(Reader& r, std::vector<T>& out, ReadValue read_value) {
    Head head;
    if (!r.read_value_head(head))
        return false;
    if (head.major == Major::Bytes && !head.indefinite && head.value == 0) {
        out.clear();
        return true;
    }
    if (head.major != Major::Array)
        return r.fail_invalid_type(head, "a sequence");
    if (!r.enter())
        return false;
    out.clear();
    Items items = Reader::items_of(head);
    bool more = false;
    while (r.next_item(items, more) && more) {
        T value{};
        if (!read_value(r, value))
            return false;
        out.push_back(std::move(value));
    }
    if (r.failed())
        return false;
    r.leave();
    return true;
}

constexpr EnumSpec<2> kConnectionType{{"Operator", "Vehicle"}};
constexpr EnumSpec<3> kAvailability{{"Available", "Monitored", "Controlled"}};
constexpr EnumSpec<2> kAddressFamily{{"V4", "V6"}};

bool read_socket_address(Reader& r, SocketAddress& out) {
    std::size_t family = 0;
    bool in_map = false;
    if (!read_enum_head(r, kAddressFamily, family, in_map))
        return false;
    out = SocketAddress{};
    out.v6 = family == 1;
    const std::size_t octets = out.v6 ? 16 : 4;
    Head head;
    if (!r.read_value_head(head))
        return false;
    if (head.major != Major::Array)
        return r.fail_invalid_type(head, "a tuple of size 2");
    if (!r.enter())
        return false;
    Items items = Reader::items_of(head);
    bool more = false;
    if (!r.next_item(items, more))
        return false;
    if (!more)
        return r.fail_semantic(cbor::invalid_length(0, "a tuple of size 2"), head.offset);
    if (!r.read_fixed_bytes(out.octets.data(), octets, out.v6 ? "an array of length 16" : "an array of length 4"))
        return false;
    if (!r.next_item(items, more))
        return false;
    if (!more)
        return r.fail_semantic(cbor::invalid_length(1, "a tuple of size 2"), head.offset);
    std::uint64_t port = 0;
    if (!r.read_unsigned(65535, "u16", port))
        return false;
    out.port = static_cast<std::uint16_t>(port);
    while (r.next_item(items, more) && more) {
        if (!r.skip_value())
            return false;
    }
    if (r.failed())
        return false;
    r.leave(); // the tuple
    r.leave(); // the enum
    return true;
}

bool read_optional_address(Reader& r, std::optional<SocketAddress>& out) {
    return read_optional(r, out, read_socket_address);
}

bool read_connection_id(Reader& r, ConnectionId& out) {
    static constexpr RecordSpec<2> spec{{"id", "connection_type"}, 0, "struct ConnectionId", nullptr};
    return read_record(r, spec, [&](std::size_t i) {
        return i == 0 ? read_uuid(r, out.id) : read_plain_enum(r, kConnectionType, out.connection_type);
    });
}

bool read_signed_connection_id(Reader& r, SignedConnectionId& out) {
    static constexpr const char* kWanted = "tuple struct SignedConnectionId with 2 elements";
    Head head;
    if (!r.read_value_head(head))
        return false;
    if (head.major != Major::Array)
        return r.fail_invalid_type(head, "tuple struct SignedConnectionId");
    if (!r.enter())
        return false;
    Items items = Reader::items_of(head);
    bool more = false;
    for (int i = 0; i < 2; ++i) {
        if (!r.next_item(items, more))
            return false;
        if (!more)
            return r.fail_semantic(cbor::invalid_length(static_cast<std::uint64_t>(i), kWanted), head.offset);
        if (i == 0 ? !read_connection_id(r, out.connection_id) : !r.read_byte_sequence(out.signature))
            return false;
    }
    while (r.next_item(items, more) && more) {
        if (!r.skip_value())
            return false;
    }
    if (r.failed())
        return false;
    r.leave();
    return true;
}

bool read_relay_server_info(Reader& r, RelayServerInfo& out) {
    static constexpr RecordSpec<3> spec{{"address", "pub_key", "address_v6"}, 1u << 2, "map", nullptr};
    return read_record(r, spec, [&](std::size_t i) {
        switch (i) {
        case 0: return read_socket_address(r, out.address);
        case 1: return read_key(r, out.pub_key);
        default: return read_optional_address(r, out.address_v6);
        }
    });
}

bool read_optional_relay(Reader& r, std::optional<RelayServerInfo>& out) {
    return read_optional(r, out, read_relay_server_info);
}

bool read_relay_information(Reader& r, RelayInformation& out) {
    static constexpr RecordSpec<3> spec{{"id", "ip", "ip_v6"}, 1u << 2, "map", nullptr};
    return read_record(r, spec, [&](std::size_t i) {
        switch (i) {
        case 0: return read_id(r, out.id);
        case 1: return read_socket_address(r, out.ip);
        default: return read_optional_address(r, out.ip_v6);
        }
    });
}

bool read_vehicle_information(Reader& r, VehicleInformation& out) {
    static constexpr RecordSpec<3> spec{{"id", "name", "availability"}, 0, "map", nullptr};
    return read_record(r, spec, [&](std::size_t i) {
        switch (i) {
        case 0: return read_id(r, out.id);
        case 1: return r.read_text(out.name);
        default: return read_plain_enum(r, kAvailability, out.availability);
        }
    });
}

// A field variant's record: a map, or an array of its field values.
template <std::size_t N>
constexpr RecordSpec<N> variant_spec(std::array<const char*, N> fields, std::uint32_t optional_mask,
                                     const char* wanted, const char* wanted_array) {
    return RecordSpec<N>{fields, optional_mask, wanted, wanted_array};
}

// A struct variant: its record read into a fresh T (field(v, i) reads field
// i), then stored in `out`.
template <class T, class Out, std::size_t N, class Field>
bool read_variant(Reader& r, const RecordSpec<N>& fields, Out& out, Field field) {
    T v;
    if (!read_record(r, fields, [&](std::size_t i) { return field(v, i); }))
        return false;
    out = std::move(v);
    return true;
}

// Records of one field, shared by several messages.
template <class T>
bool read_relay_field(Reader& r, T& v) {
    return read_relay_server_info(r, v.relay_server_info);
}
template <class T, class Out, std::size_t N>
bool read_relay_variant(Reader& r, const RecordSpec<N>& fields, Out& out) {
    return read_variant<T>(r, fields, out, [&](T& v, std::size_t) { return read_relay_field(r, v); });
}
template <class T, class Out, std::size_t N>
bool read_reason_variant(Reader& r, const RecordSpec<N>& fields, Out& out) {
    return read_variant<T>(r, fields, out, [&](T& v, std::size_t) { return r.read_text(v.reason); });
}
// Fields 0 to 2 of the accepted answers: request_id, vehicle_id, session_id.
template <class T>
bool read_session_ids(Reader& r, T& v, std::size_t i) {
    switch (i) {
    case 0: return read_id(r, v.request_id);
    case 1: return read_id(r, v.vehicle_id);
    default: return read_id(r, v.session_id);
    }
}

// ---- Server messages --------------------------------------------------------------

bool read_authentication_response(Reader& r, AuthenticationResponse& out) {
    static constexpr EnumSpec<3> spec{{"Success", "ValidationError", "UnknownError"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    if (index == 2) {
        out = AuthenticationUnknownError{};
        return finish_plain(r, in_map);
    }
    if (index == 1) {
        AuthenticationValidationError v;
        if (!r.read_text(v.text))
            return false;
        out = std::move(v);
    } else {
        static constexpr auto fields =
            variant_spec<3>({"session_token", "connection_id", "protocol_version"}, 1u << 2,
                            "struct variant AuthenticationResponse::Success",
                            "struct variant AuthenticationResponse::Success with 3 elements");
        if (!read_variant<AuthenticationSuccess>(r, fields, out, [&](AuthenticationSuccess& v, std::size_t i) {
                switch (i) {
                case 0: return read_token(r, v.session_token);
                case 1: return read_signed_connection_id(r, v.connection_id);
                default: return read_optional(r, v.protocol_version, read_i32);
                }
            }))
            return false;
    }
    r.leave();
    return true;
}

bool read_control_response(Reader& r, ControlVehicleResponse& out) {
    static constexpr EnumSpec<5> spec{
        {"Accepted", "UnknownError", "ZirodavaUnavailable", "ZirodavaUnavailableV2", "NoRelaysAvailable"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    switch (index) {
    case 1: out = ControlVehicleUnknownError{}; return finish_plain(r, in_map);
    case 2: out = ControlVehicleZirodavaUnavailable{}; return finish_plain(r, in_map);
    case 4: out = ControlVehicleNoRelaysAvailable{}; return finish_plain(r, in_map);
    case 3: {
        static constexpr auto fields =
            variant_spec<1>({"reason"}, 0, "struct variant ControlVehicleResponse::ZirodavaUnavailableV2",
                            "struct variant ControlVehicleResponse::ZirodavaUnavailableV2 with 1 element");
        if (!read_reason_variant<ControlVehicleZirodavaUnavailableV2>(r, fields, out))
            return false;
        break;
    }
    default: {
        static constexpr auto fields = variant_spec<7>(
            {"request_id", "vehicle_id", "session_id", "link_count", "setup_relay", "relay_server_info",
             "has_project"},
            (1u << 4) | (1u << 6), "struct variant ControlVehicleResponse::Accepted",
            "struct variant ControlVehicleResponse::Accepted with 7 elements");
        if (!read_variant<ControlVehicleAccepted>(r, fields, out, [&](ControlVehicleAccepted& v, std::size_t i) {
                switch (i) {
                case 0:
                case 1:
                case 2: return read_session_ids(r, v, i);
                case 3: {
                    std::uint64_t n = 0;
                    if (!r.read_unsigned(255, "u8", n))
                        return false;
                    v.link_count = static_cast<std::uint8_t>(n);
                    return true;
                }
                case 4: return read_optional_relay(r, v.setup_relay);
                case 5: return read_relay_server_info(r, v.relay_server_info);
                default: return read_optional(r, v.has_project, [](Reader& rr, bool& b) { return rr.read_bool(b); });
                }
            }))
            return false;
    }
    }
    r.leave();
    return true;
}

bool read_monitor_response(Reader& r, MonitorVehicleResponse& out) {
    static constexpr EnumSpec<4> spec{{"Accepted", "NoSessionFound", "UnknownError", "ZirodavaUnavailable"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    switch (index) {
    case 1: out = MonitorVehicleNoSessionFound{}; return finish_plain(r, in_map);
    case 2: out = MonitorVehicleUnknownError{}; return finish_plain(r, in_map);
    case 3: {
        static constexpr auto fields =
            variant_spec<1>({"reason"}, 0, "struct variant MonitorVehicleResponse::ZirodavaUnavailable",
                            "struct variant MonitorVehicleResponse::ZirodavaUnavailable with 1 element");
        if (!read_reason_variant<MonitorVehicleZirodavaUnavailable>(r, fields, out))
            return false;
        break;
    }
    default: {
        static constexpr auto fields =
            variant_spec<4>({"request_id", "vehicle_id", "session_id", "relay_server_info"}, 0,
                            "struct variant MonitorVehicleResponse::Accepted",
                            "struct variant MonitorVehicleResponse::Accepted with 4 elements");
        if (!read_variant<MonitorVehicleAccepted>(r, fields, out, [&](MonitorVehicleAccepted& v, std::size_t i) {
                return i < 3 ? read_session_ids(r, v, i) : read_relay_field(r, v);
            }))
            return false;
    }
    }
    r.leave();
    return true;
}

bool read_setup_links_request(Reader& r, SetupLinksRequest& out) {
    static constexpr EnumSpec<2> spec{{"Control", "Monitor"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    if (index == 0) {
        static constexpr auto fields =
            variant_spec<3>({"request_id", "relay_server_info", "setup_relay"}, 1u << 2,
                            "struct variant SetupLinksRequest::Control",
                            "struct variant SetupLinksRequest::Control with 3 elements");
        if (!read_variant<SetupControlLinks>(r, fields, out, [&](SetupControlLinks& v, std::size_t i) {
                switch (i) {
                case 0: return read_id(r, v.request_id);
                case 1: return read_relay_field(r, v);
                default: return read_optional_relay(r, v.setup_relay);
                }
            }))
            return false;
    } else {
        static constexpr auto fields =
            variant_spec<1>({"relay_server_info"}, 0, "struct variant SetupLinksRequest::Monitor",
                            "struct variant SetupLinksRequest::Monitor with 1 element");
        if (!read_relay_variant<SetupMonitorLink>(r, fields, out))
            return false;
    }
    r.leave();
    return true;
}

bool read_setup_relay_link_request(Reader& r, SetupRelayLinkRequest& out) {
    static constexpr RecordSpec<2> spec{{"vehicle_id", "relay_server_info"}, 0, "map", nullptr};
    return read_record(r, spec, [&](std::size_t i) {
        return i == 0 ? read_id(r, out.vehicle_id) : read_relay_server_info(r, out.relay_server_info);
    });
}

bool read_switch_to_monitor(Reader& r, SwitchControlToMonitorLink& out) {
    static constexpr RecordSpec<1> spec{{"relay_server_info"}, 0, "map", nullptr};
    return read_record(r, spec, [&](std::size_t) { return read_relay_field(r, out); });
}

// The relay moves: records of a relay and, for some, a vehicle.
template <class T, class Out>
bool read_relay_and_vehicle(Reader& r, const RecordSpec<2>& spec, Out& out) {
    return read_variant<T>(r, spec, out,
                           [&](T& v, std::size_t i) { return i == 0 ? read_relay_field(r, v) : read_id(r, v.vehicle_id); });
}

bool read_update_control(Reader& r, UpdateRelayControlLinkRequest& out) {
    static constexpr EnumSpec<2> spec{{"Operator", "Vehicle"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    if (index == 0) {
        static constexpr auto fields =
            variant_spec<2>({"relay_server_info", "vehicle_id"}, 0, "struct variant UpdateRelayControlLinkRequest::Operator",
                            "struct variant UpdateRelayControlLinkRequest::Operator with 2 elements");
        if (!read_relay_and_vehicle<UpdateOperatorControlLinks>(r, fields, out))
            return false;
    } else {
        static constexpr auto fields =
            variant_spec<1>({"relay_server_info"}, 0, "struct variant UpdateRelayControlLinkRequest::Vehicle",
                            "struct variant UpdateRelayControlLinkRequest::Vehicle with 1 element");
        if (!read_relay_variant<UpdateVehicleControlLinks>(r, fields, out))
            return false;
    }
    r.leave();
    return true;
}

bool read_update_monitor(Reader& r, UpdateRelayMonitorLinkRequest& out) {
    static constexpr EnumSpec<2> spec{{"Monitor", "Source"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    if (index == 0) {
        static constexpr auto fields =
            variant_spec<2>({"relay_server_info", "vehicle_id"}, 0, "struct variant UpdateRelayMonitorLinkRequest::Monitor",
                            "struct variant UpdateRelayMonitorLinkRequest::Monitor with 2 elements");
        if (!read_relay_and_vehicle<UpdateMonitorLink>(r, fields, out))
            return false;
    } else {
        static constexpr auto fields =
            variant_spec<2>({"relay_server_info", "vehicle_id"}, 0, "struct variant UpdateRelayMonitorLinkRequest::Source",
                            "struct variant UpdateRelayMonitorLinkRequest::Source with 2 elements");
        if (!read_relay_and_vehicle<UpdateSourceLink>(r, fields, out))
            return false;
    }
    r.leave();
    return true;
}

bool read_project_response(Reader& r, ProjectResponse& out) {
    static constexpr EnumSpec<5> spec{
        {"UnknownError", "UploadSuccessful", "NoConnectionFoundForVehicleId", "Project", "NoProjectFound"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    out.kind = static_cast<ProjectResponse::Kind>(index);
    if (out.kind != ProjectResponse::Kind::Project)
        return finish_plain(r, in_map);
    static constexpr auto fields = variant_spec<1>({"data"}, 0, "struct variant ProjectResponse::Project",
                                                   "struct variant ProjectResponse::Project with 1 element");
    if (!read_record(r, fields, [&](std::size_t) { return r.read_byte_sequence(out.data); }))
        return false;
    r.leave();
    return true;
}

// The two list answers: `Success` {one list field} or `UnknownError`.
template <class Response, class Entry>
bool read_list_response(Reader& r, Response& out, std::vector<Entry>& list, const RecordSpec<1>& success,
                        bool (*read_entry)(Reader&, Entry&)) {
    static constexpr EnumSpec<2> spec{{"Success", "UnknownError"}};
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, spec, index, in_map))
        return false;
    out.kind = static_cast<typename Response::Kind>(index);
    if (index == 1)
        return finish_plain(r, in_map);
    if (!read_record(r, success, [&](std::size_t) { return read_list(r, list, read_entry); }))
        return false;
    r.leave();
    return true;
}

bool read_vehicles_response(Reader& r, ListVehiclesResponse& out) {
    static constexpr auto fields = variant_spec<1>({"vehicles"}, 0, "struct variant ListVehiclesResponse::Success",
                                                   "struct variant ListVehiclesResponse::Success with 1 element");
    return read_list_response(r, out, out.vehicles, fields, read_vehicle_information);
}

bool read_relays_response(Reader& r, ListRelayResponse& out) {
    static constexpr auto fields = variant_spec<1>({"relays"}, 0, "struct variant ListRelayResponse::Success",
                                                   "struct variant ListRelayResponse::Success with 1 element");
    return read_list_response(r, out, out.relays, fields, read_relay_information);
}

constexpr EnumSpec<17> kServerMessage{{"AuthenticationResponse", "ControlVehicleResponse", "MonitorVehicleResponse",
                                       "SetupLinksRequest", "SetupRelayLinkRequest", "SwitchControlToMonitorLink",
                                       "UpdateRelayControlLinks", "UpdateRelayMonitorLinks", "ProjectResponse",
                                       "DisconnectResponse", "DisconnectVehicleRequest", "DisconnectRelayRequest",
                                       "ListVehiclesResponse", "ListRelayResponse", "PreferredRelayResponse",
                                       "Heartbeat", "AuthenticatedHeartbeat"}};

template <class T, class Read>
bool read_into(Reader& r, ServerMessage& out, Read read) {
    T value{};
    if (!read(r, value))
        return false;
    out.emplace<T>(std::move(value));
    return true;
}

bool read_server_message(Reader& r, ServerMessage& out) {
    std::size_t index = 0;
    bool in_map = false;
    if (!read_enum_head(r, kServerMessage, index, in_map))
        return false;
    bool ok = true;
    switch (index) {
    case 0: ok = read_into<AuthenticationResponse>(r, out, read_authentication_response); break;
    case 1: ok = read_into<ControlVehicleResponse>(r, out, read_control_response); break;
    case 2: ok = read_into<MonitorVehicleResponse>(r, out, read_monitor_response); break;
    case 3: ok = read_into<SetupLinksRequest>(r, out, read_setup_links_request); break;
    case 4: ok = read_into<SetupRelayLinkRequest>(r, out, read_setup_relay_link_request); break;
    case 5: ok = read_into<SwitchControlToMonitorLink>(r, out, read_switch_to_monitor); break;
    case 6: ok = read_into<UpdateRelayControlLinkRequest>(r, out, read_update_control); break;
    case 7: ok = read_into<UpdateRelayMonitorLinkRequest>(r, out, read_update_monitor); break;
    case 8: ok = read_into<ProjectResponse>(r, out, read_project_response); break;
    case 9: {
        static constexpr EnumSpec<2> spec{{"SessionNotFound", "UnknownError"}};
        ok = read_into<DisconnectResponse>(r, out, [](Reader& rr, DisconnectResponse& v) {
            return read_plain_enum(rr, spec, v);
        });
        break;
    }
    case 10: {
        static constexpr EnumSpec<6> spec{{"Normal", "RelayHasNoNewPackets", "NoRelayAvailable", "NoControlSession",
                                           "NoMonitorSession", "FailedSetupControlSession"}};
        ok = read_into<DisconnectVehicleReason>(r, out, [](Reader& rr, DisconnectVehicleReason& v) {
            return read_plain_enum(rr, spec, v);
        });
        break;
    }
    case 11: out.emplace<DisconnectRelayRequest>(); return finish_plain(r, in_map);
    case 12: ok = read_into<ListVehiclesResponse>(r, out, read_vehicles_response); break;
    case 13: ok = read_into<ListRelayResponse>(r, out, read_relays_response); break;
    case 14: {
        static constexpr EnumSpec<2> spec{{"Success", "UnknownError"}};
        ok = read_into<PreferredRelayResponse>(r, out, [](Reader& rr, PreferredRelayResponse& v) {
            return read_plain_enum(rr, spec, v);
        });
        break;
    }
    case 15: out.emplace<Heartbeat>(); return finish_plain(r, in_map);
    default: out.emplace<AuthenticatedHeartbeat>(); return finish_plain(r, in_map);
    }
    if (!ok)
        return false;
    r.leave();
    return true;
}

} // namespace

ServerDecodeResult decode_server_message(std::span<const std::uint8_t> payload) {
    Reader reader(payload, kDecodeDepthLimit);
    ServerMessage message;
    if (!read_server_message(reader, message))
        return reader.error();
    return message;
}

} // namespace fleet_shared
