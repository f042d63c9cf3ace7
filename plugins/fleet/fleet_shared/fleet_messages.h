#pragma once
// The fleet protocol's two top-level messages: `ServerMessage` (server to
// client, sent bare) and `ClientMessage` (client to server, the session
// envelope). Enums travel by variant name, records as maps keyed by field
// name in declaration order (see fleet_codec.h).
//
// An enum with data in more than one variant is a std::variant of one
// record per variant; an enum whose variants are all plain is an enum class.

#include "fleet_shared/fleet_types.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fleet_shared {

// ---- Session messages -------------------------------------------------------

struct IdToken {
    std::string token;
    friend bool operator==(const IdToken&, const IdToken&) = default;
};

struct AuthenticationRequest {
    ConnectionType connection_type = ConnectionType::Operator;
    IdToken authentication_method; // the enum's one variant, `IdToken`
    std::optional<SignedConnectionId> old_connection_id;
    std::optional<std::int32_t> connection_counter;
    std::optional<std::int32_t> protocol_version;
    friend bool operator==(const AuthenticationRequest&, const AuthenticationRequest&) = default;
};

struct AuthenticationSuccess {
    SessionToken session_token;
    SignedConnectionId connection_id;
    std::optional<std::int32_t> protocol_version;
    friend bool operator==(const AuthenticationSuccess&, const AuthenticationSuccess&) = default;
};
struct AuthenticationValidationError {
    std::string text;
    friend bool operator==(const AuthenticationValidationError&, const AuthenticationValidationError&) = default;
};
struct AuthenticationUnknownError {
    friend bool operator==(const AuthenticationUnknownError&, const AuthenticationUnknownError&) = default;
};
using AuthenticationResponse =
    std::variant<AuthenticationSuccess, AuthenticationValidationError, AuthenticationUnknownError>;

struct ListVehiclesResponse {
    enum class Kind : std::uint8_t { Success, UnknownError };
    Kind kind = Kind::UnknownError;
    std::vector<VehicleInformation> vehicles; // Success
    friend bool operator==(const ListVehiclesResponse&, const ListVehiclesResponse&) = default;
};

struct ListRelayResponse {
    enum class Kind : std::uint8_t { Success, UnknownError };
    Kind kind = Kind::UnknownError;
    std::vector<RelayInformation> relays; // Success
    friend bool operator==(const ListRelayResponse&, const ListRelayResponse&) = default;
};

enum class PreferredRelayResponse : std::uint8_t { Success, UnknownError };
enum class DisconnectResponse : std::uint8_t { SessionNotFound, UnknownError };

// ---- Control and monitor sessions ------------------------------------------

struct ControlVehicleAccepted {
    RequestId request_id;
    VehicleId vehicle_id;
    ControlSessionId session_id;
    std::uint8_t link_count = 0;
    std::optional<RelayServerInfo> setup_relay;
    RelayServerInfo relay_server_info;
    std::optional<bool> has_project;
    friend bool operator==(const ControlVehicleAccepted&, const ControlVehicleAccepted&) = default;
};
struct ControlVehicleUnknownError {
    friend bool operator==(const ControlVehicleUnknownError&, const ControlVehicleUnknownError&) = default;
};
struct ControlVehicleZirodavaUnavailable {
    friend bool operator==(const ControlVehicleZirodavaUnavailable&,
                           const ControlVehicleZirodavaUnavailable&) = default;
};
struct ControlVehicleZirodavaUnavailableV2 {
    std::string reason;
    friend bool operator==(const ControlVehicleZirodavaUnavailableV2&,
                           const ControlVehicleZirodavaUnavailableV2&) = default;
};
struct ControlVehicleNoRelaysAvailable {
    friend bool operator==(const ControlVehicleNoRelaysAvailable&, const ControlVehicleNoRelaysAvailable&) = default;
};
using ControlVehicleResponse =
    std::variant<ControlVehicleAccepted, ControlVehicleUnknownError, ControlVehicleZirodavaUnavailable,
                 ControlVehicleZirodavaUnavailableV2, ControlVehicleNoRelaysAvailable>;

