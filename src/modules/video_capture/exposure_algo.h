#pragma once
// Kavo::ExposureAlgo: software auto exposure for cameras whose vendor
// interface takes explicit exposure and gain values. It measures the
// brightness of the camera's own 8-bit raw (Bayer) frames inside trapezoid
// regions and runs a PID loop on their mean, so the program holds the camera
// at a target brightness itself.
//
// Modes (Config::ExposureAlgoMode): disabled gives no values (the camera
// keeps its own), manual gives the fixed manual values, average runs the
// closed loop. The capture thread calls the ExposureAlgoThreadedApi once per
// frame (estimate, then setExposure / setGain with what the camera applied);
// the render thread draws the panel, which is also the only place the
// settings in use are refreshed from the stream's record. One mutex
// ("ExposureAlgo::threadAccessedData") guards all of the state.
// The measurement itself is exposure_measure.h.

#include <memory>
#include <vector>

#include "config/panorama_video_settings.h"
#include "modules/video_capture/exposure_measure.h"
#include "types/frame.h"
#include "utils/types.h"

namespace Kavo {

// `valid` false: no request; both numbers are then -1.
struct ExposureGainEstimate {
    bool valid = false;
    r32 exposureMs = -1.0f;
    r32 gain = -1.0f;
};

// What the capture thread calls, one frame at a time.
class ExposureAlgoThreadedApi {
public:
    virtual ~ExposureAlgoThreadedApi() = default;
    // Draws the region outlines (byte 255) into the first plane, treated as
    // one byte per pixel, when the panel asked for them.
    virtual void drawRegions(Frame* frame) = 0;
    virtual ExposureGainEstimate estimate(const Frame& frame) = 0;
    // The values the camera reports as applied.
    virtual void setExposure(r32 exposureMs) = 0;
    virtual void setGain(r32 gain) = 0;
};

class ExposureAlgo {
public:
    struct ThreadAccessedData;
    class Impl;

    // What the panel shows of the state in use.
    struct State {
        r32 exposureMs = 0.0f;
        r32 gain = 0.0f;
        i32 skipRows = 0;
        bool drawRegionOutlines = false;
    };

    ExposureAlgo();
    // The settings are copied.
    explicit ExposureAlgo(const Config::ExposureAlgoSettings& settings);
    ~ExposureAlgo();
    ExposureAlgo(ExposureAlgo&& other) noexcept;
    ExposureAlgo& operator=(ExposureAlgo&& other) noexcept;
    ExposureAlgo(const ExposureAlgo&) = delete;
    ExposureAlgo& operator=(const ExposureAlgo&) = delete;

    bool isValid() const { return impl_ != nullptr; }
    // The handle keeps ownership.
    ExposureAlgoThreadedApi* getThreadedApi();

    // The "Exposure" panel (render thread); refreshes the settings in use
    // from `settings` while its node is open.
    void drawGui(Config::ExposureAlgoSettings& settings);

    State getState();
    // The panel's "Draw Region(s)" checkbox.
    void setDrawRegionOutlines(bool draw);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
