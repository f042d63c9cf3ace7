#include "fleet_client/fleet_client.h"

#include "fleet_client/connection.h"
#include "fleet_client/credentials.h"
#include "fleet_client/session.h"
#include "fleet_client/relay_selector.h"

#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "utils/log_rate_limit.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include "kavo_plugin_sdk/thread_name.h"

namespace fleet_client {

namespace {

using namespace std::chrono_literals;

std::mutex g_sink_mutex; // guards g_sink (set by the host, used by every client thread)
LogSink g_sink;

// Of log_repeatable: one bucket per call site and kind, made at its first
// line (a bounded set: the sites are the program's, the kinds few), holding
// a burst of kRepeatableBurst lines that fills again at one a second.
struct RepeatableBucket {
    double lines = kRepeatableBurst;
    std::chrono::steady_clock::time_point filled = std::chrono::steady_clock::now();
    std::uint64_t held = 0;
};
using RepeatableSite = std::tuple<std::string_view, std::uint_least32_t, std::size_t>;
std::mutex g_repeatable_mutex; // guards g_repeatable
std::map<RepeatableSite, RepeatableBucket> g_repeatable;

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

// ---- Seams ------------------------------------------------------------------------------------

void set_log_sink(LogSink sink) {
    {
        std::lock_guard lock(g_sink_mutex);
        g_sink = std::move(sink);
    }
    std::lock_guard lock(g_repeatable_mutex);
    g_repeatable.clear();
}

void log(LogLevel level, std::string_view target, const std::string& message) {
    LogSink sink;
    {
        std::lock_guard lock(g_sink_mutex);
        sink = g_sink;
    }
    if (sink) {
        sink(level, target, message);
        return;
    }
    static constexpr kavo_sdk::LogLevel kLevels[] = {kavo_sdk::LogLevel::trace, kavo_sdk::LogLevel::debug,
                                                     kavo_sdk::LogLevel::info, kavo_sdk::LogLevel::warning,
                                                     kavo_sdk::LogLevel::error};
    kavo_sdk::log_record(kLevels[static_cast<int>(level)], std::string(target), {}, 0, message);
}

void log_repeatable(LogLevel level, std::string_view target, const std::string& message, std::size_t kind,
                    kavo_sdk::CallSite where) {
    std::uint64_t held = 0;
    {
        std::lock_guard lock(g_repeatable_mutex);
        RepeatableBucket& bucket = g_repeatable[RepeatableSite{where.file_name(), where.line(), kind}];
        const auto now = std::chrono::steady_clock::now();
        bucket.lines = std::min(kRepeatableBurst,
                                bucket.lines + std::chrono::duration<double>(now - bucket.filled).count());
        bucket.filled = now;
        if (bucket.lines < 1.0) {
            ++bucket.held;
            return;
        }
        bucket.lines -= 1.0;
        held = std::exchange(bucket.held, 0);
    }
    log(level, target, message + Kavo::log_suppressed_note(held));
}

std::shared_ptr<Clock> steady_clock() {
    static const auto clock = std::make_shared<SteadyClock>();
    return clock;
}

std::string FleetClientConfig::text() const {
    return std::string("Fleet Client Config with auth method IdToken for connection type ") +
           (connection_type == fleet_shared::ConnectionType::Vehicle ? "Vehicle" : "Operator");
}

std::string SessionState::text() const {
    switch (kind) {
    case Kind::NotYetAttempted: return "Authentication not yet attempted";
    case Kind::ValidationError: return "Validation error: " + validation_error;
    case Kind::Connected: break;
    }
    return "Connected to " + endpoint_text(connected->server_socket_address);
}

// ---- One client: its shared records and its thread ----------------------------------------

struct FleetClient::Generation {
    std::shared_ptr<ClientShared> shared;
    std::shared_ptr<asio::io_context> io;
    std::thread thread;

