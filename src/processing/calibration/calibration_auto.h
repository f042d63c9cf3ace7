#pragma once
// The continuous auto calibration of a stitched rig inside its board
// calibration: Kavo::Calibration owns one CalibrationAuto, which owns the
// AutoCalibration and presents the rig's captures to its feature detectors
// (picture stamp: the GPU drop detector's last change time when it has one,
// else the transfer's last upload time; the capture's current texture).
// After an automatic apply the project is saved through the scene host.
// Render thread.

#include <memory>
#include <vector>

#include "config/panorama_video_settings.h"
#include "processing/auto_calibration/auto_calibration.h"

namespace Kavo {

class SceneHost;
class CapturePictureSource;

// A capture of the rig as a feature detector reads it.
class CaptureFeatureSource final : public FeatureDetectorSource {
public:
    CaptureFeatureSource(CapturePictureSource* capture, Config::PanoramaVideoStream* stream)
        : capture_(capture), stream_(stream) {}
    bool hasTransfer() override;
    u64 pictureStamp() override;
    Texture currentTexture() override;

private:
    CapturePictureSource* capture_;
    Config::PanoramaVideoStream* stream_;
};

class CalibrationAuto final : public AutoCalibrationHost {
public:
    // Empty (isValid false) without a CUDA device or its SIFT kernels.
    CalibrationAuto(SceneHost* scene, bool cudaDeviceValid);

    void update(Config::PanoramaVideoSettings& settings, const std::vector<CapturePictureSource*>& captures);
    void drawGui(Config::PanoramaVideoSettings& settings);
    AutoCalibration& autoCalibration() { return auto_; }
    i32 projectSaves() const { return saves_; }

    // AutoCalibrationHost
    void saveProject() override;

private:
    SceneHost* scene_;
    AutoCalibration auto_;
    std::vector<std::unique_ptr<CaptureFeatureSource>> sources_;
    i32 saves_ = 0;
};

} // namespace Kavo
