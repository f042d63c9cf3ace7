#include "services/configurator/configurator_client.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "net/link/network_manager_threaded_api.h"
#include "net/mdns/mdns_service.h"
#include "services/configurator/configurator_checks.h"
#include "services/configurator/configurator_connection.h"
#include "services/configurator/configurator_protocol.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace Kavo {

using namespace configurator;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* kClientTag = "configurator::configurator_client";
constexpr u16 kFirstLinkSequence = 64511;
constexpr auto kRetryInterval = std::chrono::seconds(1);
constexpr auto kFrameSilence = std::chrono::seconds(5);
// A video frame waits at most this long for the client lock, then is dropped.
constexpr auto kFrameLockWait = std::chrono::nanoseconds(1'000'001);
constexpr std::size_t kLinkEventsPerMessage = 16;
} // namespace

struct ClientState {
    std::mutex mutex; // guards every member below
    std::optional<Connection> connection;
    std::optional<std::string> serverAddress;
    std::optional<std::string> pendingClipboard;
    Clock::time_point lastAttempt = Clock::now();
    Clock::time_point lastFrame = Clock::now();
    std::map<void*, ConfiguratorFrameCallback> callbacks;
    u16 sequence = kFirstLinkSequence;
    TlsFiles files;
    std::string mdnsInterface;
    bool browserTried = false;
    std::unique_ptr<net::mdns::Browser> browser;
    // The caller tries every frame: a bad bind address is said once per text
    // (a text being typed changes every key: those lines are rate-limited).
    std::string refusedBindAddress;
    LogRateLimit bindRefusals;
    // Why the client has no picture, from the end of its last session until
    // a frame arrives again; while its stream was taken no new attempt is
    // made (two clients would take it from each other every few seconds)
    // until the caller disconnects.
    std::string endReason;
    bool streamTaken = false;
};

struct ConfiguratorClientHandle {
    std::shared_ptr<ClientState> state;
};

namespace {

void handle_server_message(ClientState& s, ZirodavaToPlayerMessage&& message) {
    if (auto* clipboard = std::get_if<Clipboard>(&message)) {
        std::lock_guard lock(s.mutex);
        s.pendingClipboard = std::move(clipboard->text);
        return;
    }
    VideoFrame& frame = std::get<VideoFrame>(message);
    const auto first = Clock::now();
    std::unique_lock lock(s.mutex, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (Clock::now() - first > kFrameLockWait) {
            return; // dropped: the render thread holds the lock
        }
        std::this_thread::yield();
        lock.try_lock();
    }
    s.lastFrame = Clock::now();
    s.endReason.clear();
    for (const auto& [user, callback] : s.callbacks) {
        callback(frame.frame.data(), static_cast<u32>(frame.frame.size()), static_cast<u8>(frame.codec), user);
    }
}

// The current connection's queue, taken under the lock; the send itself
// (which may wait for room) runs without it.
std::shared_ptr<BoundedQueue<PlayerToZirodavaMessage>> connection_queue(ClientState& s) {
    std::lock_guard lock(s.mutex);
    if (!s.connection) {
        return nullptr;
    }
    return s.connection->queue;
}

void send_over_connection(ClientState& s, PlayerToZirodavaMessage message) {
    if (auto queue = connection_queue(s)) {
        queue->push(std::move(message)); // dropped once the connection thread ended
    }
}

void send_over_link(ClientState& s, const PlayerToZirodavaMessage& message, NetworkManagerHandle* network) {
    std::vector<u8> bytes;
    {
        std::lock_guard lock(s.mutex);
        encode(PlayerToZirodavaUdpMessage{s.sequence, message}, &bytes);
        ++s.sequence; // advances also when the send fails
    }
    network_manager_send(network, bytes.data(), static_cast<i32>(bytes.size()), kConfiguratorPacketType);
}

void send(ClientState& s, PlayerToZirodavaMessage message, NetworkManagerHandle* network) {
    if (network != nullptr) {
        send_over_link(s, message, network);
    } else {
        send_over_connection(s, std::move(message));
    }
}

GuiEvent to_gui_event(const ConfiguratorClientEvent& e) {
    auto i32At = [&](std::size_t offset) {
        i32 v = 0;
        std::memcpy(&v, e.payload + (offset - 8), sizeof(v));
        return v;
    };
    switch (e.kind) {
    case 1:
        return GuiEventMouseButton{i32At(8), i32At(12), i32At(16)};
    case 2: {
        r64 v[2];
        std::memcpy(v, e.payload, sizeof(v));
        return GuiEventScroll{v[0], v[1]};
    }
    case 3: {
        u32 codepoint = 0;
        std::memcpy(&codepoint, e.payload, sizeof(codepoint));
        return GuiEventChar{codepoint};
    }
    default:
        return GuiEventKey{i32At(8), i32At(12), i32At(16), i32At(20)};
    }
}

// Stops a connection taken out of the state, without the client lock.
void drop_connection(std::optional<Connection>& connection) {
    if (connection) {
        stop_connection(*connection);
        connection.reset();
    }
}

} // namespace

