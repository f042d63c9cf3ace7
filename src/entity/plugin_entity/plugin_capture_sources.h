#pragma once
// Kavo::PluginCaptureSources: the video source types plug-in libraries
// registered with the plug-in manager, as the plug-in capture back-end finds
// them (PluginCaptureHost): the current registration of an id or the one of a
// given generation (a reloaded library registers again under a new one). The
// records it hands out live as long as it does. A source's settings GUI runs
// with the host's own widgets in its record. Render thread.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "modules/video_capture/plugin_capture_host.h"

namespace Kavo {

class PluginManager;
struct VideoCaptureType;

class PluginCaptureSources final : public PluginCaptureHost {
public:
    explicit PluginCaptureSources(PluginManager& manager) : manager_(manager) {}

    RegisteredVideoCapture* findVideoCaptureById(const std::string& id) override;
    RegisteredVideoCapture* findVideoCapture(const std::string& id, i32 generation) override;
    // The plug-in host's crash question.
    bool showPluginCrashDialog(const std::string& name, const char* callback) override;
    void runSourceGui(const std::string& name, KavoVideoCaptureGuiParams_s* record,
                      const std::function<void()>& call) override;

private:
    RegisteredVideoCapture* registration(const VideoCaptureType* type);

    PluginManager& manager_;
    std::map<std::pair<std::string, u32>, std::unique_ptr<RegisteredVideoCapture>> registrations_;
};

} // namespace Kavo
