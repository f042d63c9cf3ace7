// The calibration board: validity table, corner points, presets, the board
// and marker pictures and their PNG export, the refinement window, and the
// detection of a printed board seen straight on.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgproc.hpp>

#include "processing/calibration/board_detection.h"
#include "processing/calibration/calibration_board.h"
#include "processing/calibration/calibration_png.h"
#include "support/synthetic_rig.h"
#include "utils/log_lines.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

// Rows and columns count the inner corners, not the squares: 4 x 7 is a board of 5 x 8 squares
// with 28 corners.
Config::CalibrationBoard board(i32 rows, i32 cols, i32 dictionary, r32 square, r32 fill) {
    Config::CalibrationBoard b;
    b.rows = rows;
    b.cols = cols;
    b.dictionary = dictionary;
    b.square_length = square;
    b.marker_fill_ratio = fill;
    return b;
}

TEST(CalibrationBoard, ValidityTable) {
    test::LogLines log;
    struct Case {
        Config::CalibrationBoard board;
        bool valid;
        const char* message;
    };
    // The marker count rounds down: 7 x 14 squares need 49 and fit a dictionary of 50, while 7 x
    // 15 is 105 squares and needs 52. The two-billion case only gives the expected number when the
    // product is formed in 64 bits. The fill ratio must stay below 1, as 1.0 is refused and 0.95
    // accepted.
    const Case cases[] = {
        {board(4, 7, 0, 0.05f, 0.6f), true, nullptr},
        {board(4, 7, 16, 0.05f, 0.6f), false, "Invalid calibration board dictionary: 16"},
        {board(4, 7, -1, 0.05f, 0.6f), false, "Invalid calibration board dictionary: -1"},
        {board(0, 7, 0, 0.05f, 0.6f), false, "Invalid calibration board dimensions: rows=0 cols=7"},
        {board(4, -1, 0, 0.05f, 0.6f), false, "Invalid calibration board dimensions: rows=4 cols=-1"},
        {board(4, 7, 0, 0.0f, 0.6f), false, "Invalid calibration board square_length: 0.000000"},
        {board(4, 7, 0, std::nanf(""), 0.6f), false, "Invalid calibration board square_length"},
        {board(4, 7, 0, 0.05f, 1.0f), false, "Invalid calibration board marker_fill_ratio: 1.000000"},
        {board(4, 7, 0, 0.05f, 0.95f), true, nullptr},
        // Every other square holds a marker: (rows + 1) x (cols + 1) / 2 of them.
        {board(23, 16, 0, 0.046f, 0.6f), false, "24x17 squares need 204 markers, dictionary 0 holds 50"},
        {board(23, 16, 3, 0.046f, 0.6f), true, nullptr},
        {board(6, 13, 0, 0.05f, 0.6f), true, nullptr},
        {board(6, 14, 12, 0.05f, 0.6f), false, "7x15 squares need 52 markers, dictionary 12 holds 50"},
        {board(2000000000, 2000000000, 3, 0.05f, 0.6f), false, "need 2000000002000000000 markers"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a message logged by an earlier row cannot satisfy this
        // one.
        log.clear();
        EXPECT_EQ(is_valid_calibration_board(c.board), c.valid) << (c.message ? c.message : "valid");
        if (c.message != nullptr) {
            EXPECT_TRUE(log.has(c.message)) << log.all();
        }
    }
}

TEST(CalibrationBoard, CornerPointsAndPresets) {
    const Config::CalibrationBoard b = board(4, 7, 0, 0.05f, 0.6f);
    const Vec3 c0 = board_corner_point(b, 0);
    const Vec3 c5 = board_corner_point(b, 5);
    // The origin is the middle of the corner grid: 6 gaps of 0.05 along the columns give 0.15 and
    // 3 gaps along the rows give 0.075.
    EXPECT_NEAR(c0.x, 0.15f, 1e-6f);
    EXPECT_NEAR(c0.y, -0.075f, 1e-6f);
    // Ids run along the 4 rows first. Id 5 is 1 * 4 + 1, one step in each direction from corner 0:
    // x falls from 0.15 to 0.1 and y rises from -0.075 to -0.025.
    EXPECT_NEAR(c5.x, 0.1f, 1e-6f);
    EXPECT_NEAR(c5.y, -0.025f, 1e-6f);
    const char* labels[] = {"24x17", "12x8", "5x8", "6x8"};
    for (i32 i = 0; i < kCalibrationBoardPresetCount; ++i) {
        const CalibrationBoardPreset& p = calibration_board_preset(i);
        EXPECT_STREQ(p.label, labels[i]);
        // Labels count squares, hence the + 1 on both sides. The labels array must grow along with
        // the preset count, because the loop indexes it up to that count.
        EXPECT_EQ(std::to_string(p.board.rows + 1) + "x" + std::to_string(p.board.cols + 1), labels[i]);
    }
    EXPECT_FALSE(is_calibration_board_preset(-1));
    EXPECT_FALSE(is_calibration_board_preset(4));
    EXPECT_EQ(calibration_dictionary_highest_id(0), 49);
    EXPECT_EQ(calibration_dictionary_highest_id(7), 999);
    // An index without a dictionary of its own yields 999, the same as the largest result checked
    // here.
    EXPECT_EQ(calibration_dictionary_highest_id(40), 999);
}

TEST(CalibrationBoard, PicturesAndExport) {
    i32 w = 700;
    i32 h = 400;
    // The size is passed in and out: a board with more columns than rows comes back turned, with w
    // and h swapped to match the picture.
    cv::Mat turned = render_board_image(board(4, 7, 0, 0.05f, 0.6f), &w, &h);
    EXPECT_EQ(turned.cols, 400);
    EXPECT_EQ(turned.rows, 700);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 700);
    EXPECT_EQ(turned.type(), CV_8UC3);
    // The call above overwrote both values, so they are set again before the board that needs no
    // turning.
    w = 700;
    h = 400;
    EXPECT_EQ(render_board_image(board(7, 4, 0, 0.05f, 0.6f), &w, &h).cols, 700);
    // An invalid board gives an empty picture. The next case is invalid only through its marker
    // count: 204 needed, 50 in the dictionary.
    EXPECT_TRUE(render_board_image(board(4, 7, 0, 0.05f, 1.0f), &w, &h).empty());
    EXPECT_TRUE(render_board_image(board(23, 16, 0, 0.05f, 0.6f), &w, &h).empty()) << "no OpenCV assertion";

    const cv::Mat marker = render_marker_image(3, 10, 5, 200);
    ASSERT_EQ(marker.cols, 200);
    // One-pixel black frame, then 24 white pixels, then the marker's black border.
    EXPECT_EQ(marker.at<cv::Vec3b>(100, 0)[0], 0);
    EXPECT_EQ(marker.at<cv::Vec3b>(100, 1)[0], 255);
    EXPECT_EQ(marker.at<cv::Vec3b>(100, 24)[0], 255);
    EXPECT_EQ(marker.at<cv::Vec3b>(100, 25)[0], 0);
    // A marker id the dictionary does not hold (its settings changed since it was found).
    const cv::Mat missing = render_marker_image(12, 10, 5, 64);
    ASSERT_EQ(missing.cols, 64);
    // countNonZero takes a single channel, so the three colour channels are laid out as one before
    // counting the values that are not white.
    EXPECT_EQ(cv::countNonZero(missing.reshape(1) != 255), 0) << "blank";

    const test::ScopedTempFolder folder("board_export");
    const std::string path = folder.path("board.png");
    export_board_png(path, board(4, 7, 0, 0.05f, 0.6f));
    i32 pw = 0;
    i32 ph = 0;
    std::vector<u8> rgb;
    std::string error;
    ASSERT_TRUE(read_png_rgb(path, 4096, 4096, &pw, &ph, &rgb, &error)) << error;
    // The file has the 8 to 5 shape of the board's squares, with the longer side across, unlike
    // the turned picture above.
    EXPECT_EQ(pw, 1024);
    EXPECT_EQ(ph, 640);
}

