#pragma once
// Kavo::FeatureDetector: the newest picture of one capture as a device set
// of SIFT features, never blocking the render thread. Each new picture stamp
// starts one extraction: the capture texture becomes a half-size grey image
// (rgb_to_gray) and the SIFT extraction is queued on the detector's own
// lowest-priority stream; an event tells when the features are ready. The
// detection threshold can regulate itself towards ~976 features.
//
// States: 0 idle -> 1 running (extraction queued) -> 2 done (count valid)
// -> 0 by reset(). Render thread only (the GL context is current).

#include <memory>

#include "common/cuda/cudasift/cudasift.h"
#include "config/panorama_video_settings.h"
#include "graphics/texture/texture.h"

namespace Kavo {

// What the detector needs of a capture: the change stamp of its newest
// picture (the bit pattern of the GPU drop detector's last change time when
// it has one that is not 0, else of the transfer's last upload time; 0 when
// there is no transfer) and its current texture (invalid when none).
class FeatureDetectorSource {
public:
    virtual ~FeatureDetectorSource() = default;
    virtual bool hasTransfer() = 0;
    virtual u64 pictureStamp() = 0;
    virtual Texture currentTexture() = 0;
};

class FeatureDetector {
public:
    ~FeatureDetector();
    FeatureDetector(FeatureDetector&&) noexcept;
    FeatureDetector& operator=(FeatureDetector&&) noexcept;

    // CUDA failures of the parts are logged, the detector exists. When the
    // driver refuses the rgb_to_gray kernel, the grey image is made on the
    // CPU from a read-back of the picture (warned once a process).
    static std::unique_ptr<FeatureDetector> create();

    // One step of the state machine; every frame.
    void detect(const SiftContext& context, const Config::AutoCalibrationSettings& settings,
                FeatureDetectorSource& source);
    bool isDone() const;
    void reset();
    // The device set; count valid once done (clamped to the capacity).
    SiftFeatureSet& getFeatures();
    // A failed event record or stream synchronisation: the owner switches
    // continuous calibration off.
    bool hasFailed() const;

    // For the panel and tests.
    i32 state() const;
    r32 adaptiveThreshold() const;
    r64 controllerState() const;
    Vec2i grayImageSize() const;
    i32 extractionsStarted() const;

    struct Impl;

private:
    explicit FeatureDetector(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
