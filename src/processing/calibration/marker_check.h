#pragma once
// The marker check of a calibrated rig: a single marker placed where two or
// more cameras see it is found in every camera image and its pose measured
// in the rig frame with the calibrated cameras, either by intersecting the
// viewing rays of each pair of cameras (which also measures the marker's
// size: a direct test of the calibration's scale) or by a small
// least-squares fit of the marker pose with the cameras held fixed (which
// gives a reprojection error per camera).
//
// Results go into the check data (lock "Calibration::calibrationCheckData"):
// one recorded state before the fit, one per solver iteration, the final
// one. Runs on the render thread while the caller holds the live-state lock;
// takes the check-data lock for each detection and each recorded state.

#include <vector>

#include <ceres/iteration_callback.h>

#include "config/kavo_settings.h"
#include "config/panorama_video_settings.h"
#include "processing/calibration/capture_image.h"
#include "processing/calibration/lens_model.h"
#include "utils/mutex.h"

namespace Kavo {

struct MarkerView {
    i32 camera = 0;
    std::vector<Vec2> imagePoints;  // detector order
    std::vector<Vec3> markerPoints; // matching corners of the marker frame
    CameraParameters cameraParameters;
    r32 meanError = 0.0f;
    i32 width = 0;
    i32 height = 0;
};

struct MarkerEstimate {
    r64 position[3] = {0, 0, 0}; // distance, yaw, pitch of the centre (rig frame)
    r64 rotation[4] = {1, 0, 0, 0}; // marker frame -> rig frame
    i32 id = 0;
    std::vector<Vec3> corners; // measured by ray intersection, marker corner order
    r32 sizeDifference = 0.0f; // |given side - mean measured side|, metres
    bool triangulated = false;
    std::vector<MarkerView> views;
};

struct MarkerCheckResult {
    r32 cost = 0.0f;
    std::vector<MarkerEstimate> markers;
};

struct CalibrationCheckData {
    bool hasResult = false;
    Config::MarkerSettings markerSettings;
    std::vector<MarkerCheckResult> results;
};

// Records one state per iteration of the marker fit and fills the views' errors.
class CalibrationCheckTraceCallback final : public ceres::IterationCallback {
public:
    CalibrationCheckTraceCallback(MarkerCheckResult* result, Mutex<CalibrationCheckData>* checkData)
        : result_(result), checkData_(checkData) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

private:
    MarkerCheckResult* result_;
    Mutex<CalibrationCheckData>* checkData_;
};

// Fills every view's meanError from the estimate's pose.
void compute_marker_view_errors(MarkerEstimate* estimate);

// The check over images already read back (one per capture, stream ids as
// camera numbers). `cameras` are the live state's; the rig's views give the
// rays of the intersection. Stops early (results recorded so far kept,
// hasResult unchanged) on an image without a camera, a marker without four
// corners, or one marker id seen twice by one camera while intersecting.
void run_marker_check(Mutex<CalibrationCheckData>* checkData, const Config::PanoramaVideoSettings& settings,
                      const std::vector<CaptureImage>& images, const std::vector<CameraParameters>& cameras,
                      r32 markerSide, bool forceNonLinear);

// The averaged orientation of a marker measured at its four corners
// (marker corner order); x from corner 1 to 0, y from corner 3 to 0.
Quat marker_rotation_from_corners(const Vec3 corners[4]);

} // namespace Kavo
