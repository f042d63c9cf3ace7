/*
 * Turns one decoded server message into a change of the shared client state and, for some kinds,
 * an event for the caller. handle_server_message first lets apply_authentication replace or renew
 * the session, then takes session_mutex and goes on only with a connected session. Accepted
 * control and monitor requests are matched by id with the pending request stored earlier, whose
 * keys move into the event. Relay answers go to the session's RelaySelector, and heartbeats stamp
 * an instant under a mutex of their own. The helpers that take a ConnectedSession rely on the
 * caller holding session_mutex.
 */
#include "fleet_client/session.h"
#include "fleet_shared/overloaded.h"

#include "fleet_client/relay_selector.h"
#include "fleet_shared/fleet_text.h"

namespace fleet_client {

namespace {

using namespace fleet_shared;


// Every line here is one per message of the server, which may repeat any
// message at will: each is rate-limited at its site (log_repeatable).
void log_error(const std::string& text, kavo_sdk::CallSite where = kavo_sdk::CallSite::here()) {
    log_repeatable(LogLevel::Error, kTarget, text, 0, where);
}

// Applies a login answer; returns once the state (and the slot) are updated.
void apply_authentication(ClientShared& s, const AuthenticationResponse& response,
                          const asio::ip::tcp::endpoint& server) {
    // Set on each path that reaches the log line below; a renewed login returns before that, since
    // it keeps the existing session.
    std::optional<SessionState> next;
    if (const auto* success = std::get_if<AuthenticationSuccess>(&response)) {
        {
            // The mutexes in this function are taken in separate scopes, each released before the
            // next is locked, so no two are held together. The counter is set to 1 only when the
            // slot has no earlier connection id; a later login just replaces the id.
            std::lock_guard lock(s.connection_slot->mutex);
            if (!s.connection_slot->old_connection_id)
                s.connection_slot->connection_counter = 1;
            s.connection_slot->old_connection_id = success->connection_id;
        }
        {
            // Stamped before the session becomes Connected, so that a newly connected session is
            // not seen together with an instant from before this login.
            std::lock_guard lock(s.authenticated_heartbeat_mutex);
            s.last_authenticated_heartbeat_response = s.clock->now();
        }
        std::lock_guard lock(s.session_mutex);
        if (s.session.kind == SessionState::Kind::Connected) {
            // A second login answered on this connection: requests queued
            // under the token it replaces still go out, under the new one.
            auto& connected = *s.session.connected;
            // Only the token changes: pending requests and the relay selector with its progress
            // stay. A success that repeats the current token leaves the session as it is.
            if (connected.session_token != success->session_token) {
                // Only the newest few: requests queued under an older one
                // are dropped (a server renews a token once, not at will).
                auto& replaced = connected.replaced_tokens;
                // The oldest token is at the front. Erasing before adding keeps the list from
                // growing past kReplacedTokensKept.
                if (replaced.size() >= kReplacedTokensKept)
                    replaced.erase(replaced.begin());
                replaced.push_back(connected.session_token);
                connected.session_token = success->session_token;
                log_repeatable(LogLevel::Info, kTarget, "Session token renewed by the server");
            }
            return;
        }
        SessionState state;
        state.kind = SessionState::Kind::Connected;
        ConnectedSession session;
        session.session_token = success->session_token;
        session.server_socket_address = server;
        // A missing version counts as 0, so such a server, like one with version 5, gets no relay
        // selector, and relay lists it sends are dropped.
        session.protocol_version = success->protocol_version.value_or(0);
        if (s.enable_relay_selection && session.protocol_version >= 6)
            session.relay_selector = std::make_shared<RelaySelector>(s.clock);
        state.connected = std::move(session);
        next = std::move(state);
    } else if (const auto* refused = std::get_if<AuthenticationValidationError>(&response)) {
        SessionState state;
        state.kind = SessionState::Kind::ValidationError;
        state.validation_error = refused->text;
        next = std::move(state);
    } else {
        next = SessionState{};
    }
    const std::string line = "Auth state changed: \"" + next->text() + "\"";
    log_repeatable(next->kind == SessionState::Kind::Connected ? LogLevel::Info : LogLevel::Error, kTarget, line,
                   static_cast<std::size_t>(next->kind));
    // Declared outside the locked block so that its destructor runs after the mutex is free.
    // Dropping the last reference to a RelaySelector in the middle of a measurement joins the ping
    // thread, and that wait would otherwise hold up everyone who needs the session.
    SessionState old;
    {
        std::lock_guard lock(s.session_mutex);
        old = std::move(s.session);
        s.session = std::move(*next);
    }
    // `old` (its pending keys wiped by KeyPair, its relay selector stopped)
    // goes here, outside the lock.
}

// The pending request of `id`, removed; nothing when there is none.
std::optional<PendingRequest> take_pending(ConnectedSession& session, const RequestId& id) {
    // Because the request is removed, a repeated answer with the same id finds nothing. The value
    // is moved out first, since erase destroys the map's element.
    auto it = session.pending_requests.find(id);
    if (it == session.pending_requests.end())
        return std::nullopt;
    PendingRequest request = std::move(it->second);
    session.pending_requests.erase(it);
    return request;
}

// Only an accepted answer looks up its pending request; the others leave pending_requests alone.
// UnknownError gives the plug-in a RequestFailed, while the unavailable and no-relay answers are
// just logged.
std::optional<ServerEvent> control_response(ConnectedSession& session, ControlVehicleResponse& response) {
    return std::visit(
        Overloaded{
            [&](ControlVehicleAccepted& a) -> std::optional<ServerEvent> {
                // The request leaves the map even when its kind turns out not to match, and its
                // keys are then destroyed with it.
                auto request = take_pending(session, a.request_id);
                if (!request || request->kind != PendingRequest::Kind::Control)
                    return event::RequestFailed{};
                // link_count comes from the server and is checked before it serves as a bound for
                // the keys. With 3 keys offered, a count of 2 passes on keys 0 and 1 and drops the
                // third; a count of 4 fails the request.
                if (a.link_count > request->key_pairs.size()) {
                    log_error("ControlVehicleResponse::Accepted with link count " + std::to_string(a.link_count) +
                              " above the " + std::to_string(request->key_pairs.size()) + " keys offered");
                    return event::RequestFailed{};
                }
                event::ControlAccepted accepted;
                for (std::size_t i = 0; i < a.link_count; ++i)
                    accepted.key_pairs.push_back(std::move(request->key_pairs[i]));
                accepted.vehicle_name = std::move(request->vehicle_name);
                accepted.vehicle_id = a.vehicle_id;
                accepted.session_id = a.session_id;
                accepted.setup_relay = a.setup_relay;
                accepted.relay_server_info = a.relay_server_info;
                accepted.has_project = a.has_project.value_or(false);
                return accepted;
            },
            [&](ControlVehicleUnknownError&) -> std::optional<ServerEvent> {
                log_error("ControlVehicleResponse::UnknownError");
                return event::RequestFailed{};
            },
            [&](ControlVehicleZirodavaUnavailable&) -> std::optional<ServerEvent> {
                log_error("ControlVehicleResponse::ZirodavaUnavailable");
                return std::nullopt;
            },
            [&](ControlVehicleZirodavaUnavailableV2& v) -> std::optional<ServerEvent> {
                log_error("ControlVehicleResponse::ZirodavaUnavailable: " + v.reason);
                return std::nullopt;
            },
            [&](ControlVehicleNoRelaysAvailable&) -> std::optional<ServerEvent> {
                log_error("ControlVehicleResponse::NoRelaysAvailable");
                return std::nullopt;
            },
        },
        response);
}

// Matches requests as control_response does, but uses a single key, the first one offered, so a
// request without keys fails before index 0 is read. The server's error answers are only logged
// here and give no event.
std::optional<ServerEvent> monitor_response(ConnectedSession& session, MonitorVehicleResponse& response) {
    return std::visit(
        Overloaded{
            [&](MonitorVehicleAccepted& a) -> std::optional<ServerEvent> {
                auto request = take_pending(session, a.request_id);
                if (!request || request->kind != PendingRequest::Kind::Monitor || request->key_pairs.empty())
                    return event::RequestFailed{};
                return event::MonitorAccepted{std::move(request->key_pairs[0]), std::move(request->vehicle_name),
                                              a.vehicle_id, a.session_id, a.relay_server_info};
            },
            [&](MonitorVehicleNoSessionFound&) -> std::optional<ServerEvent> {
                log_error("MonitorVehicleResponse::NoSessionFound");
                return std::nullopt;
            },
            [&](MonitorVehicleUnknownError&) -> std::optional<ServerEvent> {
                log_error("MonitorVehicleResponse::UnknownError");
                return std::nullopt;
            },
            [&](MonitorVehicleZirodavaUnavailable& v) -> std::optional<ServerEvent> {
                log_error("MonitorVehicleResponse::ZirodavaUnavailable: " + v.reason);
                return std::nullopt;
            },
        },
        response);
}

// Kinds left out of the per-message info line in handle_server_message. Error answers among them
// are still logged by their own handlers.
bool quiet(const ServerMessage& m) {
    return std::holds_alternative<ListVehiclesResponse>(m) || std::holds_alternative<PreferredRelayResponse>(m) ||
           std::holds_alternative<Heartbeat>(m) || std::holds_alternative<AuthenticatedHeartbeat>(m);
}

} // namespace

std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    if (address.is_v6())
        return "[" + address.to_string() + "]:" + std::to_string(endpoint.port());
    return address.to_string() + ":" + std::to_string(endpoint.port());
}

