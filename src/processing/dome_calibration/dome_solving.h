#pragma once
// Dome calibration solving: markers found in the calibration camera's
// pictures become (monitor pixel, direction) correspondences, and a worker
// fits each monitor's pixel-to-direction surface and fills the calibration
// data. The surface fit comes from outside (`DomeSurfaceFit`): the camera
// calibration's `fit_dome_surface` / `evaluate_dome_surface`.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "config/camera_rig_settings.h"
#include "processing/dome_calibration/dome_boards.h"
#include "processing/dome_calibration/dome_calibration_file.h"

namespace Kavo {

struct DomeCaptureStep {
    i32 monitor = 0;
    i32 position = 0; // 0 .. 2: the board before the selected one, the selected one, the one after
    i32 cols = 0;
    i32 rows = 0;
    i32 marker_size = 0;
    i32 gap = 0;
    std::string label;
};

// One shown board and the camera's picture of it (three 8-bit channels, R, G, B).
struct DomeCapture {
    DomeCaptureStep step;
    cv::Mat image;
};

struct DomeCorrespondence {
    Vec2 board;     // monitor pixels, top-left origin, y down
    Vec3 direction; // rig world frame, not normalised
};

enum class DomeWorkerState : i32 { Idle = 0, Processing = 1, Done = 2, Aborted = 3 };

// A smooth function from monitor pixel to direction, fitted to correspondences.
class DomeSurfaceFit {
public:
    virtual ~DomeSurfaceFit() = default;
    // Stops early (components not fitted stay zero) once `run` is cleared.
    virtual void fit(std::vector<DomeCorrespondence> correspondences, const std::atomic<bool>& run) = 0;
    virtual Vec3 evaluate(r32 x, r32 y) const = 0;
};
using DomeSurfaceFitFactory = std::function<std::unique_ptr<DomeSurfaceFit>()>;

// The correspondences of one capture; writes its two inspection images
// (scaled to 1920 wide, corners circled) when a marker was found. Markers
// whose id lies outside the board are left out.
std::vector<DomeCorrespondence> detect_board_correspondences(const cv::Mat& cameraImage, const DomeCaptureStep& step,
                                                             const Config::CameraRigSettingsView& view,
                                                             Vec2i monitorSize, Quat globalRotation,
                                                             const std::pair<std::string, std::string>& imageNames,
                                                             i32 cornerRefinement, i32 predefinedDictionary);

struct DomeWorkerInput {
    std::vector<DomeCapture> captures;
    std::vector<DomeMonitorRect> monitors;
    i32 desktopWidth = 0;
    Vec2i origin;
    Config::CameraRigSettingsView view;
    Quat globalRotation{1, 0, 0, 0};
    std::string base; // inspection image base name
    i32 cornerRefinement = 1;
    i32 predefinedDictionary = 0;
};

// The body of the thread "Dome Calibration Processing": state Processing,
// then per monitor (while `run` is set) fit and fill under the data's lock;
// Done, or Aborted when `run` was cleared.
void dome_calibration_worker(std::atomic<bool>& run, std::atomic<i32>& state, DomeWorkerInput input,
                             DomeCalibrationData& data, const DomeSurfaceFitFactory& makeFit);

} // namespace Kavo
