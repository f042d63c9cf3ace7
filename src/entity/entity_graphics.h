#pragma once
// The GL services an entity kind reaches through its scene host: the capture
// engine's full image transfer host (factories, texture loader, shared
// contexts, decoders' values, CUDA device), of which renderers see only the
// CapturePictureHost part. Null where the host runs without graphics (most
// scene tests).

#include "modules/video_capture/video_capture.h"
#include "scene/scene_host.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

inline ImageTransferHost* entity_graphics(SceneHost* host) {
    CaptureEngine* engine = host != nullptr ? host->getCaptureEngine() : nullptr;
    return engine != nullptr ? engine->getImageTransferHost() : nullptr;
}

} // namespace Kavo
