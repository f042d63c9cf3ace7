#pragma once
// Stand-ins for the engine services whose areas are still to be built. Each
// has the real service's name and only the operations the engine and the
// render loop call, so the frame loop runs end to end:
//
//   Statistics: frame marks and the measured frame rate.
//   PluginManager: keeps the --plugin-param pairs, loads nothing.
//   RealtimeAudioLink: keeps its switches, moves no audio.
//   AudioSystem, LibraryManager, InputSync, DeviceDiscover, DshowDeviceList,
//   NdiDeviceList, IdsDeviceList, ForceFeedback: do nothing.
// The playback controls and the recording manager are real
// (src/services/playback_controls, src/services/recording_manager), as is
// the screenshot service (src/utils/print_screen).
// The camera control and the frame state are real (src/scene/camera_control.h).

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/project_settings.h"
#include "gui/gui_manager.h"
#include "gui/shortcuts.h"
#include "scene/camera_control.h"
#include "services/configurator_server/configurator_server.h"
#include "services/playback_controls/playback_controls.h"
#include "services/recording_manager/recording_manager.h"
#include "services/remote_entity_server/remote_entity_server.h"
#include "utils/print_screen/print_screen.h"
#include "window/window.h"
#include "math/vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class Engine;
class Camera;
class CameraFps;




// --- Media, devices, plug-ins ---
class AudioSystem {
public:
    static std::unique_ptr<AudioSystem> create() { return std::make_unique<AudioSystem>(); }
    void initializeOnRenderThread() {}
    void update() {}
};

// The streamer's audio link: sends and receives nothing, keeps its switches.
class RealtimeAudioLink : public AudioLinkSwitch {
public:
    static std::unique_ptr<RealtimeAudioLink> create() { return std::make_unique<RealtimeAudioLink>(); }
    void update() {}
    bool isReceiving() override { return receiving; }
    void startReceiving() override { receiving = true; }
    void stopReceiving() override { receiving = false; }
    bool isSending() override { return sending; }
    void startSending() override { sending = true; }
    void stopSending() override { sending = false; }
    // The panel's title: "Audio Streaming" or "Audio", the direction, and the
    // panel's fixed GUI id.
    std::string getGuiLabel(bool longTitle) const {
        std::string label = longTitle ? "Audio Streaming" : "Audio";
        if (sending) {
            label += " (Sending)";
        }
        if (receiving) {
            label += " (Receiving)";
        }
        return label + "###_audio_streaming";
    }
    // No audio system here: the panel says so.
    void drawGui(Config::RealtimeAudioSettings& settings);
    bool receiving = false;
    bool sending = false;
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
