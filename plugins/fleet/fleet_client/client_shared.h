#pragma once
// Records the handle (the plug-in's thread) and the client thread share, and
// the events the session task hands to the plug-in. Every lock here is an
// ordinary mutex held only for a copy or an update, never across a wait.

#include "fleet_client/host_services.h"
#include "fleet_shared/fleet_messages.h"
#include "fleet_shared/key_pair.h"

// Addresses and endpoints only: the sockets of <asio/ip/tcp.hpp> stay in the
// client thread's own sources, out of the plug-in's many units.
#include <asio/ip/address.hpp>
#include <asio/ip/basic_endpoint.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace asio::ip {
class tcp;
} // namespace asio::ip

namespace fleet_client {

class RelaySelector;

// The same type as asio::ip::tcp::endpoint, named without the protocol's header.
using TcpEndpoint = asio::ip::basic_endpoint<asio::ip::tcp>;

inline constexpr const char* kDefaultFleetServerName = "fleet.kavo-zirodava.internal";
inline constexpr std::uint16_t kDefaultFleetServerPort = 32000;
inline constexpr std::size_t kQueueCapacity = 16;
inline constexpr std::size_t kControlKeyCount = 8;
// Session tokens a connection keeps after the server replaced them: enough
// for every request the queue and the writer can hold.
inline constexpr std::size_t kReplacedTokensKept = kQueueCapacity + 1;

struct BindCandidate {
    asio::ip::address bind_ip;
    std::string bind_device;
    friend bool operator==(const BindCandidate&, const BindCandidate&) = default;
};

struct CurrentBind {
    asio::ip::address bind_ip;
    std::optional<std::string> bind_device; // never bound, always absent
};

struct FleetClientConfig {
    fleet_shared::IdToken authentication_method;
    std::vector<BindCandidate> bind_candidates;
    fleet_shared::ConnectionType connection_type = fleet_shared::ConnectionType::Operator;
    bool follow_link_bind_ips = false;

    // "Fleet Client Config with auth method IdToken for connection type Operator"
    std::string text() const;
};

// Kept by the plug-in across resets: the identity the next login offers back.
struct ConnectionSlot {
    std::mutex mutex; // guards old_connection_id and connection_counter
    std::optional<fleet_shared::SignedConnectionId> old_connection_id;
    std::int32_t connection_counter = 0;
};

struct PendingRequest {
    enum class Kind : std::uint8_t { Control, Monitor };
    Kind kind = Kind::Control;
    std::vector<fleet_shared::KeyPair> key_pairs; // 8 for control, 1 for monitor
    std::string vehicle_name;
};

struct ConnectedSession {
    std::unordered_map<fleet_shared::RequestId, PendingRequest, fleet_shared::IdentifierHash> pending_requests;
    fleet_shared::SessionToken session_token;
    // Tokens later answers to a login on this connection replaced, the
    // newest kReplacedTokensKept: requests still queued under them go out
    // under session_token.
    std::vector<fleet_shared::SessionToken> replaced_tokens;
    std::shared_ptr<RelaySelector> relay_selector;
    TcpEndpoint server_socket_address;
    std::int32_t protocol_version = 0;
};

struct SessionState {
    enum class Kind : std::uint8_t { NotYetAttempted, ValidationError, Connected };
    Kind kind = Kind::NotYetAttempted;
    std::string validation_error;
    std::optional<ConnectedSession> connected;

