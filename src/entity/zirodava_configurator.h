#pragma once
// Kavo::ZirodavaConfigurator: the entity (kind `zirodava_configurator`) with
// which an operator sees and drives a remote streamer's GUI. The panel picks
// a target (a Kavo::RemoteZirodava of the scene, a server found over mDNS or
// a typed address) and opens the remote window "Zirodava: <target>", which
// shows the remote picture and forwards mouse, keyboard and clipboard.
// Through a RemoteZirodava the stream is asked for over its links and shows
// as its stream 1; directly, the configurator client connects to the server
// and hands each coded frame to this entity, which decodes it.
//
// Threads: the frame callback runs on the client's thread and only queues
// (at most 11 frames wait; the oldest goes first); everything else runs on
// the render thread. When the window was not shown in a frame the next update
// ends the connection.
//
// Registration: call register_zirodava_configurator_entity_kind() once at start-up.

#include <functional>
#include <memory>
#include <string>

#include "entity/entity.h"
#include "graphics/texture/texture.h"
#include "services/configurator_client/configurator_client.h"

namespace Kavo {

struct ZirodavaConfiguratorServices {
    // The client of each entity (ConfiguratorClient::create when empty).
    std::function<ConfiguratorClient()> makeClient;
    // The program's clipboard (the host window's when empty).
    std::function<std::string()> getClipboard;
    std::function<void(const std::string&)> setClipboard;
};

// Frames at most waiting for the decoder.
inline constexpr i32 kConfiguratorMaxQueuedFrames = 11;

// The requested picture size for a window of the given size (pixels) at a UI
// scale: at least 750 in each direction, minus the frame (24 x 40 scaled),
// rounded down to multiples of 16.
Vec2i configurator_requested_size(Vec2 windowSize, r32 uiScale);
// The pointer in the streamer's view for a pointer `offset` pixels into the
// picture shown at the size asked: the streamer may serve a smaller view than
// asked (its bound), whose pixels the client's Mouse messages are in. A
// served side below 2 (nothing received yet) counts as the side asked.
Vec2i configurator_pointer_in_view(Vec2 offset, Vec2i requested, Vec2i served);

class ZirodavaConfigurator final : public Entity {
public:
    ZirodavaConfigurator(SceneHost* host, Config::EntitySettings* settings, ZirodavaConfiguratorServices services);
    ~ZirodavaConfigurator() override;

    const char* getTypeName() override { return "Zirodava Configurator"; }
    const char* getIcon() override { return "\xee\xa2\x99"; }

    // The picture shown (1 x 1 until the first decoded frame).
    Texture getTexture() const;
    i32 getQueuedFrameCount() const;
    // Frames the client handed over so far.
    i32 getReceivedFrameCount() const;
    // The most frames that ever waited at once.
    i32 getMaxQueuedFrameCount() const;
    bool isConnected();
    // What the remote window shows when it has no picture from a direct
    // connection: "No picture: " and why (the last session's end), empty
    // while pictures come; whether its stream was taken by another client
    // (the window then offers to take it back, and nothing is tried before).
    std::string noPictureText();
    bool streamTaken();
    const std::string& getClipboard() const;

    // What the remote window does every frame it is open: marks it shown,
    // asks for the stream (over the target's link, else directly with the
    // settings' addresses) at the requested size, and exchanges the clipboard.
    void serviceRemoteWindow(Vec2i requestedSize);
    // Chooses a direct connection to the settings' server address.
    void chooseManualTarget();

    void doDrawGuiProperties(GuiParameters* gui) override;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    static void onFrame(const u8* data, u32 length, u8 codec, void* user);
    std::unique_ptr<Impl> impl_;
};

void register_zirodava_configurator_entity_kind(ZirodavaConfiguratorServices services = {});

} // namespace Kavo
