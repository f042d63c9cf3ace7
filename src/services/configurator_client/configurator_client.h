#pragma once
// Kavo::ConfiguratorClient: the engine's owning, move-only handle on one
// configurator client (services/configurator/configurator_client.h), with
// which a player views and drives a streamer's GUI. Every operation forwards
// to the client; on an empty handle (default-made or moved from) it ends the
// process with "Assertion failed: src/services/configurator_client, <line>".
// Render thread only; frame listeners run on the client's threads.

#include "services/configurator/configurator_client.h"
#include "utils/pod_vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class ConfiguratorClient {
public:
    ConfiguratorClient() = default;
    // A handle holding a new client (its mDNS search for configurator
    // servers starts with the first getDiscoveredServers).
    static ConfiguratorClient create();
    ~ConfiguratorClient();
    ConfiguratorClient(const ConfiguratorClient&) = delete;
    ConfiguratorClient& operator=(const ConfiguratorClient&) = delete;
    ConfiguratorClient(ConfiguratorClient&& other) noexcept;
    // Releases the client held before taking the other's.
    ConfiguratorClient& operator=(ConfiguratorClient&& other) noexcept;

    bool isValid() const { return client_ != nullptr; }

    // The TLS files used from the next connection attempt on.
    void setTlsFiles(const configurator::TlsFiles& files);
    bool isConnected();
    // Why the client has no picture (configurator_client_session_end).
    ConfiguratorSessionEnd sessionEnd();
    // The wanted view size and bandwidth (Mbit/s, 0 when not set) over the
    // link of the network manager (required). True once handed over.
    bool sendViewSettings(u32 width, i32 height, double bandwidthMbps, NetworkManagerHandle* network);
    // Keeps the direct connection to serverAddress ("host:port") up from
    // bindAddress and sends the view settings; true while connected.
    bool connect(const char* serverAddress, const char* bindAddress, u32 width, i32 height, i32 bandwidthMbps);
    // Sends the stop message on the direct connection and closes it.
    void disconnect();
    // Sends the stop message over the link (network required).
    void sendStop(NetworkManagerHandle* network);
    // network null: over the direct connection.
    void sendMouse(const ConfiguratorMouseState& mouse, NetworkManagerHandle* network);
    void sendEvents(const ConfiguratorClientEvent* events, i32 count, NetworkManagerHandle* network);
    void addFrameListener(ConfiguratorFrameCallback callback, void* user);
    void removeFrameListener(void* user);
    // Keeps the newest clipboard text of the link's clipboard messages.
    void receiveClipboard(const Uuid& linkUuid, ComChannelManager* comChannelManager);
    void getDiscoveredServers(PodVec<ConfiguratorServerInfo>* servers);
    // Copies a kept clipboard text into buffer (at most size - 1 bytes and a NUL).
    bool takeClipboard(char* buffer, i32 size);
    void sendClipboard(const char* text, NetworkManagerHandle* network);

private:
    explicit ConfiguratorClient(ConfiguratorClientHandle* client) : client_(client) {}
    ConfiguratorClientHandle* checked(int line) const;
    ConfiguratorClientHandle* client_ = nullptr;
};

} // namespace Kavo
