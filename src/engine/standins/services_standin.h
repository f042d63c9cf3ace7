#pragma once
// Stand-ins for the engine services whose areas are still to be built. Each
// has the real service's name and only the operations the engine and the
// render loop call, so the frame loop runs end to end:
//
//   RealtimeAudioLink: keeps its switches, moves no audio.
//   AudioSystem: does nothing.
// The playback controls, the recording manager, the screenshot service, the
// plug-in manager, frame statistics, input sync and force feedback are real.
// The camera control and the frame state are real (src/scene/camera_control.h),
// so are the camera runtime library manager (src/services/library_manager),
// the device discovery (src/services/device_discover), the IDS device list
// (src/services/ids_device_list) and the local capture device and NDI source
// lists.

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
#include "services/ids_device_list/ids_device_list.h"
#include "services/device_discover/device_discover.h"
#include "services/library_manager/library_manager.h"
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

} // namespace Kavo
