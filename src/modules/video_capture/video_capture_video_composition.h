#pragma once
// Kavo::VideoCaptureVideoComposition: the picture a video composition entity
// draws every frame (its inputs side by side in one render target), offered
// as an input. The entity hands the texture over after each composition
// (setTexture); the capture keeps it without copying and measures the rate
// at which it arrives. Stream id 0; the uuid is the entity's. Render thread,
// except the statistics (atomic upload times, the history under its mutex).
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class VideoCaptureVideoComposition final : public VideoCaptureBase {
public:
    VideoCaptureVideoComposition(CaptureEngine* engine, Uuid captureUuid);
    ~VideoCaptureVideoComposition() override;

    // After each composition: the new picture, its arrival in the history
    // and the smoothed interval (half the new gap plus half the old value).
    void setTexture(Texture texture);

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams&, Config::PanoramaVideoStream*) override {}
    void drawStreamGui(Config::PanoramaVideoStream*) override {}
    const char* getName() override { return "Video Composition"; }

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
