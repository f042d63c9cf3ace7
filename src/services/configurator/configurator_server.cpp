#include "services/configurator/configurator_server.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "services/configurator/configurator_checks.h"
#include "services/configurator/configurator_listener.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server_state.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

using namespace configurator;

namespace {

// Takes a running server's threads out of the state; the caller stops them
// without holding the state mutex (their connection tasks take it).
std::optional<ServerThreads> take_threads(ServerState& s) {
    std::lock_guard lock(s.mutex);
    std::optional<ServerThreads> threads = std::move(s.threads);
    s.threads.reset();
    return threads;
}

} // namespace

ConfiguratorServerHandle* configurator_server_create() {
    return new ConfiguratorServerHandle{std::make_shared<ServerState>()};
}

void configurator_server_destroy(ConfiguratorServerHandle* handle) {
    if (std::optional<ServerThreads> threads = take_threads(*handle->state)) {
        threads->stop();
    }
    delete handle;
}

void configurator_server_set_tls_files(ConfiguratorServerHandle* handle, const TlsFiles& files) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->files = files;
}

void configurator_server_set_mdns(ConfiguratorServerHandle* handle, const std::string& interfaceAddress,
                                  bool enabled) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->mdnsInterface = interfaceAddress;
    handle->state->mdnsEnabled = enabled;
}

void configurator_server_set_listen_address(ConfiguratorServerHandle* handle, const std::string& address) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->listenAddress = address;
}

void configurator_server_start(ConfiguratorServerHandle* handle, u16 port) {
    ServerState& s = *handle->state;
    if (std::optional<ServerThreads> old = take_threads(s)) {
        old->stop();
    }
    ListenOptions options;
    options.port = port;
    {
        std::lock_guard lock(s.mutex);
        options.files = s.files;
        options.address = s.listenAddress;
        options.mdnsInterface = s.mdnsInterface;
        options.mdnsEnabled = s.mdnsEnabled;
        s.listenDone = false;
        s.listeningPort = 0;
    }
    ServerThreads threads;
    threads.poster = std::make_shared<IoPoster>();
    try {
        threads.runtime = std::thread(run_server, handle->state, threads.poster, std::move(options));
    } catch (const std::system_error&) {
        dump_core_and_abort("failed to spawn thread");
    }
    std::lock_guard lock(s.mutex);
    s.threads = std::move(threads);
}

u16 configurator_server_listening_port(ConfiguratorServerHandle* handle, i32 timeoutMs) {
    ServerState& s = *handle->state;
    std::unique_lock lock(s.mutex);
    s.listenChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.listenDone; });
    return s.listeningPort;
}

void configurator_server_set_view_bound(ConfiguratorServerHandle* handle, Vec2i largest, Vec2i outputSize) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (largest == s.viewBound && outputSize == s.outputSize) {
        return;
    }
    s.viewBound = largest;
    s.outputSize = outputSize;
    serve_requested_view_locked(s);
}

void configurator_server_send_video_frame(ConfiguratorServerHandle* handle, const u8* data, i32 length, i32 codec) {
    KAVO_REQUIRE_NOT_NULL(data, "data");
    if (length < 0) {
        dump_core_and_abort("assertion failed: length >= 0");
    }
    if (length == 0 || static_cast<u32>(length) > kMaxVideoFrameBytes || (codec != 0 && codec != 1)) {
        return;
    }
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.connected || !s.sender) {
        return;
    }
    std::vector<u8> payload;
    encode_video_frame(static_cast<VideoFrameCodec>(codec), std::span<const u8>(data, static_cast<size_t>(length)),
                       &payload);
    offer_locked(s, std::move(payload));
}

void configurator_server_update_timers(ConfiguratorServerHandle* handle) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (s.linkActive && Clock::now() - s.lastLinkMessageTime > kLinkSilence) {
        s.connected = false;
        end_client_input_locked(s);
        s.linkActive = false;
        s.link.fresh = true;
    }
}