std::optional<ServerEvent> handle_server_message(ClientShared& s, ServerMessage message,
                                                 const asio::ip::tcp::endpoint& server) {
    // Must come before the lock below, since apply_authentication takes session_mutex itself.
    // After a success the message goes on to the visit, where it yields no event; after a refusal
    // the check for Connected ends it.
    if (const auto* auth = std::get_if<AuthenticationResponse>(&message))
        apply_authentication(s, *auth, server);

    // A unique_lock rather than a lock_guard, because the heartbeat handlers release it early. The
    // session reference below points into shared state and may be used only while the lock is
    // held.
    std::unique_lock lock(s.session_mutex);
    // Without a connected session every message ends here, heartbeats included, so they do not
    // refresh their instants.
    if (s.session.kind != SessionState::Kind::Connected)
        return std::nullopt;
    ConnectedSession& session = *s.session.connected;
    // Logged before the visit, because handlers move data out of message.
    if (!quiet(message))
        log_repeatable(LogLevel::Info, kTarget, to_text(message), message.index());

    // std::visit needs the same return type from each handler, which is why those that build an
    // event spell out the optional.
    return std::visit(
        Overloaded{
            [&](AuthenticationResponse&) -> std::optional<ServerEvent> { return std::nullopt; },
            [&](ControlVehicleResponse& r) { return control_response(session, r); },
            [&](MonitorVehicleResponse& r) { return monitor_response(session, r); },
            [&](SetupLinksRequest& r) -> std::optional<ServerEvent> {
                if (auto* c = std::get_if<fleet_shared::SetupControlLinks>(&r))
                    return event::SetupControlLinks{std::move(*c)};
                // What is not SetupControlLinks is taken to be SetupMonitorLink; std::get throws
                // if the variant holds anything else. The two relay link update handlers below
                // rely on the same pattern.
                return event::SetupMonitorLinks{std::move(std::get<SetupMonitorLink>(r))};
            },
            [&](SetupRelayLinkRequest& r) -> std::optional<ServerEvent> { return event::SetupRelayLink{r}; },
            [&](SwitchControlToMonitorLink& r) -> std::optional<ServerEvent> {
                return event::SwitchToMonitorLink{r.relay_server_info};
            },
            [&](UpdateRelayControlLinkRequest& r) -> std::optional<ServerEvent> {
                if (auto* o = std::get_if<UpdateOperatorControlLinks>(&r))
                    return event::UpdateOperatorRelayLinks{*o};
                return event::UpdateVehicleRelayLinks{std::get<UpdateVehicleControlLinks>(r)};
            },
            [&](UpdateRelayMonitorLinkRequest& r) -> std::optional<ServerEvent> {
                if (auto* m = std::get_if<UpdateMonitorLink>(&r))
                    return event::UpdateMonitorRelayLinks{*m};
                return event::UpdateSourceRelayLinks{std::get<UpdateSourceLink>(r)};
            },
            [&](ProjectResponse& r) -> std::optional<ServerEvent> {
                switch (r.kind) {
                case ProjectResponse::Kind::Project: return event::ProjectData{std::move(r.data)};
                case ProjectResponse::Kind::NoProjectFound: return event::ProjectNotFound{};
                case ProjectResponse::Kind::UploadSuccessful:
                    log_repeatable(LogLevel::Info, kTarget, "ProjectUpload was Successful!");
                    return std::nullopt;
                case ProjectResponse::Kind::UnknownError:
                    log_error("Project Response not supported? UnknownError");
                    return std::nullopt;
                case ProjectResponse::Kind::NoConnectionFoundForVehicleId:
                    log_error("Project Response not supported? NoConnectionFoundForVehicleId");
                    return std::nullopt;
                }
                return std::nullopt;
            },
            [&](DisconnectResponse& r) -> std::optional<ServerEvent> {
                log_error("Message not supported? DisconnectResponse(" + to_text(r) + ")");
                return std::nullopt;
            },
            [&](DisconnectVehicleReason& r) -> std::optional<ServerEvent> { return event::DisconnectVehicle{r}; },
            [&](DisconnectRelayRequest&) -> std::optional<ServerEvent> { return event::DisconnectRelay{}; },
            [&](ListVehiclesResponse& r) -> std::optional<ServerEvent> {
                if (r.kind == ListVehiclesResponse::Kind::Success)
                    return event::VehicleList{std::move(r.vehicles)};
                log_error("ListVehiclesResponse::UnknownError");
                return std::nullopt;
            },
            [&](ListRelayResponse& r) -> std::optional<ServerEvent> {
                // The selector only stores the list and uses it when update next runs in
                // WaitingForRelays. A newer list replaces one not yet used.
                if (r.kind == ListRelayResponse::Kind::UnknownError)
                    log_error("ListRelayResponse::UnknownError");
                else if (session.relay_selector)
                    session.relay_selector->set_relays(std::move(r.relays));
                return std::nullopt;
            },
            [&](PreferredRelayResponse& r) -> std::optional<ServerEvent> {
                // Acknowledging lets update leave Reporting and stop repeating
                // PreferredRelayRequest. After an UnknownError the selector stays unacknowledged
                // and sends again.
                if (r == PreferredRelayResponse::UnknownError)
                    log_error("PreferredRelayResponse::UnknownError");
                else if (session.relay_selector)
                    session.relay_selector->acknowledge();
                return std::nullopt;
            },
            [&](Heartbeat&) -> std::optional<ServerEvent> {
                // Released first so that session_mutex and the heartbeat mutex are not held
                // together; session must not be used after this.
                lock.unlock();
                std::lock_guard hb(s.heartbeat_mutex);
                s.last_heartbeat_response = s.clock->now();
                return std::nullopt;
            },
            [&](AuthenticatedHeartbeat&) -> std::optional<ServerEvent> {
                // Same order as for Heartbeat. A successful login sets this instant too.
                lock.unlock();
                std::lock_guard hb(s.authenticated_heartbeat_mutex);
                s.last_authenticated_heartbeat_response = s.clock->now();
                return std::nullopt;
            },
        },
        message);
}

} // namespace fleet_client
