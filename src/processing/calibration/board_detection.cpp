/*
 * Finds calibration board corners and single markers in the camera images of one capture set and
 * stores them as observations, which pair image points with points on the board or marker. An
 * image is converted to a matrix, masked outside its stream's crop and searched with OpenCV. Board
 * observations are gathered first and stored together only when at least one is good enough to
 * use; marker observations are stored image by image under a capture set id of their own. After
 * either kind, the set's pose joins the live state and the history restarts from that state, which
 * is where a solve begins.
 */
#include "processing/calibration/board_detection.h"

#include <cstring>

#include "config/panorama_video_settings_helpers.h"
#include "utils/checked_cast.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/rig_operations.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// Copies row by row because a cv::Mat may pad its rows, while the result is packed. The matrix
// must hold three bytes per pixel: a 4 x 2 image gives 24 bytes, with row 1 starting at byte 12.
std::vector<u8> mat_bytes(const cv::Mat& m) {
    std::vector<u8> out(KAVO_CAST(u64, m.cols * m.rows * 3));
    for (i32 y = 0; y < m.rows; ++y) {
        std::memcpy(out.data() + static_cast<size_t>(y) * m.cols * 3, m.ptr<u8>(y), static_cast<size_t>(m.cols) * 3);
    }
    return out;
}

// Callers allow for null, which leaves the image unmasked.
const Config::PanoramaVideoStream* stream_of(std::vector<Config::PanoramaVideoStream>& streams, i32 id) {
    return find_stream_by_id(Slice<Config::PanoramaVideoStream>{streams.data(), KAVO_CAST(i32, streams.size())}, id);
}

} // namespace

// The order must match the clockwise corner order of OpenCV's marker detection, since points are
// paired by index. A side of 0.1 gives (-0.05, 0.05), (0.05, 0.05), (0.05, -0.05), (-0.05, -0.05),
// all with z = 0.
std::vector<Vec3> marker_corner_points(r32 side) {
    const r32 h = side * 0.5f;
    return {Vec3{-h, h, 0}, Vec3{h, h, 0}, Vec3{h, -h, 0}, Vec3{-h, -h, 0}};
}

MarkerDetection detect_markers(const CaptureImage& image, const Config::PanoramaVideoStream* stream,
                               const Config::MarkerSettings& settings) {
    MarkerDetection out;
    cv::Mat mat = capture_image_to_mat(image);
    if (mat.empty()) {
        return out;
    }
    // Copied before the mask is applied, so the stored image still shows what lies outside the
    // crop.
    out.image = mat_bytes(mat);
    out.width = mat.cols;
    out.height = mat.rows;
    const cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
    const cv::Ptr<cv::aruco::Dictionary> dictionary = make_marker_dictionary(settings.dictionary_size, settings.bits);
    if (stream != nullptr) {
        mask_outside_crop(image, stream->typeData.video.crop, &mat);
    }
    std::vector<std::vector<cv::Point2f>> corners;
    std::vector<i32> ids;
    cv::aruco::detectMarkers(mat, dictionary, corners, ids, parameters);
    for (size_t i = 0; i < ids.size(); ++i) {
        DetectedMarker m;
        m.id = ids[i];
        for (const cv::Point2f& p : corners[i]) {
            m.corners.push_back(Vec2{p.x, p.y});
        }
        out.markers.push_back(std::move(m));
    }
    return out;
}

BoardCorners detect_board_corners(const cv::Mat& mat, const Config::CalibrationBoard& board, i32 cornerRefinement) {
    BoardCorners out;
    if (mat.empty() || !is_valid_calibration_board(board)) {
        return out;
    }
    // The board and the image come from outside (files, settings): what
    // OpenCV refuses leaves no corners, never an exception.
    try {
        // Markers of the printed size (marker_fill_ratio of a square), so the
        // corner interpolation looks where the printed markers are.
        const cv::Ptr<cv::aruco::CharucoBoard> charuco = make_charuco_board(board);
        const cv::Ptr<cv::aruco::Dictionary> dictionary = charuco->dictionary;
        cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
        parameters->cornerRefinementMethod = cornerRefinement;
        std::vector<std::vector<cv::Point2f>> markerCorners;
        std::vector<std::vector<cv::Point2f>> rejected;
        std::vector<i32> markerIds;
        cv::aruco::detectMarkers(mat, dictionary, markerCorners, markerIds, parameters, rejected);
        // Uses the known board layout to win back rejected candidates that lie where a marker is
        // expected. They are appended to markerCorners and markerIds, which gives the
        // interpolation more markers to work from.
        cv::aruco::refineDetectedMarkers(mat, charuco, markerCorners, markerIds, rejected, cv::noArray(),
                                         cv::noArray(), 10.0f, 3.0f, true, cv::noArray(),
                                         cv::aruco::DetectorParameters::create());
        if (markerIds.empty()) {
            return out;
        }
        // The final 2 is OpenCV's minimum of detected adjacent markers: a chessboard corner with
        // just one of its markers found is dropped.
        const i32 n = cv::aruco::interpolateCornersCharuco(
            markerCorners, markerIds, mat, charuco, out.corners, out.ids, cv::noArray(), cv::noArray(), 2);
        if (n < 1) {
            out.corners.clear();
            out.ids.clear();
            return out;
        }
        refine_corners(mat, &out.corners, markerCorners);
    } catch (const cv::Exception& e) {
        KAVO_LOG_ERROR("Board detection failed: %s", e.what());
        // The exception can come after the interpolation has filled both lists. They are emptied
        // together because callers index corners by the length of ids.
        out.corners.clear();
        out.ids.clear();
    }
    return out;
}