    ~Generation() {
        io->stop();
        if (thread.joinable())
            thread.join();
    }
};

std::unique_ptr<FleetClient::Generation> FleetClient::start(std::string server_address, FleetClientConfig config,
                                                             std::shared_ptr<ConnectionSlot> slot,
                                                             std::shared_ptr<std::atomic<bool>> induce_send_error,
                                                             bool enable_relay_selection,
                                                             const ClientOptions& options, std::string* error) {
    log(LogLevel::Info, kTarget, "Creating Fleet Client using " + config.text());
    auto tls = make_tls_context(options.credentials_folder.empty() ? default_credentials_folder()
                                                                     : options.credentials_folder);
    if (auto* cause = std::get_if<std::string>(&tls)) {
        *error = *cause;
        return nullptr;
    }
    auto g = std::make_unique<Generation>();
    auto shared = std::make_shared<ClientShared>();
    shared->clock = options.clock;
    shared->settings = std::make_shared<ClientSettings>();
    shared->settings->bind_candidates = config.bind_candidates;
    shared->settings->config = std::move(config);
    shared->settings->server_address = std::move(server_address);
    shared->connection_slot = std::move(slot);
    shared->last_heartbeat_response = shared->clock->now();
    shared->last_authenticated_heartbeat_response = shared->last_heartbeat_response;
    shared->induce_send_error = std::move(induce_send_error);
    shared->enable_relay_selection = enable_relay_selection;
    g->shared = shared;
    g->io = std::make_shared<asio::io_context>(1);
    auto client_queue_changed = std::make_shared<asio::steady_timer>(*g->io);
    auto server_queue_changed = std::make_shared<asio::steady_timer>(*g->io);
    const auto waking = [io = g->io](std::shared_ptr<asio::steady_timer> timer) {
        return [io, timer] { asio::post(*io, [timer] { timer->cancel(); }); };
    };
    shared->client_queue.set_on_change(waking(client_queue_changed));
    shared->server_queue.set_on_change(waking(server_queue_changed));
    ConnectionContext context{shared, std::get<std::shared_ptr<asio::ssl::context>>(tls), options.timings,
                              client_queue_changed, server_queue_changed};
    g->thread = std::thread([io = g->io, context, shared]() mutable {
        kavo_sdk::set_thread_name("fleet-client");
        asio::co_spawn(*io, run_client_connection(std::move(context)), asio::detached);
        auto guard = asio::make_work_guard(*io);
        io->run();
        // The runtime ends: its tasks are dropped with it, the queues close.
        shared->client_queue.set_on_change(nullptr);
        shared->server_queue.set_on_change(nullptr);
        guard.reset();
        io->restart();
        io.reset();
        shared->client_queue.close();
        shared->server_queue.close();
    });
    return g;
}

std::unique_ptr<FleetClient> FleetClient::create(std::string server_address, FleetClientConfig config,
                                                 std::shared_ptr<ConnectionSlot> connection_slot,
                                                 std::shared_ptr<std::atomic<bool>> induce_send_error,
                                                 bool enable_relay_selection, ClientOptions options) {
    static std::mutex logged_mutex; // guards logged_cause
    static std::string logged_cause;
    if (!options.clock)
        options.clock = steady_clock();
    std::string error;
    auto g = start(std::move(server_address), std::move(config), connection_slot, std::move(induce_send_error),
                   enable_relay_selection, options, &error);
    if (!g) {
        std::lock_guard lock(logged_mutex);
        if (error != logged_cause) {
            logged_cause = error;
            log(LogLevel::Error, kTarget, "Invalid Fleet Client certificates: " + error);
        }
        return nullptr;
    }
    std::unique_ptr<FleetClient> client(new FleetClient());
    client->g_ = std::move(g);
    client->options_ = std::move(options);
    client->connection_slot_ = std::move(connection_slot);
    client->enable_relay_selection_ = enable_relay_selection;
    const TimePoint now = client->options_.clock->now();
    const auto period = client->options_.timings.period;
    const TimePoint start = now.time_since_epoch() >= period ? now - period : now;
    client->heartbeat_timer_ = client->authentication_timer_ = client->vehicle_list_timer_ = start;
    return client;
}

FleetClient::~FleetClient() = default;

// ---- Status -------------------------------------------------------------------------------------

bool FleetClient::is_authenticated() const {
    std::lock_guard lock(g_->shared->session_mutex);
    return g_->shared->session.kind == SessionState::Kind::Connected;
}

bool FleetClient::has_authentication_failed() const {
    std::lock_guard lock(g_->shared->session_mutex);
    return g_->shared->session.kind == SessionState::Kind::ValidationError;
}

std::string FleetClient::authentication_status() const {
    std::lock_guard lock(g_->shared->session_mutex);
    return g_->shared->session.text();
}

std::optional<CurrentBind> FleetClient::current_bind() const {
    std::lock_guard lock(g_->shared->settings->bind_mutex);
    return g_->shared->settings->current_bind;
}

std::optional<int> FleetClient::relay_selector_stage() const {
    std::lock_guard lock(g_->shared->session_mutex);
    const auto& s = g_->shared->session;
    if (s.kind != SessionState::Kind::Connected || !s.connected->relay_selector)
        return std::nullopt;
    return static_cast<int>(s.connected->relay_selector->stage());
}

FleetClient::Receive FleetClient::try_receive(ServerEvent& out) {
    bool closed = false;
    auto event = g_->shared->server_queue.try_pop(&closed);
    if (event) {
        out = std::move(*event);
        return Receive::Event;
    }
    return closed ? Receive::Disconnected : Receive::Empty;
}

std::size_t FleetClient::waiting_events() const { return g_->shared->server_queue.size(); }

// ---- Requests -------------------------------------------------------------------------------------

bool FleetClient::due(TimePoint& timer) {
    const TimePoint now = options_.clock->now();
    if (elapsed_ms(timer, now) <= options_.timings.period.count())
        return false;
    timer = now;
    return true;
}

void FleetClient::request_vehicle_list() {
    if (!due(vehicle_list_timer_))
        return;
    std::optional<fleet_shared::ClientMessage> message;
    {
        std::lock_guard lock(g_->shared->session_mutex);
        if (g_->shared->session.kind == SessionState::Kind::Connected)
            message = fleet_shared::Authenticated{g_->shared->session.connected->session_token,
                                                  fleet_shared::ListVehiclesRequest{}};
    }
    if (message)
        g_->shared->client_queue.try_push(*message);
}

bool FleetClient::vehicle_list_requested_recently() const {
    return elapsed_ms(vehicle_list_timer_, options_.clock->now()) < options_.timings.period.count();
}

RequestResult FleetClient::queue_request(fleet_shared::AuthenticatedMessage message) {
    std::optional<fleet_shared::ClientMessage> full;
    {
        std::lock_guard lock(g_->shared->session_mutex);
        if (g_->shared->session.kind != SessionState::Kind::Connected)
            return FleetClientError::authentication();
        full = fleet_shared::Authenticated{g_->shared->session.connected->session_token, std::move(message)};
    }
    // Outside the lock: the writer empties the queue meanwhile.
    if (g_->shared->client_queue.push_for(*full, options_.request_queue_wait) !=
        BoundedQueue<fleet_shared::ClientMessage>::Push::Ok)
        return FleetClientError::send(std::move(*full));
    return std::nullopt;
}

RequestResult FleetClient::vehicle_request(std::string vehicle_name, PendingRequest::Kind kind) {
    auto& shared = *g_->shared;
    fleet_shared::RequestId id;
    std::optional<fleet_shared::ClientMessage> message;
    {
        std::lock_guard lock(shared.session_mutex);
        if (shared.session.kind != SessionState::Kind::Connected)
            return FleetClientError::authentication();
        auto& session = *shared.session.connected;
        // A newer request for the same vehicle and kind replaces an unanswered
        // one: its keys are wiped, an answer to it finds nothing.
        for (auto it = session.pending_requests.begin(); it != session.pending_requests.end();) {
            if (it->second.kind == kind && it->second.vehicle_name == vehicle_name)
                it = session.pending_requests.erase(it);
            else
                ++it;
        }
        id = fleet_shared::new_request_id();
        PendingRequest pending{kind, {}, vehicle_name};
        const std::size_t count = kind == PendingRequest::Kind::Control ? kControlKeyCount : 1;
        for (std::size_t i = 0; i < count; ++i)
            pending.key_pairs.push_back(fleet_shared::generate_key_pair());
        fleet_shared::AuthenticatedMessage request;
        if (kind == PendingRequest::Kind::Control) {
            fleet_shared::ControlVehicleByNameRequest r{id, vehicle_name, {}};
            for (const auto& pair : pending.key_pairs)
                r.pub_keys.push_back(pair.public_key());
            request = std::move(r);
        } else {
            request = fleet_shared::MonitorVehicleByNameRequest{id, vehicle_name, pending.key_pairs[0].public_key()};
        }
        // Stored before the message can leave: the answer always finds it.
        session.pending_requests[id] = std::move(pending);
        message = fleet_shared::Authenticated{session.session_token, std::move(request)};
    }
    if (shared.client_queue.push_for(*message, options_.request_queue_wait) ==
        BoundedQueue<fleet_shared::ClientMessage>::Push::Ok)
        return std::nullopt;
    {
        std::lock_guard lock(shared.session_mutex);
        if (shared.session.kind == SessionState::Kind::Connected)
            shared.session.connected->pending_requests.erase(id);
    }
    return FleetClientError::send(std::move(*message));
}

RequestResult FleetClient::control_vehicle_by_name(std::string vehicle_name) {
    return vehicle_request(std::move(vehicle_name), PendingRequest::Kind::Control);
}

RequestResult FleetClient::monitor_vehicle_by_name(std::string vehicle_name) {
    return vehicle_request(std::move(vehicle_name), PendingRequest::Kind::Monitor);
}

RequestResult FleetClient::send_setup_relay_link_response(fleet_shared::VehicleId vehicle_id,
                                                          fleet_shared::PublicKey key) {
    return queue_request(fleet_shared::SetupRelayLinkResponse{vehicle_id, {key}});
}

RequestResult FleetClient::send_control_setup_links_response(fleet_shared::RequestId request_id,
                                                             std::vector<fleet_shared::PublicKey> keys,
                                                             std::optional<fleet_shared::RelayServerInfo> setup_relay) {
    return queue_request(
        fleet_shared::SetupLinksResponse{fleet_shared::ControlLinksSuccess{request_id, std::move(keys), setup_relay}});
}

RequestResult FleetClient::send_monitor_setup_links_response(std::vector<fleet_shared::PublicKey> keys) {
    return queue_request(fleet_shared::SetupLinksResponse{fleet_shared::MonitorLinkSuccess{std::move(keys)}});
}

RequestResult FleetClient::upload_project(fleet_shared::VehicleId vehicle_id, std::vector<std::uint8_t> data) {
    return queue_request(fleet_shared::ProjectRequest{fleet_shared::UploadProject{vehicle_id, std::move(data)}});
}

void FleetClient::disconnect_session(fleet_shared::SessionId session_id) {
    (void)queue_request(fleet_shared::DisconnectRequest{session_id});
}

// ---- Supervision ------------------------------------------------------------------------------------

void FleetClient::send_authentication_request_if_due() {
    if (!due(authentication_timer_))
        return;
    {
        std::lock_guard lock(g_->shared->session_mutex);
        if (g_->shared->session.kind == SessionState::Kind::Connected)
            return;
    }
    fleet_shared::AuthenticationRequest request;
    request.connection_type = g_->shared->settings->config.connection_type;
    request.authentication_method = g_->shared->settings->config.authentication_method;
    request.protocol_version = kClientProtocolVersion;
    {
        std::lock_guard lock(connection_slot_->mutex);
        if (connection_slot_->old_connection_id) {
            connection_slot_->connection_counter = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(connection_slot_->connection_counter) + 1u);
            request.old_connection_id = connection_slot_->old_connection_id;
            request.connection_counter = connection_slot_->connection_counter;
        }
    }
    fleet_shared::ClientMessage message = fleet_shared::UnauthenticatedMessage{std::move(request)};
    g_->shared->client_queue.try_push(message);
}

void FleetClient::send_heartbeats_if_due() {
    if (!due(heartbeat_timer_))
        return;
    fleet_shared::ClientMessage heartbeat = fleet_shared::UnauthenticatedMessage{fleet_shared::Heartbeat{}};
    g_->shared->client_queue.try_push(heartbeat);
    std::optional<fleet_shared::ClientMessage> authenticated;
    {
        std::lock_guard lock(g_->shared->session_mutex);
        const auto& s = g_->shared->session;
        if (s.kind == SessionState::Kind::Connected && s.connected->protocol_version >= 5)
            authenticated = fleet_shared::Authenticated{s.connected->session_token, fleet_shared::AuthenticatedHeartbeat{}};
    }
    if (authenticated)
        g_->shared->client_queue.try_push(*authenticated);
}

void FleetClient::follow_link_bind_ips(HostServices& host, bool session_active) {
    if (host.get_application_type() != kStreamerApplication || !g_->shared->settings->config.follow_link_bind_ips)
        return;
    const auto count = host.link_count();
    if (!count)
        return;
    std::vector<BindCandidate> candidates;
    for (std::int32_t i = 0; i < *count; ++i) {
        asio::ip::address ip = asio::ip::address_v6::any();
        if (const auto text = host.link_bind_ip(i)) {
            asio::error_code ec;
            const auto parsed = asio::ip::make_address(*text, ec);
            const bool unusable = ec || parsed.is_unspecified() || parsed.is_loopback();
            if (!unusable)
                ip = parsed;
        }
        candidates.push_back({ip, {}});
    }
    auto& settings = *g_->shared->settings;
    {
        std::lock_guard lock(settings.bind_mutex);
        if (settings.bind_candidates == candidates)
            return;
        if (session_active) {
            settings.bind_candidates = std::move(candidates);
            return;
        }
    }
    FleetClientConfig config = settings.config;
    config.bind_candidates = std::move(candidates);
    reset(settings.server_address, std::move(config), g_->shared->induce_send_error, "Bind device changes");
}

void FleetClient::update(HostServices& host, std::shared_ptr<std::atomic<bool>> induce_send_error,
                         bool session_active) {
    (void)induce_send_error; // the flag the client was made with is the one it reads
    send_authentication_request_if_due();
    send_heartbeats_if_due();
    follow_link_bind_ips(host, session_active);
    const TimePoint now = options_.clock->now();
    bool silent;
    {
        std::lock_guard lock(g_->shared->heartbeat_mutex);
        silent = now - g_->shared->last_heartbeat_response > options_.timings.heartbeat_timeout;
    }
    if (silent)
        reset(g_->shared->settings->server_address, std::nullopt, g_->shared->induce_send_error,
              "No heartbeat response from server");
    std::int32_t version = -1;
    {
        std::lock_guard lock(g_->shared->session_mutex);
        if (g_->shared->session.kind == SessionState::Kind::Connected)
            version = g_->shared->session.connected->protocol_version;
    }
    if (version >= 5) {
        bool authenticated_silent;
        {
            std::lock_guard lock(g_->shared->authenticated_heartbeat_mutex);
            authenticated_silent = options_.clock->now() - g_->shared->last_authenticated_heartbeat_response >
                                   options_.timings.heartbeat_timeout;
        }
        if (authenticated_silent)
            reset(g_->shared->settings->server_address, std::nullopt, g_->shared->induce_send_error,
                  "No authed heartbeat response from server");
    }
    std::lock_guard lock(g_->shared->session_mutex);
    auto& s = g_->shared->session;
    if (s.kind == SessionState::Kind::Connected && s.connected->relay_selector)
        s.connected->relay_selector->update(s.connected->session_token, g_->shared->client_queue);
}

void FleetClient::reset(std::string server_address, std::optional<FleetClientConfig> config,
                        std::shared_ptr<std::atomic<bool>> induce_send_error, const std::string& reason) {
    // After credentials that could not be read, the next try waits as a
    // failed handshake does: a silent server would otherwise have them
    // read again every frame.
    if (reset_retry_at_ && options_.clock->now() < *reset_retry_at_)
        return;
    log(LogLevel::Info, kTarget, "Resetting Fleet Client: " + reason);
    FleetClientConfig next = config ? std::move(*config) : g_->shared->settings->config;
    std::string error;
    auto successor = start(std::move(server_address), std::move(next), connection_slot_, std::move(induce_send_error),
                           enable_relay_selection_, options_, &error);
    if (!successor) {
        // The credentials went bad since creation: keep the old client.
        log(LogLevel::Error, kTarget, "Invalid Fleet Client certificates: " + error);
        reset_retry_at_ = options_.clock->now() + options_.timings.tls_retry;
        return;
    }
    reset_retry_at_.reset();
    g_ = std::move(successor); // the old client thread stops and is joined here
    const TimePoint now = options_.clock->now();
    const auto period = options_.timings.period;
    const TimePoint start_at = now.time_since_epoch() >= period ? now - period : now;
    heartbeat_timer_ = authentication_timer_ = vehicle_list_timer_ = start_at;
}

} // namespace fleet_client
