#pragma once
// Kavo::VideoCapturePlugin: a stream whose pictures come from a video source
// that a plug-in library registered (capture kind `plugin`; settings
// `type_id`, `type_name`, `options`). The capture keeps one instance of the
// source, calls its init, update, gui and shutdown callbacks on the render
// thread with the records of plugin_capture_abi.h, and lets it deliver raw
// frames into the capture's image transfer or coded frames into a
// hardware-decoder transfer, from any thread.
//
// The plug-in host is reached through PluginCaptureHost
// (CaptureEngine::getPluginCaptureHost): registrations by id, current or of
// a given generation (a reloaded library registers again under a new
// generation; the next update moves the instance over). A callback that
// throws puts the capture in the crashed state: it never calls the plug-in
// again and the registration's name becomes "CRASHED: " + name.
#include <functional>
#include <memory>
#include <string>

#include "modules/video_capture/plugin_capture_abi.h"
#include "modules/video_capture/video_capture.h"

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

class VideoCapturePlugin final : public VideoCaptureBase {
public:
    // Runs the source's init when its type is registered. owner may be null.
    VideoCapturePlugin(CaptureEngine* engine, Config::PanoramaVideoStream* stream, CaptureOwner* owner);
    ~VideoCapturePlugin() override; // the source's shutdown, then the decoder is released

    // The decoder while it is valid, else the frame output's transfer.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    // The stream's `type_name`.
    const char* getName() override;

    bool hasCrashed() const;
    // The plug-in's instance pointer (what its init stored in `state`).
    void* getState() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
