#include "fleet_shared/fleet_text.h"
#include "fleet_shared/overloaded.h"

#include <arpa/inet.h>

#include <variant>
#include "kavo_base64.h"

namespace fleet_shared {

namespace {

std::string optional_relay(const std::optional<RelayServerInfo>& relay) {
    return relay ? to_text(*relay) : std::string("None");
}

std::string text_of(const AuthenticationResponse& r) {
    return std::visit(Overloaded{
                          [](const AuthenticationSuccess& s) {
                              return "Success(ConnectionId: " + to_text(s.connection_id.connection_id) +
                                     ", protocol_version: " + std::to_string(s.protocol_version.value_or(0)) + ")";
                          },
                          [](const AuthenticationValidationError& e) { return "ValidationError: " + e.text; },
                          [](const AuthenticationUnknownError&) { return std::string("UnknownError"); },
                      },
                      r);
}

std::string text_of(const ControlVehicleResponse& r) {
    return std::visit(
        Overloaded{
            [](const ControlVehicleAccepted& a) {
                std::string has = "None";
                if (a.has_project)
                    has = *a.has_project ? "Some(true)" : "Some(false)";
                return "Accepted(RequestId: " + to_text(a.request_id) + ", VehicleId: " + to_text(a.vehicle_id) +
                       ", SessionId: " + to_text(a.session_id) + ", Link Count: " + std::to_string(a.link_count) +
                       ", Setup Relay: " + optional_relay(a.setup_relay) + ", Relay info: " +
                       to_text(a.relay_server_info) + ", Has Project: " + has + ")";
            },
            [](const ControlVehicleUnknownError&) { return std::string("UnknownError"); },
            [](const ControlVehicleZirodavaUnavailable&) { return std::string("ZirodavaUnavailable"); },
            [](const ControlVehicleZirodavaUnavailableV2& v) { return "ZirodavaUnavailable: " + v.reason; },
            [](const ControlVehicleNoRelaysAvailable&) { return std::string("NoRelaysAvailable"); },
        },
        r);
}

std::string text_of(const MonitorVehicleResponse& r) {
    return std::visit(Overloaded{
                          [](const MonitorVehicleAccepted& a) {
                              return "Accepted(RequestId: " + to_text(a.request_id) +
                                     ", VehicleId: " + to_text(a.vehicle_id) + ", SessionId: " +
                                     to_text(a.session_id) + ", RelayServerInfo: " + to_text(a.relay_server_info) +
                                     ")";
                          },
                          [](const MonitorVehicleNoSessionFound&) { return std::string("NoSessionFound"); },
                          [](const MonitorVehicleUnknownError&) { return std::string("UnknownError"); },
                          [](const MonitorVehicleZirodavaUnavailable& v) { return "ZirodavaUnavailable: " + v.reason; },
                      },
                      r);
}

std::string text_of(const ProjectResponse& r) {
    switch (r.kind) {
    case ProjectResponse::Kind::Project: return "Project(Size " + std::to_string(r.data.size()) + " bytes)";
    case ProjectResponse::Kind::UploadSuccessful: return "UploadSuccessful";
    case ProjectResponse::Kind::NoConnectionFoundForVehicleId: return "NoConnectionFoundForVehicleId";
    case ProjectResponse::Kind::NoProjectFound: return "NoProjectFound";
    case ProjectResponse::Kind::UnknownError: break;
    }
    return "UnknownError";
}

} // namespace

std::string uuid_text(const Uuid& id) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 15];
    }
    return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
    return kavo_base64::encode(bytes.data(), bytes.size(), kavo_base64::Alphabet::standard);
}

std::string to_text(ConnectionType type) { return type == ConnectionType::Vehicle ? "Vehicle" : "Operator"; }

std::string to_text(const ConnectionId& id) {
    return "{Id: " + uuid_text(id.id) + ", ConnectionType: " + to_text(id.connection_type) + "}";
}

std::string to_text(const SocketAddress& address) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (address.v6) {
        inet_ntop(AF_INET6, address.octets.data(), buf, sizeof buf);
        return "[" + std::string(buf) + "]:" + std::to_string(address.port);
    }
    inet_ntop(AF_INET, address.octets.data(), buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(address.port);
}

std::string to_text(const RelayServerInfo& relay) {
    return "{Address: " + to_text(relay.address) + ", PublicKey: " + base64(relay.pub_key.bytes) + "}";
}