void configurator_server_apply_link_datagram(ConfiguratorServerHandle* handle, const u8* data, i32 length,
                                             bool fromEncryptedLink) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!fromEncryptedLink && !s.sender) {
        ++s.counters.unauthenticated;
        if (!s.unauthenticatedLogged) {
            s.unauthenticatedLogged = true;
            KAVO_TAG_LOG(3, kServerTag,
                         "Configurator input from a plain link dropped: it is applied only from an encrypted "
                         "link or while a TLS client is connected");
        }
        return;
    }
    PlayerToZirodavaUdpMessage message;
    if (length <= 0 || !decode(std::span<const u8>(data, static_cast<size_t>(length)), &message, nullptr)) {
        ++s.counters.undecodable;
        return;
    }
    if (!s.link.accept(message.sequence_no)) {
        ++s.counters.outOfOrder;
        return;
    }
    s.linkActive = true;
    s.lastLinkMessageTime = Clock::now();
    apply_locked(s, message.message);
}

bool configurator_server_take_clipboard_out(ConfiguratorServerHandle* handle, std::string* text) {
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.clipboardOut) {
        return false;
    }
    *text = std::move(*s.clipboardOut);
    s.clipboardOut.reset();
    return true;
}

ConfiguratorConnectionCounts configurator_server_connection_counts(ConfiguratorServerHandle* handle) {
    const ConnectionBudget& budget = *handle->state->connections;
    return ConfiguratorConnectionCounts{budget.connections(), budget.handshakes(), budget.refused()};
}

ConfiguratorLinkCounters configurator_server_link_counters(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->counters;
}

void configurator_server_get_config(ConfiguratorServerHandle* handle, ConfiguratorConfig* config) {
    KAVO_REQUIRE_NOT_NULL(config, "config");
    std::lock_guard lock(handle->state->mutex);
    *config = handle->state->config;
}

bool configurator_server_is_connected(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->connectedLatched;
}

bool configurator_server_is_link_active(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->linkActive;
}

bool configurator_server_take_start_point(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return std::exchange(handle->state->startPointWanted, false);
}

u64 configurator_server_input_session(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    return handle->state->inputSession;
}

void configurator_server_latch_connected(ConfiguratorServerHandle* handle) {
    std::lock_guard lock(handle->state->mutex);
    handle->state->connectedLatched = handle->state->connected;
}

void configurator_server_get_mouse(ConfiguratorServerHandle* handle, ConfiguratorMouse* mouse) {
    KAVO_REQUIRE_NOT_NULL(mouse, "mouse");
    std::lock_guard lock(handle->state->mutex);
    *mouse = handle->state->mouse;
}

void configurator_server_poll_events(ConfiguratorServerHandle* handle, GuiEventRecord* events, i32* eventsCount) {
    KAVO_REQUIRE_NOT_NULL(events, "events");
    KAVO_REQUIRE_NOT_NULL(eventsCount, "events_count");
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(*eventsCount, 0)), s.events.size());
    std::copy_n(s.events.begin(), n, events);
    s.events.erase(s.events.begin(), s.events.begin() + static_cast<std::ptrdiff_t>(n));
    *eventsCount = static_cast<i32>(n);
}

bool configurator_server_get_clipboard(ConfiguratorServerHandle* handle, char* buffer, i32 capacity) {
    KAVO_REQUIRE_NOT_NULL(buffer, "buffer");
    if (capacity < 1) {
        dump_core_and_abort("assertion failed: capacity >= 1");
    }
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.clipboardIn) {
        return false;
    }
    const std::size_t n = std::min<std::size_t>(s.clipboardIn->size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(buffer, s.clipboardIn->data(), n);
    buffer[n] = '\0';
    s.clipboardIn.reset();
    return true;
}

void configurator_server_set_clipboard(ConfiguratorServerHandle* handle, const char* buffer) {
    KAVO_REQUIRE_NOT_NULL(buffer, "buffer");
    std::string text = repair_utf8(buffer);
    ServerState& s = *handle->state;
    std::lock_guard lock(s.mutex);
    if (!s.connected) {
        return;
    }
    s.clipboardOut = text;
    if (s.sender) {
        std::vector<u8> payload;
        encode(ZirodavaToPlayerMessage{Clipboard{std::move(text)}}, &payload);
        offer_locked(s, std::move(payload));
    }
}

} // namespace Kavo