// The caller has already raised captureSetCounter for the board set. The arguments are taken by
// value because this runs on a worker; the three mutexes must outlive the call.
DetectedBoardsAndMarkers detect_boards_and_markers(std::vector<CaptureImage> images,
                                                   std::vector<Config::PanoramaVideoStream> streams,
                                                   Config::CalibrationBoard board, Mutex<CalibrationState>* live,
                                                   Mutex<CalibrationData>* data,
                                                   Mutex<CalibrationCheckData>* checkData, bool lookForMarkers,
                                                   r32 markerSide, i32 cornerRefinement) {
    DetectedBoardsAndMarkers result;
    std::vector<Observation> found;
    bool usable = false;
    for (const CaptureImage& image : images) {
        if (image.pixels.empty()) {
            continue;
        }
        cv::Mat mat = capture_image_to_mat(image);
        if (mat.empty() || !is_valid_calibration_board(board)) {
            continue;
        }
        Observation o;
        if (const Config::PanoramaVideoStream* stream = stream_of(streams, image.id)) {
            o.crop = stream->typeData.video.crop;
            mask_outside_crop(image, o.crop, &mat);
        }
        const BoardCorners corners = detect_board_corners(mat, board, cornerRefinement);
        if (corners.ids.empty()) {
            continue;
        }
        o.camera = image.id;
        o.width = mat.cols;
        o.height = mat.rows;
        // The same number for each image: addCaptureSet raises the counter before the task starts
        // and refuses another set while this one is pending.
        o.captureSet = data->lock()->captureSetCounter;
        for (size_t i = 0; i < corners.ids.size(); ++i) {
            o.points.push_back(ObservationPoint{Vec2{corners.corners[i].x, corners.corners[i].y},
                                                board_corner_point(board, corners.ids[i])});
        }
        o.image = mat_bytes(mat);
        // One image with well spread points makes the whole set usable, and the weaker images are
        // then stored with it.
        usable = usable || has_spread_board_points(o.points);
        result.boards.cornerCounts.emplace_back(o.camera, KAVO_CAST(i32, corners.ids.size()));
        found.push_back(std::move(o));
    }
    // Without a usable image nothing is stored, yet cornerCounts still reports what was seen. Both
    // locks are held so that observations, pose and history change together.
    if (usable) {
        auto state = live->lock();
        auto d = data->lock();
        for (const Observation& o : found) {
            d->observations.push_back(o);
        }
        CaptureSetPose pose;
        pose.id = d->captureSetCounter;
        state->captureSetPoses.push_back(pose);
        // The old history is dropped. startCalibration reloads the live state from the front
        // entry, so that entry must already contain the new pose.
        d->history = {*state};
        d->historyIndex = 0;
    }
    result.boards.searched = true;
    result.boards.found = usable;

    if (!lookForMarkers) {
        return result;
    }
    const std::vector<Vec3> markerPoints = marker_corner_points(markerSide);
    i32 markerSet = 0;
    {
        auto d = data->lock();
        // Markers need their own id because their pose is separate from the board's: with the
        // board set at 5, the marker set becomes 6. The number is used up even if no marker is
        // found.
        markerSet = ++d->captureSetCounter;
    }
    bool anyMarker = false;
    for (const CaptureImage& image : images) {
        if (image.pixels.empty()) {
            continue;
        }
        MarkerDetection detection;
        {
            // detect_markers gets the settings by reference, so the lock is kept for the whole
            // call and released before the data lock is taken.
            auto check = checkData->lock();
            detection = detect_markers(image, stream_of(streams, image.id), check->markerSettings);
        }
        if (detection.markers.empty()) {
            continue;
        }
        Observation o;
        o.camera = image.id;
        o.width = detection.width;
        o.height = detection.height;
        o.captureSet = markerSet;
        o.image = std::move(detection.image);
        for (const DetectedMarker& m : detection.markers) {
            // Pairs by index with marker_corner_points; the second bound keeps i inside that list.
            for (size_t i = 0; i < m.corners.size() && i < markerPoints.size(); ++i) {
                o.points.push_back(ObservationPoint{m.corners[i], markerPoints[i]});
            }
        }
        // Four corners per marker, so two markers count as 8. This must come before the move below
        // empties o.
        result.markers.cornerCounts.emplace_back(o.camera, KAVO_CAST(i32, detection.markers.size() * 4));
        data->lock()->observations.push_back(std::move(o));
        anyMarker = true;
    }
    // The pose is added once for all images, after their observations are stored.
    if (anyMarker) {
        auto state = live->lock();
        auto d = data->lock();
        CaptureSetPose pose;
        pose.id = markerSet;
        pose.isMarker = true;
        state->captureSetPoses.push_back(pose);
        d->history = {*state};
        d->historyIndex = 0;
    }
    result.markers.searched = true;
    result.markers.found = anyMarker;
    return result;
}

} // namespace Kavo
