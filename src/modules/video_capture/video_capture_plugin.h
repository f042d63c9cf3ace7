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
#include <memory>

#include "modules/video_capture/plugin_capture_host.h"
#include "modules/video_capture/video_capture.h"

namespace Kavo {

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