ConfiguratorClientHandle* configurator_client_create() {
    return new ConfiguratorClientHandle{std::make_shared<ClientState>()};
}

void configurator_client_destroy(ConfiguratorClientHandle* handle) {
    std::optional<Connection> connection;
    {
        std::lock_guard lock(handle->state->mutex);
        connection = std::move(handle->state->connection);
        handle->state->connection.reset();
    }
    drop_connection(connection);
    delete handle;
}

void configurator_client_set_tls_files(ConfiguratorClientHandle* handle, const TlsFiles& files) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->files = files;
}

bool configurator_client_is_connected(ConfiguratorClientHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->connection && connection_alive(*handle->state->connection);
}

ConfiguratorSessionEnd configurator_client_session_end(ConfiguratorClientHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return ConfiguratorSessionEnd{handle->state->streamTaken, handle->state->endReason};
}

void configurator_client_connect(ConfiguratorClientHandle* handle, const char* bindAddress, const char* serverAddress,
                                 i32 width, i32 height, r32 bitrateMbps) {
    KAVO_REQUIRE_NOT_NULL(serverAddress, "server_ip");
    ClientState& s = *handle->state;
    const auto callStart = Clock::now();
    {
        std::lock_guard lock(s.mutex);
        s.serverAddress = serverAddress;
    }
    asio::ip::tcp::endpoint bind;
    std::string error;
    if (bindAddress == nullptr || !resolve_host_port(bindAddress, &bind, &error)) {
        if (bindAddress == nullptr) {
            error = "Invalid bind address";
        }
        const std::string text = bindAddress ? bindAddress : "(null)";
        u64 held = 0;
        std::lock_guard lock(s.mutex);
        if (text != s.refusedBindAddress && s.bindRefusals.allow(&held)) {
            s.refusedBindAddress = text;
            KAVO_TAG_LOG(4, kClientTag, "Unable to parse %s as an IP address: %s%s", text.c_str(), error.c_str(),
                         log_suppressed_note(held).c_str());
        }
        return;
    }
    std::optional<Connection> old;
    bool attempt = false;
    TlsFiles files;
    {
        std::lock_guard lock(s.mutex);
        s.refusedBindAddress.clear(); // a later bad address is said again
        if (s.connection && connection_alive(*s.connection)) {
            if (callStart - s.lastFrame > kFrameSilence) {
                old = std::move(s.connection);
                s.connection.reset();
                s.endReason = "no picture from the streamer for 5 s";
            }
        } else if (!s.streamTaken && callStart - s.lastAttempt > kRetryInterval) {
            attempt = true;
            s.lastAttempt = callStart;
            files = s.files;
        }
    }
    if (attempt) {
        asio::ip::tcp::endpoint server;
        if (!resolve_host_port(serverAddress, &server, &error)) {
            KAVO_TAG_LOG(4, kClientTag, "Unable to parse %s as an ip address: %s", serverAddress, error.c_str());
        } else {
            std::weak_ptr<ClientState> weak = handle->state;
            auto handler = std::make_shared<ServerMessageHandler>([weak](ZirodavaToPlayerMessage&& message) {
                if (auto state = weak.lock()) {
                    handle_server_message(*state, std::move(message));
                }
            });
            auto onEnd = std::make_shared<ConnectionEndHandler>([weak](const ConnectionEnd& end) {
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->endReason = end.error;
                    state->streamTaken = state->streamTaken || end.streamTaken;
                }
            });
            Connection fresh =
                start_connection(ConnectionParams{bind, server, files}, std::move(handler), std::move(onEnd));
            std::lock_guard lock(s.mutex);
            if (!s.connection) {
                s.lastFrame = Clock::now();
            }
            old = std::move(s.connection);
            s.connection = std::move(fresh);
        }
    }
    drop_connection(old);
    send_over_connection(s, Configure{width, height, bitrateMbps});
}

void configurator_client_disconnect(ConfiguratorClientHandle* handle) {
    ClientState& s = *handle->state;
    std::optional<Connection> connection;
    {
        std::lock_guard lock(s.mutex);
        s.streamTaken = false; // the caller's next connect may take it again
        s.endReason.clear();
        if (!s.connection) {
            return;
        }
        s.connection->queue->tryPush(Disconnect{});
        connection = std::move(s.connection);
        s.connection.reset();
    }
    drop_connection(connection);
}

