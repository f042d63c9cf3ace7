#pragma once
// What other panels and entities use of a panorama video (its settings, its
// renderer, its captures) without depending on the entity itself.
#include "config/panorama_video_settings.h"
#include "entity/entity.h"
#include "modules/video_capture/video_capture.h"

namespace Kavo {

class VideoRenderer;

class PanoramaVideoApi : public HasVideoCaptures, public CaptureOwner {
public:
    virtual Config::PanoramaVideoSettings* getPanoramaVideoSettings() = 0;
    virtual VideoRenderer* getVideoRenderer() = 0;
    virtual void recreateRenderer(bool layoutNewViews) = 0;
};

} // namespace Kavo
