/*
 * Turns the captures into images, runs the marker check on them and reduces its last result to one
 * position, rotation and residual. measure_marker_pose refreshes the cameras from the settings
 * first, then passes a copy of the live ones to calibration_marker_check, which fills a check
 * object local to the call. The caller's pose is written only once the result has passed its
 * tests.
 */
#include "processing/calibration/calibration.h"

#include "config/panorama_video_settings_helpers.h"
#include "processing/calibration/calibration_values.h"
#include "processing/calibration/capture_image.h"
#include "processing/calibration/rig_operations.h"
#include "utils/log.h"

// Marker measurement with the rig: the marker check over read-back captures,
// and the single-marker pose the horizon tools level the rig with.

namespace Kavo {

void calibration_marker_check(Mutex<CalibrationCheckData>* checkData, Config::PanoramaVideoSettings& settings,
                              const std::vector<CapturePictureSource*>& captures,
                              const std::vector<CameraParameters>& cameras, r32 markerSide, bool forceNonLinear) {
    const std::vector<CaptureImage> images = download_capture_images(get_panorama_video_streams(settings), captures);
    run_marker_check(checkData, settings, images, cameras, markerSide, forceNonLinear);
}

bool measure_marker_pose(Calibration& calibration, Config::PanoramaVideoSettings& settings,
                         const Config::MarkerSettings& marker, const std::vector<CapturePictureSource*>& captures,
                         MeasuredMarkerPose* out) {
    calibration.updateCamerasFromSettings(settings);
    Mutex<CalibrationCheckData> check{"Marker"};
    check.lock()->markerSettings = marker;
    {
        auto live = calibration.liveState().lock();
        const std::vector<CameraParameters> cameras = live->cameras;
        calibration_marker_check(&check, settings, captures, cameras, marker.marker_side_m, false);
    }
    auto result = check.lock();
    // Only the last result counts, and of it the first marker; an earlier result does not stand in
    // when the last one has no markers.
    if (!result->hasResult || result->results.empty() || result->results.back().markers.empty()) {
        return false;
    }
    const MarkerEstimate& e = result->results.back().markers.front();
    // Converting a double beyond the float range is undefined in C++, so all seven values are
    // tested before out is touched.
    for (r64 v : {e.rotation[0], e.rotation[1], e.rotation[2], e.rotation[3], e.position[0], e.position[1], e.position[2]}) {
        if (!fits_r32(v)) {
            KAVO_LOG_ERROR("Marker measurement beyond the float range; not used");
            return false;
        }
    }
    out->position = board_point_from_position(e.position);
    out->rotation = quat_of(e.rotation);
    r32 sum = 0.0f;
    // Each view weighs the same: view errors of 0.4 and 0.8 give a residual of 0.6.
    for (const MarkerView& v : e.views) {
        sum += v.meanError;
    }
    out->residual = e.views.empty() ? 0.0f : sum / static_cast<r32>(e.views.size());
    return true;
}

} // namespace Kavo
