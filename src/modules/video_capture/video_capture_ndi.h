#pragma once
// Kavo::VideoCaptureNdi: the video of an NDI source (capture kind `ndi`,
// fields `name` and `quality`) received on a thread "NDI Capture" through the
// NDI runtime and copied row by row into the capture's image transfer (UYVY,
// RGBA/RGBX or BGRA/BGRX). A picture of another size resizes the transfer; a
// picture of another pixel format stops the thread, and update rebuilds the
// transfer and reconnects. Changing the source or quality reconnects. Without
// the runtime the capture delivers nothing and its panel says so.
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class NdiDeviceList;

// The picture format of an NDI FourCC; invalid for any other.
VideoCaptureFormat ndi_fourcc_to_format(u32 fourcc);

class VideoCaptureNdi final : public VideoCaptureBase {
public:
    // sources: the engine's NDI source list for the panel (may be null).
    VideoCaptureNdi(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner,
                    NdiDeviceList* sources);
    ~VideoCaptureNdi() override;

    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "NDI"; }

    // The receiving thread runs (tests).
    bool isReceiving() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
