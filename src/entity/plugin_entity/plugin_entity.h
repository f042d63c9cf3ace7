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
#include "processing/raw_recording/raw_recorder.h"
#include "services/plugin_manager/plugin_manager.h"
#include "services/plugin_manager/plugin_remote_calibration.h"
#include "services/plugin_manager/plugin_view.h"
#include "utils/pod_vec.h"

namespace Kavo {

// A font set a plug-in loaded, with the copies of the files it was made from.
struct PluginFont {
    std::vector<std::vector<u8>> files;
    std::vector<std::vector<u32>> ranges;
    std::unique_ptr<ImDrawFont> font; // null when the files did not make a font
};

// The rays of one frame the scene hands every entity's update: through the
// mouse cursor from the viewer camera, and the camera's position and forward
// direction.
struct PluginFrameRays {
    r32 mouseOrigin[3] = {0.0f, 0.0f, 0.0f};
    r32 mouseDirection[3] = {0.0f, 0.0f, 0.0f};
    r32 cameraPosition[3] = {0.0f, 0.0f, 0.0f};
    r32 cameraForward[3] = {0.0f, 0.0f, 0.0f};
};

// A smooth move of the viewer camera an instance asked for (move_camera_to),
// advanced after each of its update calls by the update's delta time.
struct PluginCameraTransition {
    bool active = false;
    PluginCameraState start;
    PluginCameraState last; // what the transition requested last
    r32 target[6] = {};     // position, yaw, pitch, fov
    r64 duration = 0.0;
    r64 elapsed = 0.0;
    bool fresh = false; // asked for during the current update call
};

// A remote calibration session an instance asked camera views of, and
// whether new rig data arrived that it has not read yet.
struct PluginRemoteCalibrationEntry {
    std::unique_ptr<PluginRemoteCalibration> session;
    bool pending = false;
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
    // Types with a playback callback record their own data blocks: made at
    // init, gone at shutdown; the recording manager starts and stops it.
    std::unique_ptr<RawRecorder> rawRecorder;
    // The rays of the current update call (zero outside a scene).
    PluginFrameRays rays;
    PluginCameraTransition cameraTransition;
    // Remote calibration sessions by the text forms of their two uuids.
    std::map<std::string, PluginRemoteCalibrationEntry> remoteCalibrations;
};

class PluginEntity final : public PluginInstanceBase {
public:
    // Makes the state and initialises the plug-in. settings must outlive the entity.
    // settingsBlock: a block saved by an earlier binding, handed to load_settings.
    static std::unique_ptr<PluginEntity> create(PluginManager& manager, PluginInstanceSettings* settings,
                                                bool isGlobal, std::vector<u8> settingsBlock = {});
    ~PluginEntity() override; // shutdown through the type of the instance's generation

    // rays: the frame's pick rays; null leaves them zero.
    // drawList: where the plug-in's drawing goes during this call (the
    // scene's immediate list); null: the host's.
    void update(const float model[16], r64 deltaSeconds, const PluginFrameRays* rays = nullptr,
                ImDraw* drawList = nullptr);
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
    // The instance's own recorder (null when its type records nothing).
    RawRecorder* rawRecorder() { return state_.rawRecorder.get(); }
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