    std::string text() const;
};

// ---- Events --------------------------------------------------------------------------------
namespace event {
struct ControlAccepted {
    std::vector<fleet_shared::KeyPair> key_pairs;
    std::string vehicle_name;
    fleet_shared::VehicleId vehicle_id;
    fleet_shared::ControlSessionId session_id;
    std::optional<fleet_shared::RelayServerInfo> setup_relay;
    fleet_shared::RelayServerInfo relay_server_info;
    bool has_project = false;
};
struct MonitorAccepted {
    fleet_shared::KeyPair key_pair;
    std::string vehicle_name;
    fleet_shared::VehicleId vehicle_id;
    fleet_shared::MonitorSessionId session_id;
    fleet_shared::RelayServerInfo relay_server_info;
};
struct SetupRelayLink {
    fleet_shared::SetupRelayLinkRequest request;
};
struct DisconnectRelay {};
struct VehicleList {
    std::vector<fleet_shared::VehicleInformation> vehicles;
};
struct SetupControlLinks {
    fleet_shared::SetupControlLinks request;
};
struct SetupMonitorLinks {
    fleet_shared::SetupMonitorLink request;
};
struct UpdateOperatorRelayLinks {
    fleet_shared::UpdateOperatorControlLinks request;
};
struct UpdateVehicleRelayLinks {
    fleet_shared::UpdateVehicleControlLinks request;
};
struct UpdateSourceRelayLinks {
    fleet_shared::UpdateSourceLink request;
};
struct UpdateMonitorRelayLinks {
    fleet_shared::UpdateMonitorLink request;
};
struct DisconnectVehicle {
    fleet_shared::DisconnectVehicleReason reason;
};
struct SwitchToMonitorLink {
    fleet_shared::RelayServerInfo relay_server_info;
};
struct ProjectData {
    std::vector<std::uint8_t> data;
};
struct RequestFailed {};
struct ProjectNotFound {};
} // namespace event

using ServerEvent =
    std::variant<event::ControlAccepted, event::MonitorAccepted, event::SetupRelayLink, event::DisconnectRelay,
                 event::VehicleList, event::SetupControlLinks, event::SetupMonitorLinks,
                 event::UpdateOperatorRelayLinks, event::UpdateVehicleRelayLinks, event::UpdateSourceRelayLinks,
                 event::UpdateMonitorRelayLinks, event::DisconnectVehicle, event::SwitchToMonitorLink,
                 event::ProjectData, event::RequestFailed, event::ProjectNotFound>;

// ---- Queues ----------------------------------------------------------------------------------
// A bounded queue between the plug-in's thread and the client thread. The
// client thread never blocks on it: `on_change` (set by the client thread)
// wakes its waiting task after every push or pop from the other side.
template <class T>
class BoundedQueue {
public:
    enum class Push : std::uint8_t { Ok, Full, Closed };

    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    Push try_push(T& value) {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return Push::Closed;
            if (items_.size() >= capacity_)
                return Push::Full;
            items_.push_back(std::move(value));
            wake = on_change_;
        }
        changed_.notify_all();
        if (wake)
            wake();
        return Push::Ok;
    }

    // Waits up to `timeout` for room (never called on the client thread).
    template <class Duration>
    Push push_for(T& value, Duration timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const Push r = try_push(value);
            if (r != Push::Full)
                return r;
            std::unique_lock lock(mutex_);
            if (items_.size() >= capacity_ && !closed_ &&
                changed_.wait_until(lock, deadline) == std::cv_status::timeout)
                return Push::Full;
        }
    }

    std::optional<T> try_pop(bool* closed = nullptr) {
        std::function<void()> wake;
        std::optional<T> out;
        {
            std::lock_guard lock(mutex_);
            if (closed)
                *closed = closed_ && items_.empty();
            if (items_.empty())
                return std::nullopt;
            out = std::move(items_.front());
            items_.pop_front();
            wake = on_change_;
        }
        changed_.notify_all();
        if (wake)
            wake();
        return out;
    }

    // Removes every item `matches` takes but the newest of them; how many.
    template <class Matches>
    std::size_t keep_newest_of(Matches matches) {
        std::function<void()> wake;
        std::size_t removed = 0;
        {
            std::lock_guard lock(mutex_);
            std::size_t newest = items_.size();
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (matches(items_[i]))
                    newest = i;
            std::deque<T> kept;
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (i == newest || !matches(items_[i]))
                    kept.push_back(std::move(items_[i]));
            removed = items_.size() - kept.size();
            items_.swap(kept);
            if (removed != 0)
                wake = on_change_;
        }
        if (removed != 0)
            changed_.notify_all();
        if (wake)
            wake();
        return removed;
    }

    void close() {
        std::function<void()> wake;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            wake = on_change_;
        }
        changed_.notify_all();
        if (wake)
            wake();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    void set_on_change(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        on_change_ = std::move(wake);
    }

private:
    mutable std::mutex mutex_; // guards items_, closed_ and on_change_; changed_ waits on it
    std::condition_variable changed_;
    std::deque<T> items_;
    std::size_t capacity_;
    bool closed_ = false;
    std::function<void()> on_change_;
};

struct ClientSettings {
    FleetClientConfig config;
    std::string server_address;
    std::mutex bind_mutex; // guards bind_candidates and current_bind
    std::vector<BindCandidate> bind_candidates;
    std::optional<CurrentBind> current_bind;
};

// Everything one client (one handle generation) shares between threads.
struct ClientShared {
    std::shared_ptr<Clock> clock;
    std::shared_ptr<ClientSettings> settings;
    std::mutex session_mutex; // guards session
    SessionState session;
    std::shared_ptr<ConnectionSlot> connection_slot;
    std::mutex heartbeat_mutex; // guards last_heartbeat_response
    TimePoint last_heartbeat_response;
    std::mutex authenticated_heartbeat_mutex; // guards last_authenticated_heartbeat_response
    TimePoint last_authenticated_heartbeat_response;
    std::shared_ptr<std::atomic<bool>> induce_send_error;
    bool enable_relay_selection = false;
    BoundedQueue<fleet_shared::ClientMessage> client_queue{kQueueCapacity};
    BoundedQueue<ServerEvent> server_queue{kQueueCapacity};
};

} // namespace fleet_client
