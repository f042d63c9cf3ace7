#pragma once
// Kavo::PluginEntity: runs one instance of a plug-in entity type. It binds the
// instance to its registered type by uuid, calls the type's callbacks with a
// per-call record (zero-filled, then the offered host functions and the call's
// data) and keeps the instance's host-side state.
//
// Containment: every callback runs inside catch (...). After a failure the
// host asks the crash question (PluginHost::askCloseAfterPluginCrash); Yes
// ends the program through the crash handler, otherwise the instance is
// marked crashed ("CRASHED: <name>") and gets no more init, update, draw or
// gui calls. A hardware fault is not recovered in-process (the crash handler
// ends the process; loaded_modules.h names the library).
//
// Render thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/im_draw/im_draw_font.h"
#include "graphics/im_draw/im_draw_shader.h"
#include "graphics/texture/texture.h"
#include "net/link/link_stats.h"
#include "entity/plugin_entity/plugin_recording_playback.h"
#include "services/plugin_manager/plugin_manager.h"
#include "utils/pod_vec.h"

namespace Kavo {

// A font set a plug-in loaded, with the copies of the files it was made from.
struct PluginFont {
    std::vector<std::vector<u8>> files;
    std::vector<std::vector<u32>> ranges;
    std::unique_ptr<ImDrawFont> font; // null when the files did not make a font
};

struct PluginApiState {
    std::string typeId;
    void* pluginState = nullptr;
    ImageCallbackList registeredImageCallback;
    ShutdownCallbackList registeredShutdownCallback;
    u32 generation = 0;
    bool bound = false;
    std::vector<u8> settingsBlob;
    bool isGlobal = false;
    bool hasCrashed = false;
    bool crashReportedByPlugin = false;
    std::string crashName;
    // The datagram records handed out by link_stats_interface: reused at the
    // next call, freed with the instance.
    PodVec<net::link::ExtendedLinkStat> linkStatsBuffer;
    // The instance's images by id (replaced, never removed), and the textures
    // handed out during the current frame (emptied at each update call).
    std::map<u32, Texture> images;
    std::vector<Texture> frameTextures;
    // Fonts and draw shaders by id.
    std::map<i32, PluginFont> fonts;
    std::map<i32, ImDrawShader> shaders;
    // Recording playback: armed until the first detach (shutdown, crash, reload).
    bool playbackArmed = true;
    std::unique_ptr<PluginRecordingPlayback> playback;
};

class PluginEntity final : public PluginInstanceBase {
public:
    // Makes the state and initialises the plug-in. settings must outlive the entity.
    // settingsBlock: a block saved by an earlier binding, handed to load_settings.
    static std::unique_ptr<PluginEntity> create(PluginManager& manager, PluginInstanceSettings* settings,
                                                bool isGlobal, std::vector<u8> settingsBlock = {});
    ~PluginEntity() override; // shutdown through the type of the instance's generation

    void update(const float model[16], r64 deltaSeconds);
    void draw(const float model[16], const float viewProjection[16], const i32 viewport[4],
              const i32 targetSize[2]);
    void drawGui();
    // "Reload Plugin" of a crashed instance: shutdown first when the plug-in
    // reported the crash itself, then init again.
    void reloadAfterCrash() override;

    // "Unknown Plugin Entity", the type's name or "CRASHED: <name>".
    std::string kindName() const;
    bool hasCrashed() const override { return state_.hasCrashed; }
    bool isBound() const override { return typeOfGeneration() != nullptr; }
    void drawPluginGui() override { drawGui(); }
    const PluginApiState& state() const { return state_; }
    const ImageCallbackList& imageCallbacks() const override { return state_.registeredImageCallback; }
    const ShutdownCallbackList& shutdownCallbacks() const override { return state_.registeredShutdownCallback; }

    const std::string& pluginTypeId() const override { return state_.typeId; }
    u32 pluginGeneration() const override { return state_.generation; }
    void updateGlobal(r64 deltaSeconds) override;
    std::vector<u8> retire() override;
    // Scene instances start it in init; global ones when a recorded project is loaded.
    void startRecordingPlayback() override;

private:
    PluginEntity(PluginManager& manager, PluginInstanceSettings* settings, bool isGlobal);
    const PluginEntityType* currentType() const;
    const PluginEntityType* typeOfGeneration() const;
    void init();
    void shutdown(const PluginEntityType* type);
    void detach();
    // Runs call(); false when it failed and the program goes on.
    template <typename Call> bool guarded(const char* callName, const PluginEntityType& type, Call call);

    friend struct PluginCallScope;
    PluginManager& manager_;
    PluginInstanceSettings* settings_;
    PluginApiState state_;
};

} // namespace Kavo
