// Dome calibration solving: correspondences from a camera picture of a
// shown (inverted) board, markers outside the board refused, and the worker
// filling monitors with a given fit, cancelled or not.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "config/lens_projection.h"
#include "processing/dome_calibration/dome_solving.h"
#include "utils/log_lines.h"
#include "utils/path.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

using test::LogLines;

class DomeSolvingTest : public test::TempFolderTest {};

// What the camera sees: the inverted board of the step on a black canvas, at `at`.
cv::Mat camera_picture(const DomeCaptureStep& drawn, Vec2i monitor, cv::Point at, cv::Size size) {
    cv::Mat shown = render_board_image(monitor, drawn.cols, drawn.rows, drawn.marker_size, drawn.gap, 3);
    cv::bitwise_not(shown, shown);
    cv::Mat picture = cv::Mat::zeros(size, CV_8UC3);
    shown.copyTo(picture(cv::Rect(at.x, at.y, monitor.x, monitor.y)));
    return picture;
}

Config::CameraRigSettingsView camera_view() {
    Config::CameraRigSettingsView v;
    v.k = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    v.max_theta = 1.6f;
    return v;
}

const DomeCaptureStep kStep{0, 1, 8, 4, 100, 20, "8x4 markers"}; // 940 x 460, exact

TEST_F(DomeSolvingTest, CornersOfEveryMarkerPairedWithTheirCameraRays) {
    const cv::Mat picture = camera_picture(kStep, {940, 460}, {30, 50}, {1100, 600});
    const auto names = dome_image_file_names(path("dome_calibration"), 0, 1);
    const Quat rotation{1, 0, 0, 0};
    const auto pairs = detect_board_correspondences(picture, kStep, camera_view(), {940, 460}, rotation, names, 1, 3);
    ASSERT_EQ(pairs.size(), 8u * 4u * 4u);
    for (const DomeCorrespondence& c : pairs) {
        // Board corners lie on the grid.
        const i32 bx = static_cast<i32>(c.board.x) % 120;
        EXPECT_TRUE(bx == 0 || bx == 100) << c.board.x;
        // The direction is the camera ray of the corner in the picture.
        const Vec2 seen{c.board.x + 30.0f, c.board.y + 50.0f};
        const CameraViewRay ray = camera_view_pixel_to_ray(camera_view(), 1100, 600, Vec3{0, 0, 0}, rotation,
                                                           Vec2{(1100.0f / 600.0f) * seen.x / 1100.0f, 1.0f - seen.y / 600.0f});
        EXPECT_NEAR(dot(ray.direction, c.direction) / (length(ray.direction) * length(c.direction)), 1.0f, 2e-5f);
    }
    EXPECT_TRUE(is_file(names.first));
    EXPECT_TRUE(is_file(names.second));
    // No marker: nothing, and no image written.
    const auto none = dome_image_file_names(path("dome_calibration"), 0, 2);
    EXPECT_TRUE(detect_board_correspondences(cv::Mat::zeros(600, 1100, CV_8UC3), kStep, camera_view(), {940, 460},
                                             rotation, none, 1, 3)
                    .empty());
    EXPECT_FALSE(is_file(none.first));
}

TEST_F(DomeSolvingTest, MarkersOutsideTheBoardAreRefused) {
    // The camera sees an 8 x 4 board while the step says 4 x 4: ids 16 .. 31 do not exist on it.
    DomeCaptureStep step = kStep;
    step.cols = 4;
    step.rows = 4;
    const cv::Mat picture = camera_picture(kStep, {940, 460}, {30, 50}, {1100, 600});
    LogLines log;
    const auto pairs = detect_board_correspondences(picture, step, camera_view(), {940, 460}, Quat{1, 0, 0, 0},
                                                    dome_image_file_names(path("d"), 0, 0), 1, 3);
    EXPECT_EQ(pairs.size(), 16u * 4u);
    for (const DomeCorrespondence& c : pairs) {
        EXPECT_LE(c.board.y, 3.0f * 120.0f + 100.0f) << "no corner below the 4x4 board";
    }
    EXPECT_TRUE(log.has("outside the 4x4 board"));
}

// The mean direction everywhere.
class MeanFit : public DomeSurfaceFit {
public:
    void fit(std::vector<DomeCorrespondence> c, const std::atomic<bool>&) override {
        for (const auto& p : c) {
            mean = mean + p.direction * (1.0f / static_cast<r32>(c.size()));
        }
    }
    Vec3 evaluate(r32, r32) const override { return mean; }
    Vec3 mean{0, 0, 0};
};

TEST_F(DomeSolvingTest, WorkerFillsCalibratedMonitorsAndStopsWhenCancelled) {
    // Monitor 0 at negative x, monitor 1 to its right: desktop 1100 + 940 wide.
    DomeWorkerInput input;
    input.monitors = {{-940, 0, 940, 460}, {0, 0, 1100, 600}};
    input.desktopWidth = 2040;
    input.origin = {940, 0};
    input.view = camera_view();
    input.base = path("dome_calibration");
    input.cornerRefinement = 1;
    input.predefinedDictionary = 3;
    input.captures.push_back({kStep, camera_picture(kStep, {940, 460}, {30, 50}, {1100, 600})});
    const auto make = [] { return std::make_unique<MeanFit>(); };
    {
        DomeCalibrationData data("DomeCalibration::calibrationData", std::vector<Vec3>(2040 * 600));
        std::atomic<bool> run{true};
        std::atomic<i32> state{0};
        dome_calibration_worker(run, state, input, data, make);
        EXPECT_EQ(state.load(), static_cast<i32>(DomeWorkerState::Done));
        auto guard = data.lock();
        EXPECT_NE(length((*guard)[0]), 0.0f);                       // monitor 0, top-left
        EXPECT_NE(length((*guard)[459 * 2040 + 939]), 0.0f);        // monitor 0, bottom-right
        EXPECT_EQ(length((*guard)[460 * 2040 + 10]), 0.0f);         // below monitor 0
        EXPECT_EQ(length((*guard)[100 * 2040 + 1500]), 0.0f);       // monitor 1: no captures
        EXPECT_TRUE(is_file(dome_image_file_names(input.base, 0, 1).first));
    }
    {
        DomeCalibrationData data("DomeCalibration::calibrationData", std::vector<Vec3>(2040 * 600));
        std::atomic<bool> run{false};
        std::atomic<i32> state{0};
        dome_calibration_worker(run, state, input, data, make);
        EXPECT_EQ(state.load(), static_cast<i32>(DomeWorkerState::Aborted));
        EXPECT_EQ(length((*data.lock())[0]), 0.0f);
        EXPECT_FALSE(is_file(dome_image_file_names(input.base, 0, 1).first)) << "old images deleted at the start";
    }
}

} // namespace
} // namespace Kavo
