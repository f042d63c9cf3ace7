#pragma once
// Kavo::RendererEnv: what the video renderers use of the program, reached
// through the scene host: the project records and entity register (SceneHost),
// the project path (CaptureEngine) and the GL services (CapturePictureHost:
// shader and mesh factories, the placeholder texture, capture pictures by
// uuid). A renderer made without a complete environment is invalid. What
// else entities need of the engine's image transfer host they reach through
// the scene host (entity_graphics).

#include <string>

#include "modules/video_capture/video_capture.h"
#include "scene/scene_host.h"
#include "sync/capture_picture_host.h"

namespace Kavo {

struct RendererEnv {
    SceneHost* scene = nullptr;
    CaptureEngine* captures = nullptr;
    CapturePictureHost* graphics = nullptr;

    // Captures and graphics are null when the host has no capture engine.
    static RendererEnv from(SceneHost* host);
    bool isComplete() const { return scene != nullptr && captures != nullptr && graphics != nullptr; }
    // Folder of the open project with a trailing '/', or empty.
    std::string projectFolder() const;
    // A relative path joined to the project folder; absolute paths unchanged.
    std::string resolvePath(const std::string& path) const;
};

} // namespace Kavo
