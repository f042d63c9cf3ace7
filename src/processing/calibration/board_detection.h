#pragma once
// Detection of one capture set: the ChArUco board (and, when asked, single
// markers) in every camera image, turned into observations and committed to
// the calibration data together with a new capture-set pose. Runs on a
// worker; takes the calibration's locks only briefly (live state, then data;
// the check data on its own).

#include <vector>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>

#include "config/kavo_settings.h"
#include "processing/calibration/calibration_state.h"
#include "processing/calibration/capture_image.h"
#include "processing/calibration/marker_check.h"

namespace Kavo {

struct DetectionSummary {
    bool searched = false;
    bool found = false; // a capture set of this kind was added
    std::vector<std::pair<i32, i32>> cornerCounts; // (camera, corners) per image where something was found
};

struct DetectedBoardsAndMarkers {
    DetectionSummary boards;
    DetectionSummary markers;
};

struct DetectedMarker {
    i32 id = 0;
    std::vector<Vec2> corners;
};

struct MarkerDetection {
    std::vector<DetectedMarker> markers;
    std::vector<u8> image; // unmasked copy, width x height x 3
    i32 width = 0;
    i32 height = 0;
};

// Corners of a single marker of side s in its own frame (origin at the
// centre, x right, y up as printed): top-left, top-right, bottom-right,
// bottom-left.
std::vector<Vec3> marker_corner_points(r32 side);

// Markers of the generated dictionary (dictionary_size, bits) in one image;
// the stream's crop (when given) is masked before the search.
MarkerDetection detect_markers(const CaptureImage& image, const Config::PanoramaVideoStream* stream,
                               const Config::MarkerSettings& settings);

// The board's corners in one image, or an empty list.
struct BoardCorners {
    std::vector<i32> ids;
    std::vector<cv::Point2f> corners;
};
BoardCorners detect_board_corners(const cv::Mat& image, const Config::CalibrationBoard& board,
                                  i32 cornerRefinement);


DetectedBoardsAndMarkers detect_boards_and_markers(std::vector<CaptureImage> images,
                                                   std::vector<Config::PanoramaVideoStream> streams,
                                                   Config::CalibrationBoard board, Mutex<CalibrationState>* live,
                                                   Mutex<CalibrationData>* data,
                                                   Mutex<CalibrationCheckData>* checkData, bool lookForMarkers,
                                                   r32 markerSide, i32 cornerRefinement);

} // namespace Kavo
