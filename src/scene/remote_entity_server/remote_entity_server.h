#pragma once
// Kavo::RemoteEntityServer: lets other stations read this station's stitched
// panorama video configurations over the com channels and learn when they
// change. Requests (Config::RemoteEntityRequest, libconfig text) arrive on
// "REMOTE_CONFIG_REQUEST_ID"; answers and change notices
// (Config::RemoteEntityResponse) go to every link on
// "REMOTE_CONFIG_RESPONSE_ID". Responses never carry stream sources (device
// names, addresses, user names, passwords): every capture is reset to its
// default before sending.
//
// No thread of its own: the engine calls update once per frame on the render
// thread, after the com channel manager's update and before the scene update.

#include <memory>

namespace Kavo {

class ComChannelManager;
class EntityRegister;
class SceneManager;

constexpr const char* kRemoteConfigRequestChannel = "REMOTE_CONFIG_REQUEST_ID";
constexpr const char* kRemoteConfigResponseChannel = "REMOTE_CONFIG_RESPONSE_ID";

class RemoteEntityServer {
public:
    static std::unique_ptr<RemoteEntityServer> create();
    RemoteEntityServer();
    ~RemoteEntityServer();
    RemoteEntityServer(const RemoteEntityServer&) = delete;
    RemoteEntityServer& operator=(const RemoteEntityServer&) = delete;

    // Change watch (every 100 ms while a sent entity differs from what was
    // sent), then this frame's requests in arrival order.
    void update(ComChannelManager& comChannels, EntityRegister& entities, SceneManager& scenes);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