struct MonitorVehicleAccepted {
    RequestId request_id;
    VehicleId vehicle_id;
    MonitorSessionId session_id;
    RelayServerInfo relay_server_info;
    friend bool operator==(const MonitorVehicleAccepted&, const MonitorVehicleAccepted&) = default;
};
struct MonitorVehicleNoSessionFound {
    friend bool operator==(const MonitorVehicleNoSessionFound&, const MonitorVehicleNoSessionFound&) = default;
};
struct MonitorVehicleUnknownError {
    friend bool operator==(const MonitorVehicleUnknownError&, const MonitorVehicleUnknownError&) = default;
};
struct MonitorVehicleZirodavaUnavailable {
    std::string reason;
    friend bool operator==(const MonitorVehicleZirodavaUnavailable&,
                           const MonitorVehicleZirodavaUnavailable&) = default;
};
using MonitorVehicleResponse = std::variant<MonitorVehicleAccepted, MonitorVehicleNoSessionFound,
                                            MonitorVehicleUnknownError, MonitorVehicleZirodavaUnavailable>;

struct SwitchControlToMonitorLink {
    RelayServerInfo relay_server_info;
    friend bool operator==(const SwitchControlToMonitorLink&, const SwitchControlToMonitorLink&) = default;
};

enum class DisconnectVehicleReason : std::uint8_t {
    Normal,
    RelayHasNoNewPackets,
    NoRelayAvailable,
    NoControlSession,
    NoMonitorSession,
    FailedSetupControlSession,
};

struct ControlVehicleByNameRequest {
    RequestId request_id;
    std::string vehicle_name;
    std::vector<PublicKey> pub_keys; // eight when this client sends it
    friend bool operator==(const ControlVehicleByNameRequest&, const ControlVehicleByNameRequest&) = default;
};

struct MonitorVehicleByNameRequest {
    RequestId request_id;
    std::string vehicle_name;
    PublicKey pub_key;
    friend bool operator==(const MonitorVehicleByNameRequest&, const MonitorVehicleByNameRequest&) = default;
};

// ---- Link and relay set-up --------------------------------------------------

struct SetupControlLinks { // SetupLinksRequest::Control
    RequestId request_id;
    RelayServerInfo relay_server_info;
    std::optional<RelayServerInfo> setup_relay;
    friend bool operator==(const SetupControlLinks&, const SetupControlLinks&) = default;
};
struct SetupMonitorLink { // SetupLinksRequest::Monitor
    RelayServerInfo relay_server_info;
    friend bool operator==(const SetupMonitorLink&, const SetupMonitorLink&) = default;
};
using SetupLinksRequest = std::variant<SetupControlLinks, SetupMonitorLink>;

struct SetupRelayLinkRequest {
    VehicleId vehicle_id;
    RelayServerInfo relay_server_info;
    friend bool operator==(const SetupRelayLinkRequest&, const SetupRelayLinkRequest&) = default;
};

struct UpdateOperatorControlLinks { // UpdateRelayControlLinkRequest::Operator
    RelayServerInfo relay_server_info;
    VehicleId vehicle_id;
    friend bool operator==(const UpdateOperatorControlLinks&, const UpdateOperatorControlLinks&) = default;
};
struct UpdateVehicleControlLinks { // UpdateRelayControlLinkRequest::Vehicle
    RelayServerInfo relay_server_info;
    friend bool operator==(const UpdateVehicleControlLinks&, const UpdateVehicleControlLinks&) = default;
};
using UpdateRelayControlLinkRequest = std::variant<UpdateOperatorControlLinks, UpdateVehicleControlLinks>;

struct UpdateMonitorLink { // UpdateRelayMonitorLinkRequest::Monitor
    RelayServerInfo relay_server_info;
    VehicleId vehicle_id;
    friend bool operator==(const UpdateMonitorLink&, const UpdateMonitorLink&) = default;
};
struct UpdateSourceLink { // UpdateRelayMonitorLinkRequest::Source
    RelayServerInfo relay_server_info;
    VehicleId vehicle_id;
    friend bool operator==(const UpdateSourceLink&, const UpdateSourceLink&) = default;
};
using UpdateRelayMonitorLinkRequest = std::variant<UpdateMonitorLink, UpdateSourceLink>;