std::string to_text(DisconnectVehicleReason reason) {
    switch (reason) {
    case DisconnectVehicleReason::Normal: return "Normal";
    case DisconnectVehicleReason::RelayHasNoNewPackets: return "RelayHasNoNewPackets";
    case DisconnectVehicleReason::NoRelayAvailable: return "NoRelayAvailable";
    case DisconnectVehicleReason::NoControlSession: return "NoControlSession";
    case DisconnectVehicleReason::NoMonitorSession: return "NoMonitorSession";
    case DisconnectVehicleReason::FailedSetupControlSession: return "FailedSetupControlSession";
    }
    return "Normal";
}

std::string to_text(DisconnectResponse response) {
    return response == DisconnectResponse::SessionNotFound ? "SessionNotFound" : "UnknownError";
}

std::string to_text(const ServerMessage& message) {
    const std::string p = "ServerMessage::";
    return std::visit(
        Overloaded{
            [&](const AuthenticationResponse& r) { return p + "AuthenticationResponse(" + text_of(r) + ")"; },
            [&](const ControlVehicleResponse& r) { return p + "ControlVehicleResponse(" + text_of(r) + ")"; },
            [&](const MonitorVehicleResponse& r) { return p + "MonitorVehicleResponse(" + text_of(r) + ")"; },
            [&](const SetupLinksRequest& r) {
                if (const auto* c = std::get_if<SetupControlLinks>(&r))
                    return p + "SetupLinksRequest(Control(RequestId: " + to_text(c->request_id) +
                           ", RelayServerInfo: " + to_text(c->relay_server_info) +
                           ", SetupRelay: " + optional_relay(c->setup_relay) + "))";
                return p + "SetupLinksRequest(Monitor(RelayServerInfo: " +
                       to_text(std::get<SetupMonitorLink>(r).relay_server_info) + "))";
            },
            [&](const SetupRelayLinkRequest& r) {
                return p + "SetupRelayLinkRequest({VehicleId " + to_text(r.vehicle_id) + ", RelayServerInfo " +
                       to_text(r.relay_server_info) + "})";
            },
            [&](const SwitchControlToMonitorLink& r) {
                return p + "SwitchControlToMonitorLink(RelayServerInfo: " + to_text(r.relay_server_info) + ")";
            },
            [&](const UpdateRelayControlLinkRequest& r) {
                if (const auto* o = std::get_if<UpdateOperatorControlLinks>(&r))
                    return p + "UpdateRelayControlLinks(Operator(RelayServerInfo: " + to_text(o->relay_server_info) +
                           ", VehicleId: " + to_text(o->vehicle_id) + "))";
                return p + "UpdateRelayControlLinks(Vehicle(RelayServerInfo: " +
                       to_text(std::get<UpdateVehicleControlLinks>(r).relay_server_info) + "))";
            },
            [&](const UpdateRelayMonitorLinkRequest& r) {
                if (const auto* m = std::get_if<UpdateMonitorLink>(&r))
                    return p + "UpdateRelayMonitorLinks(Monitor(RelayServerInfo: " + to_text(m->relay_server_info) +
                           ", VehicleId: " + to_text(m->vehicle_id) + "))";
                const auto& s = std::get<UpdateSourceLink>(r);
                return p + "UpdateRelayMonitorLinks(Source(RelayServerInfo: " + to_text(s.relay_server_info) +
                       ", VehicleId: " + to_text(s.vehicle_id) + "))";
            },
            [&](const ProjectResponse& r) { return p + "ProjectResponse(" + text_of(r) + ")"; },
            [&](const DisconnectResponse& r) { return p + "DisconnectResponse(" + to_text(r) + ")"; },
            [&](const DisconnectVehicleReason& r) { return p + "DisconnectVehicleRequest(" + to_text(r) + ")"; },
            [&](const DisconnectRelayRequest&) { return p + "DisconnectRelayRequest"; },
            [&](const ListVehiclesResponse& r) {
                if (r.kind == ListVehiclesResponse::Kind::Success)
                    return p + "ListVehiclesResponse(Success(Number of vehicles received " +
                           std::to_string(r.vehicles.size()) + "))";
                return p + "ListVehiclesResponse(UnknownError)";
            },
            [&](const ListRelayResponse& r) {
                if (r.kind == ListRelayResponse::Kind::Success)
                    return p + "ListRelayResponse(Success(Number of relays received " +
                           std::to_string(r.relays.size()) + "))";
                return p + "ListRelayResponse(UnknownError)";
            },
            [&](const PreferredRelayResponse&) { return p + "PreferredRelayResponse"; },
            [&](const Heartbeat&) { return p + "Heartbeat"; },
            [&](const AuthenticatedHeartbeat&) { return p + "AuthenticatedHeartbeat"; },
        },
        message);
}

} // namespace fleet_shared
