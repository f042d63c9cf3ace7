#pragma once
// Kavo::DomeCalibration: calibrates the dome output monitor by monitor.
// Each monitor shows its marker boards in turn (the selected option and its
// neighbours), the calibration camera photographs each after 1.5 s, and a
// worker fits every monitor pixel's direction; the result lives in the
// calibration data, its RGB32 texture (the dome renderer's
// "calibration_tex") and dome_calibration.bin. Render thread only, apart
// from the worker.
//
// What it needs of the program comes through DomeCalibrationHost: the
// monitors, hiding the GUI, the calibration camera, the surface fit, the
// clock, the main menu's import and export requests and the Mosaic topology
// (no topology on this platform: NVAPI is Windows-only).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/kavo_settings.h"
#include "processing/dome_calibration/dome_solving.h"

namespace Kavo {

// The calibration camera at one moment: its current picture and its rig view.
struct DomeCameraShot {
    cv::Mat image; // three 8-bit channels, R, G, B
    std::optional<Config::CameraRigSettingsView> view;
    Quat globalRotation{1, 0, 0, 0};
};

// cols x rows tiles of one enabled NVIDIA Surround/Mosaic topology.
struct DomeMosaicTopology {
    i32 cols = 0;
    i32 rows = 0;
    i32 overlapX = 0;
    i32 overlapY = 0;
    i32 groups = 1;
};

class DomeCalibrationHost {
public:
    virtual ~DomeCalibrationHost() = default;
    virtual std::vector<DomeMonitorRect> monitorRects() = 0;
    virtual void setGuiHidden(bool hidden) = 0;
    virtual r64 nowSeconds() = 0;
    // The camera named by the selector; none when the entity or capture is missing.
    virtual std::optional<DomeCameraShot> readCalibrationCamera(const std::string& cameraId) = 0;
    virtual std::unique_ptr<DomeSurfaceFit> makeSurfaceFit() = 0;
    virtual bool fullscreen() { return false; }
    // An enabled topology, or none ("no topology").
    virtual std::optional<DomeMosaicTopology> mosaicTopology() { return std::nullopt; }
    // The main menu's requests: a path, taken (cleared) by the call.
    virtual std::optional<std::string> takeImportRequest() { return std::nullopt; }
    virtual std::optional<std::string> takeExportRequest() { return std::nullopt; }
};

class DomeCalibration {
public:
    DomeCalibration(DomeCalibrationHost& host, std::string defaultPath);
    ~DomeCalibration();
    DomeCalibration(const DomeCalibration&) = delete;
    DomeCalibration& operator=(const DomeCalibration&) = delete;

    // "Start Calibration": refused (state Error, logged) when no monitor has a step.
    void startCalibration(Config::DomeOutputSettings& settings);
    // "Cancel": the worker stops between monitors or inside the fit.
    void cancel();
    void update(Config::DomeOutputSettings& settings);

    DomeCalibrationState state() const { return state_; }
    const std::string& errorMessage() const { return errorMessage_; }
    Texture getCalibrationTexture() const { return dataTexture_; }
    const Texture& boardCanvas() const { return canvas_; }
    const std::vector<DomeMonitorRect>& monitors() const { return monitors_; }
    Vec2i desktopSize() const { return desktop_; }
    Vec2i desktopOrigin() const { return origin_; }
    std::vector<DomeMonitorBoards>& boards() { return boards_; }
    const std::vector<DomeCaptureStep>& pendingSteps() const { return steps_; }
    DomeCalibrationData& data() { return data_; }
    bool inspectionImagesValid() const { return inspectionValid_; }
    DomeWorkerState workerState() const { return static_cast<DomeWorkerState>(workerState_.load()); }

private:
    void finishRun();
    void takeCapture(Config::DomeOutputSettings& settings);
    void fail(const char* message);

    DomeCalibrationHost& host_;
    std::string path_;
    Texture canvas_;
    std::vector<DomeMonitorRect> monitors_;
    Vec2i desktop_;
    Vec2i origin_;
    std::vector<DomeMonitorBoards> boards_;
    DomeCalibrationState state_ = DomeCalibrationState::NotCalibrated;
    std::string errorMessage_;
    r64 timerStart_ = 0.0;
    DomeInspectionTextures captured_, boardImages_;
    bool inspectionValid_ = false;
    DomeCalibrationData data_{"DomeCalibration::calibrationData"};
    Texture dataTexture_;
    std::vector<DomeCaptureStep> steps_;
    std::vector<DomeCapture> captures_;
    bool boardShown_ = false;
    std::atomic<bool> run_{false};
    std::atomic<i32> workerState_{0};
    std::thread worker_;
};

} // namespace Kavo