void configurator_client_send_configure(ConfiguratorClientHandle* handle, i32 width, i32 height, r32 bitrateMbps,
                                        NetworkManagerHandle* network) {
    KAVO_REQUIRE_NOT_NULL(network, "network_manager");
    send_over_link(*handle->state, Configure{width, height, bitrateMbps}, network);
}

void configurator_client_send_disconnect(ConfiguratorClientHandle* handle, NetworkManagerHandle* network) {
    KAVO_REQUIRE_NOT_NULL(network, "network_manager");
    send_over_link(*handle->state, Disconnect{}, network);
}

void configurator_client_send_mouse(ConfiguratorClientHandle* handle, ConfiguratorMouseState mouse,
                                    NetworkManagerHandle* network) {
    send(*handle->state, Mouse{mouse.x, mouse.y, mouse.left != 0, mouse.right != 0, mouse.center != 0}, network);
}

void configurator_client_send_events(ConfiguratorClientHandle* handle, const ConfiguratorClientEvent* events,
                                     i32 count, NetworkManagerHandle* network) {
    if (count < 0) {
        dump_core_and_abort("assertion failed: count >= 0");
    }
    if (events == nullptr || count == 0) {
        return;
    }
    std::vector<GuiEvent> converted;
    converted.reserve(static_cast<std::size_t>(count));
    for (i32 i = 0; i < count; ++i) {
        converted.push_back(to_gui_event(events[i]));
    }
    if (network == nullptr) {
        send_over_connection(*handle->state, Events{std::move(converted)});
        return;
    }
    for (std::size_t first = 0; first < converted.size(); first += kLinkEventsPerMessage) {
        const std::size_t last = std::min(converted.size(), first + kLinkEventsPerMessage);
        send_over_link(*handle->state,
                       Events{std::vector<GuiEvent>(converted.begin() + static_cast<std::ptrdiff_t>(first),
                                                    converted.begin() + static_cast<std::ptrdiff_t>(last))},
                       network);
    }
}

void configurator_client_send_clipboard(ConfiguratorClientHandle* handle, const char* text,
                                        NetworkManagerHandle* network) {
    KAVO_REQUIRE_NOT_NULL(text, "text");
    send(*handle->state, Clipboard{repair_utf8(text)}, network);
}

void configurator_client_add_frame_callback(ConfiguratorClientHandle* handle, ConfiguratorFrameCallback callback,
                                            void* user) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->callbacks[user] = callback;
}

void configurator_client_remove_frame_callback(ConfiguratorClientHandle* handle, void* user) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->callbacks.erase(user);
}

bool configurator_client_take_clipboard(ConfiguratorClientHandle* handle, char* buffer, i32 size) {
    ClientState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.pendingClipboard) {
        return false;
    }
    KAVO_REQUIRE_NOT_NULL(buffer, "buffer");
    if (size < 1) {
        dump_core_and_abort("assertion failed: size >= 1");
    }
    const std::size_t n = std::min<std::size_t>(s.pendingClipboard->size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, s.pendingClipboard->data(), n);
    buffer[n] = '\0';
    s.pendingClipboard.reset();
    return true;
}

void configurator_client_set_mdns_interface(ConfiguratorClientHandle* handle, const std::string& interfaceAddress) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->mdnsInterface = interfaceAddress;
}

void configurator_client_get_servers(ConfiguratorClientHandle* handle, PodVec<ConfiguratorServerInfo>* servers) {
    KAVO_REQUIRE_NOT_NULL(servers, "servers");
    ClientState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.browserTried) {
        s.browserTried = true;
        std::string error;
        s.browser = net::mdns::Browser::start(kServiceType, s.mdnsInterface, &error);
        if (!s.browser) {
            std::printf("Failed to create Mdns client for Zirodava Configurator: %s\n", error.c_str());
        }
    }
    if (!s.browser) {
        return;
    }
    for (const net::mdns::FoundService& found : s.browser->services()) {
        if (found.addresses.empty()) {
            continue;
        }
        std::string name = found.name;
        while (name.size() >= 6 && name.compare(name.size() - 6, 6, ".local") == 0) {
            name.erase(name.size() - 6);
        }
        ConfiguratorServerInfo info;
        std::memcpy(info.name, name.data(), std::min<std::size_t>(name.size(), sizeof(info.name) - 1));
        info.port = found.port;
        std::memcpy(info.address, found.addresses[0].data(), 4);
        servers->push(info);
    }
}

namespace configurator {

u16 client_next_link_sequence(ConfiguratorClientHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->sequence;
}

void client_set_pending_clipboard(ConfiguratorClientHandle* handle, std::string text) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->pendingClipboard = std::move(text);
}

} // namespace configurator
} // namespace Kavo
