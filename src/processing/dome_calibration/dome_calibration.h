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

    // What the panel uses (render thread, inside a Dear ImGui frame).
    // Whether the selector names a stitched video's capture that has a rig view.
    virtual bool calibrationCameraUsable(const std::string& /*cameraId*/) { return false; }
    // The stream selector over the program's scenes; true in the frame of a pick.
    virtual bool drawCameraSelector(std::string* /*cameraId*/) { return false; }
    // Window::wasKeyPressed (requirements 1 any, 2 held, other not held).
    virtual bool keyPressed(i32 /*key*/, i32 /*ctrl*/, i32 /*shift*/) { return false; }
    virtual r32 windowHeight() { return 720.0f; }
};

class ImDrawRenderer;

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
    // The panel inside the dome renderer's settings (dome_calibration_gui.cpp).
    void drawGui(Config::DomeOutputSettings& settings);
    // While calibrating: the board on black over the whole output, or black
    // with "Processing..." on every monitor while the worker runs.
    void draw();
    // Rebuilds every monitor's board list with the current marker limits;
    // a failure sets state Error.
    void rebuildBoards();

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
    bool running() const { return run_.load(); }
    r32& maxMarkerFraction() { return maxMarker_; }
    r32& minMarkerFraction() { return minMarker_; }
    // The inspected capture of the panel's popup (monitor, board position).
    Vec2i& inspected() { return inspected_; }
    const DomeInspectionTextures& capturedImages() const { return captured_; }
    const DomeInspectionTextures& boardImages() const { return boardImages_; }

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
    Vec2i inspected_{0, 0};
    r32 maxMarker_ = kDomeMaxMarkerFraction;
    r32 minMarker_ = kDomeMinMarkerFraction;
    std::unique_ptr<ImDrawRenderer> overlay_; // made at the first draw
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
