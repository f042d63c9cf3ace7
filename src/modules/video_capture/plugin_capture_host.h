#pragma once
// Kavo::PluginCaptureHost: what the plug-in capture (VideoCapturePlugin)
// needs of the plug-in host, and the registered video sources it hands out.
// Header-only, so the host side (the plug-in entity's PluginCaptureSources)
// implements it without linking the captures.
#include <functional>
#include <string>

#include "modules/video_capture/plugin_capture_abi.h"
#include "utils/types.h"

namespace Kavo {

// A registered video source, as the plug-in host holds it.
struct RegisteredVideoCapture {
    std::string id;   // the descriptor's uuid text
    std::string name; // display name
    KavoVideoCaptureInitFn init = nullptr;
    KavoVideoCaptureShutdownFn shutdown = nullptr;
    KavoVideoCaptureUpdateFn update = nullptr;
    KavoVideoCaptureGuiFn gui = nullptr;
    i32 generation = 0; // of the plug-in library at registration
};

// What the plug-in capture needs of the plug-in host. Render thread.
class PluginCaptureHost {
public:
    virtual ~PluginCaptureHost() = default;
    // The current registration with this id (program plug-ins before project plug-ins), or null.
    virtual RegisteredVideoCapture* findVideoCaptureById(const std::string& id) = 0;
    // The registration with this id and generation, current or superseded, or null.
    virtual RegisteredVideoCapture* findVideoCapture(const std::string& id, i32 generation) = 0;
    // A callback failed: true when the user chose to close the program (the
    // failure then travels on to the crash handler).
    virtual bool showPluginCrashDialog(const std::string& /*name*/, const char* /*callback*/) { return false; }
    // Runs the settings GUI callback of the source `name` (`call`, which contains its
    // failures). A host with a GUI fills the record's widget block with its
    // own widgets, keeps them open for the call and closes the tree nodes the
    // source left open; without one the block stays null.
    virtual void runSourceGui(const std::string& /*name*/, KavoVideoCaptureGuiParams_s* /*record*/,
                              const std::function<void()>& call) {
        call();
    }
};

} // namespace Kavo
