/*
 * Turns the camera's pictures of the shown boards into a direction for each monitor pixel. The
 * worker gathers the marker corners of a monitor's captures, fits one surface through them and
 * evaluates it at every pixel of that monitor, writing into the shared calibration data under its
 * lock. Progress goes out through an atomic state, and a cleared run flag ends the work early.
 */
#include "processing/dome_calibration/dome_solving.h"

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include "config/lens_projection.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// Corner colours (R, G, B): top-left red, top-right blue, bottom-right cyan, bottom-left green.
const cv::Scalar kCornerColours[4] = {cv::Scalar(255, 0, 0), cv::Scalar(0, 0, 255), cv::Scalar(0, 255, 255),
                                      cv::Scalar(0, 255, 0)};

// Resizes the caller's image in place, so it must be the last use of it. A 3840x2160 picture gets
// f = 0.5 and becomes 1920x1080; narrower ones are enlarged. Rows are already top-down, hence no
// flip.
void write_scaled(cv::Mat& image, const std::string& path) {
    if (image.cols <= 0) {
        return;
    }
    const double f = 1920.0 / image.cols;
    cv::resize(image, image, cv::Size(), f, f, cv::INTER_AREA);
    write_png_image(path, image.cols, image.rows, image.channels(), image.data, static_cast<i64>(image.step), false);
}

} // namespace

std::vector<DomeCorrespondence> detect_board_correspondences(const cv::Mat& cameraImage, const DomeCaptureStep& step,
                                                             const Config::CameraRigSettingsView& view,
                                                             Vec2i monitorSize, Quat globalRotation,
                                                             const std::pair<std::string, std::string>& imageNames,
                                                             i32 cornerRefinement, i32 predefinedDictionary) {
    std::vector<DomeCorrespondence> out;
    // Drawn again from the step's values only for the inspection image; the board positions used
    // in the fit come from board_marker_corners with the same values.
    cv::Mat board = render_board_image(monitorSize, step.cols, step.rows, step.marker_size, step.gap,
                                       predefinedDictionary);
    // Copying a cv::Mat shares its pixels, so without clone the inversion and the circles would
    // alter the caller's capture.
    cv::Mat camera = cameraImage.clone();
    // The shown board was inverted: inverting the picture gives dark markers on a light ground.
    cv::bitwise_not(board, board);
    cv::bitwise_not(camera, camera);
    cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
    parameters->cornerRefinementMethod = cornerRefinement;
    parameters->detectInvertedMarker = false;
    std::vector<int> ids;
    std::vector<std::vector<cv::Point2f>> corners;
    cv::aruco::detectMarkers(camera, cv::aruco::getPredefinedDictionary(predefinedDictionary), corners, ids,
                             parameters);
    if (ids.size() != corners.size()) {
        dump_core_and_abort("detect_board_correspondences: marker ids and corner sets differ in number");
    }
    // Returns before any image is written, so a capture without markers leaves no inspection pair.
    if (ids.empty()) {
        return out;
    }
    const r32 w = static_cast<r32>(camera.cols);
    const r32 h = static_cast<r32>(camera.rows);
    for (size_t m = 0; m < ids.size(); ++m) {
        const auto boardCorners = board_marker_corners(ids[m], step.cols, step.rows, step.marker_size, step.gap);
        if (!boardCorners) {
            KAVO_LOG_WARN("Dome calibration: marker %d lies outside the %dx%d board, ignored", ids[m], step.cols,
                          step.rows);
            continue;
        }
        // Corner j of the detected marker is paired with corner j of the board marker, so both
        // must use the same order; the matching colours let this be checked by eye.
        for (size_t j = 0; j < 4; ++j) {
            const Vec2 b = (*boardCorners)[j];
            const cv::Point2f c = corners[m][j];
            cv::circle(board, cv::Point(cvRound(b.x), cvRound(b.y)), 30, kCornerColours[j], 4, cv::LINE_8);
            cv::circle(camera, cv::Point(cvRound(c.x), cvRound(c.y)), 20, kCornerColours[j], 2, cv::LINE_8);
            // Both axes are in units of the picture height, with v pointing up. In a 1920x1080
            // picture the corner (960, 270) gives u = 960 / 1080 = 0.89 and v = 1 - 0.25 = 0.75.
            const Vec2 uv{(w / h) * c.x / w, 1.0f - c.y / h};
            const CameraViewRay ray = camera_view_pixel_to_ray(view, camera.cols, camera.rows, Vec3{0, 0, 0},
                                                               globalRotation, uv);
            out.push_back({b, ray.direction});
        }
    }
    write_scaled(camera, imageNames.first);
    write_scaled(board, imageNames.second);
    return out;
}

// run, state and data are held by reference and must outlive the thread.
void dome_calibration_worker(std::atomic<bool>& run, std::atomic<i32>& state, DomeWorkerInput input,
                             DomeCalibrationData& data, const DomeSurfaceFitFactory& makeFit) {
    set_thread_name("Dome Calibration Processing");
    state = static_cast<i32>(DomeWorkerState::Processing);
    delete_inspection_images(input.base, static_cast<i32>(input.monitors.size()));
    for (size_t i = 0; i < input.monitors.size() && run; ++i) {
        const DomeMonitorRect& monitor = input.monitors[i];
        std::vector<DomeCorrespondence> pairs;
        for (const DomeCapture& capture : input.captures) {
            if (capture.step.monitor != static_cast<i32>(i)) {
                continue;
            }
            const auto names = dome_image_file_names(input.base, static_cast<i32>(i), capture.step.position);
            const auto found =
                detect_board_correspondences(capture.image, capture.step, input.view, {monitor.width, monitor.height},
                                             input.globalRotation, names, input.cornerRefinement,
                                             input.predefinedDictionary);
            pairs.insert(pairs.end(), found.begin(), found.end());
        }
        // A monitor without a single marker keeps the entries it had, and the run can still end as
        // Done.
        if (pairs.empty()) {
            continue;
        }
        std::unique_ptr<DomeSurfaceFit> fit = makeFit();
        // The slow fit runs before the lock is taken, so other users of the data wait only while
        // the pixels are filled in.
        fit->fit(std::move(pairs), run);
        auto guard = data.lock();
        for (i32 j = 0; j < monitor.height; ++j) {
            for (i32 x = 0; x < monitor.width; ++x) {
                // Widened to 64 bits before the multiplication. With desktop width 3840, origin
                // (1920, 0) and a monitor at (-1920, 0), pixel x 5 of row 1 lands at 3840 + 5 =
                // 3845.
                const i64 index = static_cast<i64>(monitor.y + input.origin.y + j) * input.desktopWidth +
                                  monitor.x + input.origin.x + x;
                if (index < 0 || static_cast<size_t>(index) >= guard->size()) {
                    dump_core_and_abort("dome_calibration_worker: a monitor pixel outside the desktop");
                }
                (*guard)[static_cast<size_t>(index)] = fit->evaluate(static_cast<r32>(x), static_cast<r32>(j));
            }
        }
    }
    // Stored last, after the lock is released, so a reader that sees Done finds the data filled.
    // Entries written before an abort stay.
    state = static_cast<i32>(run ? DomeWorkerState::Done : DomeWorkerState::Aborted);
}

} // namespace Kavo
