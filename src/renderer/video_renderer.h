#pragma once
// Kavo::VideoRenderer: how a panorama video draws its captures. The entity
// owns exactly one, chosen by its settings' `type` (Kavo::VirtualScreen for a
// 2D video). A renderer whose creation failed reports !isValid and is dropped
// by its owner. The captures are handed in per call as non-owning pointers.
// Render thread.

#include <memory>
#include <vector>

#include "config/entity_settings.h"
#include "config/panorama_video_settings.h"
#include "entity/update_parameters.h"
#include "graphics/draw_parameters.h"
#include "math/vec.h"
#include "types/frame_cache_manager.h"

namespace Kavo {

struct GuiParameters;
class VideoCaptureBase;
using CaptureList = std::vector<VideoCaptureBase*>;

// What a renderer asks of the entity that draws it: the ids its clone streams
// write into the video pixel-id output for the auto packer. The entity finds
// them through the entity register, which the renderers do not reach.
class VideoRendererOwner {
public:
    virtual ~VideoRendererOwner() = default;
    // One id per stream: the remote stream index a clone stream shows, else 0.
    virtual std::vector<i32> getRemoteZirodavaVpIds(Config::PanoramaVideoSettings* settings) = 0;
    // Index of the remote streamer that feeds this video, or 0.
    virtual i32 getRemoteZirodavaId(Config::PanoramaVideoSettings* settings) = 0;
};

class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    // Shared with the entity's captures; empty in the base.
    virtual std::shared_ptr<FrameCacheManager> getFrameCacheManager() { return nullptr; }
    virtual void drawRendererGui(GuiParameters* /*gui*/, Config::PanoramaVideoSettings* /*settings*/,
                                 const CaptureList& /*captures*/) {}
    virtual void update(UpdateParameters* params, const Mat4& world, Config::EntitySettings* entitySettings,
                        Config::PanoramaVideoSettings* settings, const CaptureList& captures) = 0;
    virtual void draw(DrawParameters* params, const Mat4& model, const Mat4& viewProjection,
                      Config::PanoramaVideoSettings* settings, const CaptureList& captures) = 0;
    virtual Config::PanoramaVideoType getType() = 0;
    virtual bool wantsPostRotation() { return false; }
    virtual bool isValid() = 0;
};

} // namespace Kavo