struct ControlLinksSuccess { // SetupLinksResponse::ControlSuccess
    RequestId request_id;
    std::vector<PublicKey> pub_keys;
    std::optional<RelayServerInfo> setup_relay;
    friend bool operator==(const ControlLinksSuccess&, const ControlLinksSuccess&) = default;
};
struct MonitorLinkSuccess { // SetupLinksResponse::MonitorSuccess
    std::vector<PublicKey> pub_keys;
    friend bool operator==(const MonitorLinkSuccess&, const MonitorLinkSuccess&) = default;
};
using SetupLinksResponse = std::variant<ControlLinksSuccess, MonitorLinkSuccess>;

struct SetupRelayLinkResponse { // the enum's one variant, `Success`
    VehicleId vehicle_id;
    std::vector<PublicKey> source_pub_keys;
    friend bool operator==(const SetupRelayLinkResponse&, const SetupRelayLinkResponse&) = default;
};

// ---- Project transfer ------------------------------------------------------

struct UploadProject {
    VehicleId vehicle_id;
    std::vector<std::uint8_t> data; // a project bundle
    friend bool operator==(const UploadProject&, const UploadProject&) = default;
};
struct RetrieveProject {
    VehicleId vehicle_id;
    friend bool operator==(const RetrieveProject&, const RetrieveProject&) = default;
};
using ProjectRequest = std::variant<UploadProject, RetrieveProject>;

struct ProjectResponse {
    enum class Kind : std::uint8_t { UnknownError, UploadSuccessful, NoConnectionFoundForVehicleId, Project, NoProjectFound };
    Kind kind = Kind::UnknownError;
    std::vector<std::uint8_t> data; // Project: a project bundle
    friend bool operator==(const ProjectResponse&, const ProjectResponse&) = default;
};

// ---- Plain messages ----------------------------------------------------------

struct Heartbeat {
    friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};
struct AuthenticatedHeartbeat {
    friend bool operator==(const AuthenticatedHeartbeat&, const AuthenticatedHeartbeat&) = default;
};
struct DisconnectRelayRequest {
    friend bool operator==(const DisconnectRelayRequest&, const DisconnectRelayRequest&) = default;
};
struct ListVehiclesRequest {
    friend bool operator==(const ListVehiclesRequest&, const ListVehiclesRequest&) = default;
};
struct ListRelayRequest {
    friend bool operator==(const ListRelayRequest&, const ListRelayRequest&) = default;
};
struct PreferredRelayRequest {
    std::vector<RelayId> preferred_relays;
    friend bool operator==(const PreferredRelayRequest&, const PreferredRelayRequest&) = default;
};
struct DisconnectRequest {
    SessionId session_id;
    friend bool operator==(const DisconnectRequest&, const DisconnectRequest&) = default;
};

// ---- Top level ---------------------------------------------------------------

// Variant order is the declaration order (it never shows on the wire).
using ServerMessage =
    std::variant<AuthenticationResponse, ControlVehicleResponse, MonitorVehicleResponse, SetupLinksRequest,
                 SetupRelayLinkRequest, SwitchControlToMonitorLink, UpdateRelayControlLinkRequest,
                 UpdateRelayMonitorLinkRequest, ProjectResponse, DisconnectResponse, DisconnectVehicleReason,
                 DisconnectRelayRequest, ListVehiclesResponse, ListRelayResponse, PreferredRelayResponse, Heartbeat,
                 AuthenticatedHeartbeat>;

using UnauthenticatedMessage = std::variant<AuthenticationRequest, Heartbeat>;

using AuthenticatedMessage =
    std::variant<ControlVehicleByNameRequest, MonitorVehicleByNameRequest, ListVehiclesRequest, ListRelayRequest,
                 PreferredRelayRequest, SetupLinksResponse, SetupRelayLinkResponse, ProjectRequest,
                 DisconnectRequest, AuthenticatedHeartbeat>;

struct Authenticated {
    SessionToken session_token;
    AuthenticatedMessage message;
    friend bool operator==(const Authenticated&, const Authenticated&) = default;
};

using ClientMessage = std::variant<UnauthenticatedMessage, Authenticated>;

} // namespace fleet_shared
