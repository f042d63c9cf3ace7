#pragma once
// Kavo::VideoCaptureSpinnaker (factory kind `spinnaker`, name "FLIR
// (Spinnaker)"): live video of a FLIR camera through the Spinnaker wrapper
// library (table SpinnakerInterface of the library manager, reached through
// CaptureEngine::getSpinnakerInterface; records in spinnaker_records.h).
//
// The camera is chosen by serial (`uuid`) from the device discovery's
// Spinnaker list (CaptureEngine::getDeviceDiscover), looked up at most once
// a second. The thread "Spinnaker Capture" opens and configures the camera,
// copies each frame into the stream's image transfer and drives exposure and
// gain from the software auto exposure (exposure_algo.h). `update` (render
// thread) applies the sensor's Bayer pattern the thread reported, starts the
// capture when a chosen camera may connect (`connectAllowed`: set when the
// camera is found, then `auto_connect` after each start and failed open;
// cleared by a failed configuration and by the panel's "Stop"), and the
// panel (drawStreamGui) edits the camera settings, which reach the camera at
// the next start.
//
// Bad values are refused, never converted unchecked: negative sizes,
// offsets, binning or buffer counts from a file stop the start with an
// error; a frame whose stride and rows do not fit the buffer is dropped with
// an error (the camera's next frame is taken).

#include <memory>

#include "services/camera_sdk/spinnaker_records.h"
#include "modules/video_capture/video_capture.h"
#include "utils/option.h"

namespace Kavo {

struct SpinnakerInterface;

class VideoCaptureSpinnaker final : public VideoCaptureBase {
public:
    // owner may be null (no frame cache managers are handed out again then).
    VideoCaptureSpinnaker(CaptureEngine* engine, const Config::PanoramaVideoStream* stream,
                          CaptureOwner* owner);
    ~VideoCaptureSpinnaker() override;

    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "FLIR (Spinnaker)"; }

    // Render thread. start: stops a running thread, then opens the chosen
    // camera with a copy of the video record (or resets it, the first time
    // when the stream asks to reset on startup). stop: ends the thread.
    void start(const Config::PanoramaVideoStreamVideo& video);
    void stop();
    // The panel's "Start": the next update starts the capture.
    void requestStart();

    // State for the panel and tests.
    bool isRunning() const;
    bool isStarted() const;
    bool isConnectAllowed() const;
    Option<SpinnakerCameraInfo> getChosenCamera() const;
    i64 getThroughput() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The camera settings of one run from the video record; empty (logged) for
// a pixel format the wrapper does not take or a negative size, offset,
// binning or buffer count.
Option<SpinnakerCameraConfig> spinnaker_settings_create(const char* serial,
                                                        const Config::PanoramaVideoStreamVideo& video);
// The wrapper's code of a pixel format, or -1 when it takes none.
i32 spinnaker_pixel_format_code(VideoCaptureFormat format);

// The identity block of a camera: vendor, model, serial, link speed and,
// when given and not 0, the throughput (Mbit/s; -1 for none).
void draw_spinnaker_camera_info(const SpinnakerCameraInfo& camera, i64 throughput);

} // namespace Kavo
