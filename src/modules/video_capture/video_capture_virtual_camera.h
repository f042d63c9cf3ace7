#pragma once
// Kavo::VideoCaptureVirtualCamera: the picture that a virtual camera, a
// cubemap or a persistence map renders every frame, offered as an input
// like any camera. The entity hands itself over as the texture source
// (Kavo::HasDownloader); each getTexture asks it for the picture it rendered
// last, without a copy. Stream id 0; the uuid is the one the entity gives.
// update stamps the upload times. Render thread, except the statistics
// (atomic upload times, the history under its mutex).
#include <memory>
#include <vector>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

// What an entity whose rendered picture can be read back offers its capture.
class HasDownloader {
public:
    virtual ~HasDownloader() = default;
    // selector 0: the rendered colour picture; 1: a second texture; others: empty.
    virtual Texture getDownloadTexture(i32 selector) = 0;
};

class VideoCaptureVirtualCamera final : public VideoCaptureBase {
public:
    // persistenceMap: the capture of a persistence map (its format name says so).
    VideoCaptureVirtualCamera(CaptureEngine* engine, Uuid captureUuid, bool persistenceMap);
    ~VideoCaptureVirtualCamera() override;

    // The entity, once after construction with itself (not owned; null: no picture).
    void setTextureSource(HasDownloader* source);

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream*) override {}
    const char* getName() override { return "Virtual Camera"; }

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
