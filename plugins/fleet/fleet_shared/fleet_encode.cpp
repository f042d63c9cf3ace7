// Encoding of `ClientMessage` and the values inside it.
#include "cbor/cbor_writer.h"
#include "fleet_shared/overloaded.h"
#include "fleet_shared/fleet_codec.h"

#include <new>
#include <stdexcept>

namespace fleet_shared {

namespace {

using cbor::Writer;

void write_uuid(Writer& w, const Uuid& id) { w.bytes(id); }

template <class Tag>
void write_id(Writer& w, const Identifier<Tag>& id) {
    w.bytes(id.bytes);
}

void write_key(Writer& w, const PublicKey& key) { w.integer_array(key.bytes); }

void write_keys(Writer& w, const std::vector<PublicKey>& keys) {
    w.array(keys.size());
    for (const PublicKey& key : keys)
        write_key(w, key);
}

void write_socket_address(Writer& w, const SocketAddress& a) {
    w.map(1);
    w.text(a.v6 ? "V6" : "V4");
    w.array(2);
    w.integer_array(std::span<const std::uint8_t>(a.octets.data(), a.v6 ? 16 : 4));
    w.unsigned_int(a.port);
}

void write_relay_server_info(Writer& w, const RelayServerInfo& relay) {
    w.map(3);
    w.text("address");
    write_socket_address(w, relay.address);
    w.text("pub_key");
    write_key(w, relay.pub_key);
    w.text("address_v6");
    if (relay.address_v6)
        write_socket_address(w, *relay.address_v6);
    else
        w.null();
}

void write_optional_relay(Writer& w, const std::optional<RelayServerInfo>& relay) {
    if (relay)
        write_relay_server_info(w, *relay);
    else
        w.null();
}

void write_optional_i32(Writer& w, const std::optional<std::int32_t>& v) {
    if (v)
        w.signed_int(*v);
    else
        w.null();
}

void write_signed_connection_id(Writer& w, const SignedConnectionId& id) {
    w.array(2);
    w.map(2);
    w.text("id");
    write_uuid(w, id.connection_id.id);
    w.text("connection_type");
    w.text(id.connection_id.connection_type == ConnectionType::Vehicle ? "Vehicle" : "Operator");
    w.integer_array(id.signature);
}

// Opens a field variant: {"Name": {n fields...}}.
void open_field_variant(Writer& w, std::string_view name, std::uint64_t fields) {
    w.map(1);
    w.text(name);
    w.map(fields);
}

void write_authentication_request(Writer& w, const AuthenticationRequest& m) {
    open_field_variant(w, "AuthenticationRequest", 5);
    w.text("connection_type");
    w.text(m.connection_type == ConnectionType::Vehicle ? "Vehicle" : "Operator");
    w.text("authentication_method");
    w.map(1);
    w.text("IdToken");
    w.text(m.authentication_method.token);
    w.text("old_connection_id");
    if (m.old_connection_id)
        write_signed_connection_id(w, *m.old_connection_id);
    else
        w.null();
    w.text("connection_counter");
    write_optional_i32(w, m.connection_counter);
    w.text("protocol_version");
    write_optional_i32(w, m.protocol_version);
}

void write_authenticated(Writer& w, const AuthenticatedMessage& message) {
    std::visit(Overloaded{
                   [&](const ControlVehicleByNameRequest& m) {
                       open_field_variant(w, "ControlVehicleByNameRequest", 3);
                       w.text("request_id");
                       write_id(w, m.request_id);
                       w.text("vehicle_name");
                       w.text(m.vehicle_name);
                       w.text("pub_keys");
                       write_keys(w, m.pub_keys);
                   },
                   [&](const MonitorVehicleByNameRequest& m) {
                       open_field_variant(w, "MonitorVehicleByNameRequest", 3);
                       w.text("request_id");
                       write_id(w, m.request_id);
                       w.text("vehicle_name");
                       w.text(m.vehicle_name);
                       w.text("pub_key");
                       write_key(w, m.pub_key);
                   },
                   [&](const ListVehiclesRequest&) { w.text("ListVehiclesRequest"); },
                   [&](const ListRelayRequest&) { w.text("ListRelayRequest"); },
                   [&](const PreferredRelayRequest& m) {
                       open_field_variant(w, "PreferredRelayRequest", 1);
                       w.text("preferred_relays");
                       w.array(m.preferred_relays.size());
                       for (const RelayId& id : m.preferred_relays)
                           write_id(w, id);
                   },
                   [&](const SetupLinksResponse& m) {
                       w.map(1);
                       w.text("SetupLinksResponse");
                       if (const auto* c = std::get_if<ControlLinksSuccess>(&m)) {
                           open_field_variant(w, "ControlSuccess", 3);
                           w.text("request_id");
                           write_id(w, c->request_id);
                           w.text("pub_keys");
                           write_keys(w, c->pub_keys);
                           w.text("setup_relay");
                           write_optional_relay(w, c->setup_relay);
                       } else {
                           open_field_variant(w, "MonitorSuccess", 1);
                           w.text("pub_keys");
                           write_keys(w, std::get<MonitorLinkSuccess>(m).pub_keys);
                       }
                   },
                   [&](const SetupRelayLinkResponse& m) {
                       w.map(1);
                       w.text("SetupRelayLinkResponse");
                       open_field_variant(w, "Success", 2);
                       w.text("vehicle_id");
                       write_id(w, m.vehicle_id);
                       w.text("source_pub_keys");
                       write_keys(w, m.source_pub_keys);
                   },
                   [&](const ProjectRequest& m) {
                       w.map(1);
                       w.text("ProjectRequest");
                       if (const auto* up = std::get_if<UploadProject>(&m)) {
                           open_field_variant(w, "UploadProject", 2);
                           w.text("vehicle_id");
                           write_id(w, up->vehicle_id);
                           w.text("data");
                           w.integer_array(up->data);
                       } else {
                           open_field_variant(w, "RetrieveProject", 1);
                           w.text("vehicle_id");
                           write_id(w, std::get<RetrieveProject>(m).vehicle_id);
                       }
                   },
                   [&](const DisconnectRequest& m) {
                       open_field_variant(w, "DisconnectRequest", 1);
                       w.text("session_id");
                       w.map(1);
                       w.text(m.session_id.kind == SessionId::Kind::Monitor ? "Monitor" : "Control");
                       write_uuid(w, m.session_id.id);
                   },
                   [&](const AuthenticatedHeartbeat&) { w.text("AuthenticatedHeartbeat"); },
               },
               message);
}

} // namespace

bool encode_client_message(const ClientMessage& message, std::vector<std::uint8_t>& out, std::string* error) {
    const std::size_t start = out.size();
    try {
        Writer w(out);
        w.map(1);
        if (const auto* u = std::get_if<UnauthenticatedMessage>(&message)) {
            w.text("Unauthenticated");
            if (const auto* auth = std::get_if<AuthenticationRequest>(u))
                write_authentication_request(w, *auth);
            else
                w.text("Heartbeat");
        } else {
            const auto& a = std::get<Authenticated>(message);
            w.text("Authenticated");
            w.map(2);
            w.text("session_token");
            w.integer_array(a.session_token.bytes);
            w.text("message");
            write_authenticated(w, a.message);
        }
    } catch (const std::bad_alloc&) {
        out.resize(start);
        if (error)
            *error = "failed to write whole buffer";
        return false;
    } catch (const std::length_error&) {
        out.resize(start);
        if (error)
            *error = "failed to write whole buffer";
        return false;
    }
    return true;
}

std::size_t upload_project_message_size(const VehicleId& vehicle, std::span<const std::uint8_t> data) {
    Authenticated empty;
    empty.session_token.bytes.fill(0xFF);
    empty.message = ProjectRequest{UploadProject{vehicle, {}}};
    std::vector<std::uint8_t> encoded;
    encode_client_message(empty, encoded);
    // The empty array's one-byte head gives way to the data's head and items.
    const std::size_t n = data.size();
    const std::size_t head = n < 24 ? 1 : n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : n <= 0xFFFFFFFFu ? 5 : 9;
    std::size_t items = n;
    for (const std::uint8_t b : data)
        items += b >= 24;
    return encoded.size() - 1 + head + items;
}

} // namespace fleet_shared
