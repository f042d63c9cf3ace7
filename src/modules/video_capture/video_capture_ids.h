#pragma once
// Kavo::VideoCaptureIds: IDS uEye USB and GigE cameras. A thread of its own
// ("IDS Capture") opens the camera by serial, configures it (size, colour
// mode, pixel clock, image ring), applies the wanted parameters at the
// configured pace (ids_parameters.h) and copies each image into a free slot
// of the image transfer (raw: one byte per pixel, else three). A camera held
// by another program is looked up again every 500 ms and opens once freed;
// after 3 s the panel says it is in use. A wanted size above the sensor's
// restarts the capture at the sensor size. Repeated reception errors (with
// attempt_reconnect_on_receive_error) run a trigger-mode cycle; good images
// lower the error score again.
//
// Without the uEye runtime the capture is made, delivers nothing and its
// panel says "No IDS driver installed". Render thread for everything but the
// capture thread's own work.

#include <memory>

#include "modules/video_capture/ids_parameters.h"
#include "modules/video_capture/video_capture.h"

namespace Kavo {

// The camera temperature in degrees C from the device information's word.
r32 ids_temperature_from_word(u16 word);

class VideoCaptureIds final : public VideoCaptureBase {
public:
    VideoCaptureIds(CaptureEngine* engine, const Config::PanoramaVideoStream* stream, CaptureOwner* owner);
    ~VideoCaptureIds() override;

    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    Option<CaptureFrameStatistics> getFrameStatistics(const Config::PanoramaVideoStream* stream) override;
    void setBrightnessAutoTarget(i32 target) override;
    const char* getName() override { return "IDS"; }

    // State the panel shows (render thread).
    bool isInitialised() const;
    bool isCameraInUse() const;
    r64 getMeasuredRate() const;
    r32 getTemperature() const;
    IdsParameters getWantedParameters() const;
    // Drops the running camera and starts again with the stream (the panel's
    // "Re-init", a new device, a new size).
    void restart(const Config::PanoramaVideoStream& stream);

    struct Impl;

private:
    IdsInterface* table_;
    CaptureOwner* owner_;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
