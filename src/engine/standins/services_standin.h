#pragma once
// Stand-ins for the engine services whose areas are still to be built. Each
// has the real service's name and only the operations the engine and the
// render loop call, so the frame loop runs end to end:
//
//   FrameState: the streamer state (on once started), output info.
//   Statistics: frame marks and the measured frame rate.
//   PluginManager: keeps the --plugin-param pairs, loads nothing.
//   AudioSystem, CameraControl, LibraryManager, InputSync,
//   PlaybackControls, RecordingManager, DeviceDiscover, DshowDeviceList,
//   NdiDeviceList, IdsDeviceList, PrintScreen, ForceFeedback,
//   RealtimeAudioLink: do nothing.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/project_settings.h"
#include "gui/gui_manager.h"
#include "gui/shortcuts.h"
#include "services/configurator_server/configurator_server.h"
#include "services/remote_entity_server/remote_entity_server.h"
#include "window/window.h"
#include "math/vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class Engine;
class Camera;
class CameraFps;



// --- Window-side services (the GUI manager and shortcuts are real: src/gui) ---
class PrintScreen {
public:
    static std::unique_ptr<PrintScreen> create() { return std::make_unique<PrintScreen>(); }
    void update(Engine& /*engine*/) {}
};

// --- Scenes: the scene model (src/scene) ---

class CameraControl {
public:
    static std::unique_ptr<CameraControl> create() { return std::make_unique<CameraControl>(); }
    void startOnRenderThread(Engine& /*engine*/) {}
    void update() {}
    void apply(CameraFps* /*camera*/) {}
};

// What the GUI asks of the render loop: start and stop the streamer, output info.
class FrameState {
public:
    static std::unique_ptr<FrameState> create() { return std::make_unique<FrameState>(); }
    bool takeBandwidthResetRequest() { return std::exchange(bandwidthReset, false); }
    void setOutputInfo(Vec2i size, r32 fps) {
        outputSize = size;
        outputFps = fps;
    }
    void applyAudioRequests() {}
    void setOutputFlag(bool flag) { outputFlag = flag; }
    bool getZirodavaState() const { return zirodavaRunning; }
    bool zirodavaRunning = false;
    bool bandwidthReset = false;
    bool outputFlag = false;
    Vec2i outputSize{0, 0};
    r32 outputFps = -1.0f;
};

// --- Media, devices, plug-ins ---
class AudioSystem {
public:
    static std::unique_ptr<AudioSystem> create() { return std::make_unique<AudioSystem>(); }
    void initializeOnRenderThread() {}
    void update() {}
};

// The streamer's audio link: sends nothing.
class RealtimeAudioLink {
public:
    static std::unique_ptr<RealtimeAudioLink> create() { return std::make_unique<RealtimeAudioLink>(); }
    void update() {}
};

class LibraryManager {
public:
    static std::unique_ptr<LibraryManager> create() { return std::make_unique<LibraryManager>(); }
};

class InputSync {
public:
    static std::unique_ptr<InputSync> create() { return std::make_unique<InputSync>(); }
    void setEngine(Engine* /*engine*/) {}
};

class PluginManager {
public:
    static std::unique_ptr<PluginManager> create(std::vector<std::pair<std::string, std::string>> params) {
        auto manager = std::make_unique<PluginManager>();
        manager->pluginParams = std::move(params);
        return manager;
    }
    void start(Engine& /*engine*/) {}
    void update(Engine& /*engine*/) {}
    void unloadProjectPlugins() {}
    void loadProjectPlugins(const std::string& /*folder*/, const std::vector<std::string>& /*paths*/) {}
    void setRecordingFolder(const std::string& folder) { recordingFolder = folder; }
    std::vector<std::pair<std::string, std::string>> pluginParams;
    std::string recordingFolder;
};

class PlaybackControls {
public:
    static std::unique_ptr<PlaybackControls> create() { return std::make_unique<PlaybackControls>(); }
    void update(Engine& /*engine*/) {}
    void reset() {}
};

class RecordingManager {
public:
    static std::unique_ptr<RecordingManager> create() { return std::make_unique<RecordingManager>(); }
    void startOnRenderThread(Engine& /*engine*/) {}
    void update() {}
    void stopRecording() {}
};

class ForceFeedback {
public:
    static std::unique_ptr<ForceFeedback> create() { return std::make_unique<ForceFeedback>(); }
    void update(const Config::ForceFeedbackSettings& /*settings*/) {}
};

class Statistics {
public:
    static std::unique_ptr<Statistics> create() { return std::make_unique<Statistics>(); }
    void markFrameStart();
    void markPacingDone() {}
    void markUpdateDone() {}
    void markRenderDone() {}
    void markEncodeDone() {}
    void markGuiDone() {}
    void signalEndOfFrame() {}
    // Frames per second over the last second of frame starts; 0 before that.
    r64 frameRate() const { return frameRate_; }
    i64 frameCount() const { return frames_; }

private:
    r64 windowStart_ = -1.0;
    i64 windowFrames_ = 0;
    i64 frames_ = 0;
    r64 frameRate_ = 0.0;
};

class DeviceDiscover {
public:
    static std::unique_ptr<DeviceDiscover> create() { return std::make_unique<DeviceDiscover>(); }
};
class DshowDeviceList {
public:
    static std::unique_ptr<DshowDeviceList> create() { return std::make_unique<DshowDeviceList>(); }
};
class NdiDeviceList {
public:
    static std::unique_ptr<NdiDeviceList> create() { return std::make_unique<NdiDeviceList>(); }
};
class IdsDeviceList {
public:
    static std::unique_ptr<IdsDeviceList> create() { return std::make_unique<IdsDeviceList>(); }
};

} // namespace Kavo
