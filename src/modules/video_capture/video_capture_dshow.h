#pragma once
// Kavo::VideoCaptureDshow: a local capture device (webcam, capture stick or
// card; capture kind `dshow`) opened by the path or unique name stored in the
// stream's settings. A rebuild in update opens the device, lists its
// capabilities (sizes with their media subtypes and frame-rate ranges),
// selects the one the settings name and starts it; samples arrive on the
// device's thread ("DShow callback"). Raw samples go into the capture's image
// transfer (YV12 with its chroma planes swapped, RGB24 turned upright), H.264
// and Motion JPEG into a hardware-decoder transfer. A lost device is logged
// ("DirectShow device disconnected") and reopened when it is listed again.
// The stream panel (drawStreamGui) offers what the device has and corrects
// settings that do not fit.
#include <memory>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "services/capture_devices/dshow_common.h"

namespace Kavo {

class DshowDeviceList;

struct DshowFrameRateRange {
    i64 min_interval = 0; // 100 ns units
    i64 max_interval = 0;
    r32 min_fps = 0.0f;
    r32 max_fps = 0.0f;
    r32 default_fps = 0.0f;
};

struct DshowPixelFormat {
    DshowGuid subtype;
    std::vector<DshowFrameRateRange> rates;
};

struct DshowResolution {
    i32 width = 0;
    i32 height = 0;
    std::vector<DshowPixelFormat> formats;
};

class VideoCaptureDshow final : public VideoCaptureBase {
public:
    // devices: the engine's device list (may be null: no device is found).
    VideoCaptureDshow(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner,
                      DshowDeviceList* devices);
    ~VideoCaptureDshow() override;

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "DirectShow"; }

    // One sample of the device (its thread): 0, or -1 when the transfer's
    // format has no layout here.
    i32 bufferCallback(const u8* data, i32 length);

    // The current graph: exists, runs, and its capabilities (sorted by size).
    bool hasGraph() const;
    bool isRunning() const;
    const std::vector<DshowResolution>& getResolutions() const;
    // A rebuild waits for the next update that comes a second after the last.
    bool isRecreatePending() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
