#pragma once
// The device capture's state, shared by the capture and its stream panel.
#include <memory>

#include "modules/video_capture/video_capture_dshow.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "platform/capture_device.h"

namespace Kavo {

// One built (or partly built) capture graph: the open device, its
// capabilities, and whether it was started.
struct DshowCaptureGraph {
    VideoCaptureDshow* capture = nullptr;
    ImageTransferHwDecThreadedApi* decoder = nullptr;
    std::unique_ptr<platform::CaptureDevice> device;
    std::vector<DshowResolution> resolutions;
    bool running = false;

    // Never null; a graph that could not be completed is not running.
    static std::unique_ptr<DshowCaptureGraph> create(VideoCaptureDshow* capture,
                                                     ImageTransferHwDecThreadedApi* decoder,
                                                     Config::PanoramaVideoStream* stream);
    ~DshowCaptureGraph(); // stops the device first: no callback runs afterwards
};

struct VideoCaptureDshow::Impl {
    CaptureEngine* engine = nullptr;
    VideoCaptureDshow* capture = nullptr;
    CaptureOwner* owner = nullptr;
    DshowDeviceList* devices = nullptr;
    std::unique_ptr<DshowCaptureGraph> graph;
    r64 rateTimerStart = 0.0; // on the engine's clock
    bool rateChanged = false;
    bool recreate = true;
    std::unique_ptr<ImageTransferHwDecoder> decoder;
    r64 recreateTimerStart = 0.0;
};

// "Waiting": a stored device, a graph that is not running, and retries on.
bool dshow_is_waiting(const VideoCaptureDshow::Impl& m, const Config::PanoramaVideoStreamCaptureVideoDshow& s);

} // namespace Kavo
