#pragma once
// Kavo::ConfiguratorServer: the engine's holder of one configurator server
// handle (services/configurator/configurator_server.h). The window, the GUI,
// the frame loop and the realtime streamer learn through it whether an
// operator is connected, replay the operator's size, mouse, input events and
// clipboard as if they were local (WindowRemoteClient), and send it the
// encoded output. Movable, not copyable; any thread.

#include <memory>

#include "services/configurator/configurator_server.h"
#include "window/window.h"

namespace Kavo {

class ConfiguratorServer final : public WindowRemoteClient {
public:
    struct New {
        static ConfiguratorServer create();
    };
    // The engine keeps its services behind owning pointers.
    static std::unique_ptr<ConfiguratorServer> create();

    ConfiguratorServer() = default; // empty: holds no handle
    ~ConfiguratorServer() override;
    ConfiguratorServer(ConfiguratorServer&& other) noexcept;
    ConfiguratorServer& operator=(ConfiguratorServer&& other) noexcept;
    ConfiguratorServer(const ConfiguratorServer&) = delete;
    ConfiguratorServer& operator=(const ConfiguratorServer&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    // The flat interface's handle (null when empty).
    ConfiguratorServerHandle* getHandle() { return handle_; }

    // The authority, certificate and key of the next start (tls_files_from_settings);
    // until set, the per-user data folder's defaults.
    void setTlsFiles(const configurator::TlsFiles& files);
    void start(u16 port);
    // The encoder's largest sides and the output's own size: a client's view
    // is served within them (configurator_server_set_view_bound).
    void setViewSizeBound(Vec2i largest, Vec2i outputSize);
    // encoded access unit; hevc selects the codec (else H.264)
    void sendVideoFrame(const u8* data, i32 size, bool hevc);
    // Per frame: link datagrams in, clipboard out on the com channel
    // (configurator_server_links.cpp).
    void update(NetworkManagerHandle* network, ComChannelManager* comChannelManager);
    // Per frame without links or com channels: only the link silence rule.
    void update();
    void getConfig(ConfiguratorConfig* config);
    bool isConnected() override; // the value latched for this frame
    bool isLinkActive();
    // Whether a client took the stream since the last call (its first
    // picture should be a start point).
    bool takeStartPointWanted();
    void latchConnectionState();
    // End of the frame: latches the connection state for the next one.
    void endFrame() { latchConnectionState(); }
    void getMouse(ConfiguratorMouse* mouse);
    void pollGuiEvents(GuiEventRecord* events, i32* count);
    bool getClipboardText(char* buffer, i32 capacity);
    void setClipboardText(const char* text);

    // --- WindowRemoteClient ---
    bool getClientClipboard(char* buffer, size_t capacity) override;
    void getClientEvents(WindowEvent* buffer, i32* count) override;
    void getClientMouse(ConfiguratorClientMouse* mouse) override;
    Vec2i getClientViewSize() override;
    u64 getClientInputSession() override;
    void setClientClipboard(const char* text) override;

private:
    explicit ConfiguratorServer(ConfiguratorServerHandle* handle) : handle_(handle) {}
    ConfiguratorServerHandle* handle_ = nullptr;
};

} // namespace Kavo
