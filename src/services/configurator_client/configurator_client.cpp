/*
 * Wraps a raw client handle in a move-only owner and forwards each operation to the flat client
 * functions. Operations fetch the handle through one check that ends the process when it is null,
 * so the flat functions are not called from here with an empty handle. Ownership moves by swapping
 * the pointer for null, which lets the destructor and move assignment release each client once.
 */
#include "services/configurator_client/configurator_client.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "utils/kavo_assert.h"

namespace Kavo {

ConfiguratorClient ConfiguratorClient::create() { return ConfiguratorClient(configurator_client_create()); }

ConfiguratorClient::~ConfiguratorClient() {
    if (client_ != nullptr) {
        configurator_client_destroy(client_);
    }
}

ConfiguratorClient::ConfiguratorClient(ConfiguratorClient&& other) noexcept
    : client_(std::exchange(other.client_, nullptr)) {}

ConfiguratorClient& ConfiguratorClient::operator=(ConfiguratorClient&& other) noexcept {
    // Without this test a self-assignment would destroy the client and then keep the dead pointer.
    if (this != &other) {
        if (client_ != nullptr) {
            configurator_client_destroy(client_);
        }
        client_ = std::exchange(other.client_, nullptr);
    }
    return *this;
}

// The line numbers are part of the messages operators and tools know.
ConfiguratorClientHandle* ConfiguratorClient::checked(int line) const {
    // The caller's number ends up in the message: isConnected on an empty handle reports 119
    // wherever its code stands, while callers passing __LINE__ report their current position. The
    // fixed text has 52 characters and an int adds at most 11, so 80 bytes are enough.
    if (client_ == nullptr) {
        char message[80];
        std::snprintf(message, sizeof(message), "Assertion failed: src/services/configurator_client, %d", line);
        dump_core_and_abort(message);
    }
    return client_;
}

void ConfiguratorClient::setTlsFiles(const configurator::TlsFiles& files) {
    configurator_client_set_tls_files(checked(__LINE__), files);
}

bool ConfiguratorClient::isConnected() { return configurator_client_is_connected(checked(119)); }

ConfiguratorSessionEnd ConfiguratorClient::sessionEnd() {
    return configurator_client_session_end(checked(__LINE__));
}

bool ConfiguratorClient::sendViewSettings(u32 width, i32 height, double bandwidthMbps, NetworkManagerHandle* network) {
    // Widths above the largest i32 are capped before the cast: 4000000000 becomes 2147483647
    // instead of a negative number.
    configurator_client_send_configure(checked(124), static_cast<i32>(std::min<u32>(width, 0x7fffffff)), height,
                                       static_cast<r32>(bandwidthMbps), network);
    return true;
}

bool ConfiguratorClient::connect(const char* serverAddress, const char* bindAddress, u32 width, i32 height,
                                 i32 bandwidthMbps) {
    ConfiguratorClientHandle* c = checked(129);
    // The flat function takes the bind address before the server address, the reverse of this
    // method. Both are plain char pointers, so the compiler would not notice a swap.
    configurator_client_connect(c, bindAddress, serverAddress, static_cast<i32>(std::min<u32>(width, 0x7fffffff)),
                                height, static_cast<r32>(bandwidthMbps));
    return configurator_client_is_connected(c);
}

void ConfiguratorClient::disconnect() { configurator_client_disconnect(checked(134)); }

void ConfiguratorClient::sendStop(NetworkManagerHandle* network) {
    configurator_client_send_disconnect(checked(139), network);
}

void ConfiguratorClient::sendMouse(const ConfiguratorMouseState& mouse, NetworkManagerHandle* network) {
    configurator_client_send_mouse(checked(144), mouse, network);
}

void ConfiguratorClient::sendEvents(const ConfiguratorClientEvent* events, i32 count, NetworkManagerHandle* network) {
    configurator_client_send_events(checked(149), events, count, network);
}

void ConfiguratorClient::addFrameListener(ConfiguratorFrameCallback callback, void* user) {
    configurator_client_add_frame_callback(checked(154), callback, user);
}

// The user pointer alone is the key for removal; the callback is not passed, so listeners that
// need separate removal need different user pointers.
void ConfiguratorClient::removeFrameListener(void* user) {
    configurator_client_remove_frame_callback(checked(159), user);
}

void ConfiguratorClient::receiveClipboard(const Uuid& linkUuid, ComChannelManager* comChannelManager) {
    configurator_client_poll_clipboard(checked(164), linkUuid, comChannelManager);
}

void ConfiguratorClient::getDiscoveredServers(PodVec<ConfiguratorServerInfo>* servers) {
    configurator_client_get_servers(checked(169), servers);
}

// Hands out text kept earlier, for link messages by receiveClipboard; this call gets no link to
// read from.
bool ConfiguratorClient::takeClipboard(char* buffer, i32 size) {
    return configurator_client_take_clipboard(checked(174), buffer, size);
}

void ConfiguratorClient::sendClipboard(const char* text, NetworkManagerHandle* network) {
    configurator_client_send_clipboard(checked(179), text, network);
}

} // namespace Kavo