TEST(CalibrationBoard, RefinementWindow) {
    auto row = [](r32 spacing, i32 n) {
        std::vector<cv::Point2f> p;
        for (i32 i = 0; i < n; ++i) {
            p.emplace_back(100.0f + spacing * i, 50.0f);
        }
        return p;
    };
    std::vector<std::vector<cv::Point2f>> markers;
    for (const cv::Point2f& p : row(60, 3)) {
        // All four marker corners sit on one point, so the marker's centre is exactly that point
        // and the markers are 60 pixels apart.
        markers.push_back({p, p, p, p});
    }
    EXPECT_EQ(corner_refinement_window(1920, row(40, 4), markers), 8);
    // Image width and markers are the same as in the call before. Only the corner spacing drops
    // from 40 to 10 pixels, and the window shrinks from 8 to 3 with it, which keeps it from
    // reaching neighbouring corners.
    EXPECT_EQ(corner_refinement_window(1920, row(10, 4), markers), 3);
}

TEST(CalibrationBoard, StraightOnBoardIsFoundWhereTheBoardFrameSaysWithPrintedMarkerSize) {
    // A camera at the origin and the board 0.35 m ahead, facing it.
    CameraParameters camera;
    camera.no = 1;
    const test::SyntheticCameraRenderer renderer(camera, 960, 540);
    for (r32 fill : {0.6f, 0.8f}) {
        const Config::CalibrationBoard b = board(4, 7, 0, 0.05f, fill);
        const test::SyntheticBoardPose pose = test::board_pose_facing_origin(0.35f, 0, 0, Quat{1, 0, 0, 0});
        const std::vector<u8> pixels = renderer.render(b, pose, 1);
        // The matrix wraps the vector's memory without copying it, so `pixels` has to outlive
        // `mat`. The cast is needed because the constructor takes a non-const pointer.
        cv::Mat mat(540, 960, CV_8UC3, const_cast<u8*>(pixels.data()));
        const BoardCorners found = detect_board_corners(mat, b, 0);
        // At a fill of 0.6 all 4 x 7 = 28 corners must be found; with the larger markers 20 are
        // enough.
        ASSERT_GE(found.ids.size(), fill < 0.7f ? 28u : 20u) << fill;
        for (size_t i = 0; i < found.ids.size(); ++i) {
            // Corners may be missing, so each one is looked up by its id and not by its place in
            // the list. The id gives the point on the board, the pose moves it into the rig and
            // the renderer projects it to the pixel where it was drawn.
            const Vec2 expected = renderer.project(test::board_to_rig(pose, board_corner_point(b, found.ids[i])));
            EXPECT_NEAR(found.corners[i].x, expected.x, 0.5f) << found.ids[i];
            EXPECT_NEAR(found.corners[i].y, expected.y, 0.5f) << found.ids[i];
        }
    }
}

} // namespace
} // namespace Kavo
