#pragma once
// Kavo::VideoCaptureImage: a still picture file (PNG, JPEG or TGA) shown as
// a stream (capture kind `image`, field `image_path`: relative to the
// project folder or absolute). The picture is loaded once per path through
// the engine's texture factory (CaptureEngine::loadPictureTexture) and served
// as the capture's image by a transfer of its own; the stream's size follows
// the picture. Clearing the path keeps the last picture. Render thread only,
// except the texture and its size, which other threads may read.
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class VideoCaptureImage final : public VideoCaptureBase {
public:
    VideoCaptureImage(CaptureEngine* engine, const Config::PanoramaVideoStream* stream);
    ~VideoCaptureImage() override;

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "Image"; }

    // Loads the picture now (the panel's picker loads even the same path again).
    void loadImage(const std::string& path);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
