// Marker boards: the grid options of a monitor, the exact-fit and failure
// rules, the dictionaries, board images the marker detector reads back at
// the corners we compute, and the canvas of one step on real GL.

#include <gtest/gtest.h>

#include <opencv2/aruco.hpp>

#include "gl_test_env.h"
#include "processing/dome_calibration/dome_boards.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::LogLines;

// Checks properties that hold for the whole list of options instead of fixed grids, so the search
// may change its steps as long as the grids fill the monitor and get finer.
TEST(DomeBoards, OptionsOfA1080pMonitorRunFromCoarsestToFiner) {
    const DomeMonitorRect monitor{0, 0, 1920, 1080};
    DomeCalibrationState state = DomeCalibrationState::NotCalibrated;
    std::string message;
    const DomeMonitorBoards boards =
        find_board_options(monitor, state, message, kDomeMaxMarkerFraction, kDomeMinMarkerFraction);
    EXPECT_EQ(state, DomeCalibrationState::NotCalibrated);
    ASSERT_GE(boards.options.size(), 3u);
    i32 nearest = 1 << 30;
    for (size_t i = 0; i < boards.options.size(); ++i) {
        const DomeBoardOption& o = boards.options[i];
        const i32 pitch = o.marker_size + o.gap;
        // The last marker has no gap after it, hence cols - 1 pitches plus one marker. For 11
        // markers of 10 with gap 1 that is 10 * 11 + 10 = 120.
        const i32 spanX = (o.cols - 1) * pitch + o.marker_size;
        const i32 spanY = (o.rows - 1) * pitch + o.marker_size;
        EXPECT_GE(spanX, 1920 - 4) << o.label;
        EXPECT_LE(spanX, 1920);
        EXPECT_GE(spanY, 1080 - 4) << o.label;
        EXPECT_LE(spanY, 1080);
        EXPECT_GT(o.marker_size, 38);
        EXPECT_LT(o.marker_size, 384);
        EXPECT_EQ(o.label, std::to_string(o.cols) + "x" + std::to_string(o.rows) + " markers");
        if (i > 0) {
            EXPECT_GE(o.cols, boards.options[i - 1].cols);
            EXPECT_GE(o.rows, boards.options[i - 1].rows);
            // Each marker needs its own id, and the largest OpenCV dictionaries used here hold
            // 1000 of them.
            EXPECT_LT(o.cols * o.rows, 1000);
            EXPECT_LT(o.marker_size, boards.options[0].marker_size);
        }
        nearest = std::min(nearest, std::abs(o.marker_size - 134));
    }
    EXPECT_EQ(std::abs(boards.options[static_cast<size_t>(boards.selected)].marker_size - 134), nearest);
    for (i32 i = 0; i < boards.selected; ++i) {
        // The comparison is strict, so an earlier option at the same distance as the selected one
        // would fail here.
        EXPECT_GT(std::abs(boards.options[static_cast<size_t>(i)].marker_size - 134), nearest) << "earlier wins ties";
    }
}

TEST(DomeBoards, ExactFitIsTakenAtOnceAndImpossibleLimitsFail) {
    DomeBoardOption option;
    // 120 x 120 from size 10: gap 1 leaves nothing over.
    ASSERT_TRUE(find_next_board_layout({0, 0, 120, 120}, 10, {0, 0}, 0.5f, 0.05f, option, DomeBoardSearch::up));
    // Eleven markers of 10 and ten gaps of 1 make 110 + 10 = 120, an exact fit in both directions,
    // so the size stays at the 10 the search started from.
    EXPECT_EQ(option.marker_size, 10);
    EXPECT_EQ(option.gap, 1);
    EXPECT_EQ(option.cols, 11);
    // 100 x 100: gap 1 leaves 2, gap 5 gives another grid: the best of the first grid.
    ASSERT_TRUE(find_next_board_layout({0, 0, 100, 100}, 10, {0, 0}, 0.5f, 0.05f, option, DomeBoardSearch::up));
    // Nine markers with gap 1 cover 90 + 8 = 98. Gap 5 would fill all 100 with seven markers (70 +
    // 30), but the grid already changes at gap 2, where only eight fit, and the search keeps to
    // the first grid.
    EXPECT_EQ(option.cols, 9);
    EXPECT_EQ(option.gap, 1);

    const DomeMonitorRect monitor{0, 0, 1920, 1080};
    DomeCalibrationState state = DomeCalibrationState::NotCalibrated;
    std::string message;
    // Equal upper and lower fractions leave no marker size to try. The failure is reported through
    // `state` and `message`, and `selected` stays 0 although there is no option to index, so
    // callers must check for an empty list first.
    const DomeMonitorBoards boards = find_board_options(monitor, state, message, 0.2f, 0.2f);
    EXPECT_EQ(state, DomeCalibrationState::Error);
    EXPECT_EQ(message, "Unable to find good values for board/marker size");
    EXPECT_TRUE(boards.options.empty());
    EXPECT_EQ(boards.selected, 0);
    // `option` still holds the nine-column grid from the call above, so the checks that follow
    // prove that a failed search clears it.
    EXPECT_FALSE(find_next_board_layout(monitor, 500, {0, 0}, 0.2f, 0.02f, option, DomeBoardSearch::up));
    EXPECT_EQ(option.cols, 0);
    EXPECT_TRUE(option.label.empty());
}

TEST(DomeBoards, DictionariesAndTheStoredLastValue) {
    using D = Config::DomeCalibrationDictionary;
    // The ids are OpenCV's predefined dictionary numbers: 3, 7, 11 and 15 are the 1000-marker sets
    // of 4x4 to 7x7 bits. Refinement 1 is its subpixel method and 3 its AprilTag method.
    const struct {
        D setting;
        i32 id, refinement;
    } cases[] = {{D::dict4x4, 3, 1}, {D::dict5x5, 7, 1}, {D::dict6x6, 11, 1}, {D::dict7x7, 15, 1},
                 {D::dict_apriltag36h10, 19, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(to_opencv_dictionary(c.setting).predefined, c.id);
        EXPECT_EQ(to_opencv_dictionary(c.setting).cornerRefinement, c.refinement);
    }
    LogLines log;
    // `last` only marks the end of the enum. It falls back to the 4x4 dictionary and logs, so
    // `log` has to exist before this call.
    const DomeDictionary fallback = to_opencv_dictionary(D::last);
    EXPECT_EQ(fallback.predefined, 3);
    EXPECT_TRUE(log.has("Invalid enum value"));
}

TEST(DomeBoards, DetectedCornersOfARenderedBoardAreTheComputedOnes) {
    struct Case {
        const char* name;
        Vec2i monitor;
        i32 cols, rows, size, gap;
    };
    // The first grid fills its monitor exactly: 8 * 100 + 7 * 20 = 940 and 4 * 100 + 3 * 20 = 460.
    const Case cases[] = {
        {"exact", {940, 460}, 8, 4, 100, 20},
        // 636 x 356: 4 pixels over each way; the grid is not stretched over them.
        {"leftover", {640, 360}, 16, 9, 36, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat image = render_board_image(c.monitor, c.cols, c.rows, c.size, c.gap, 3);
        ASSERT_EQ(image.channels(), 3);
        ASSERT_EQ(image.cols, c.monitor.x);
        ASSERT_EQ(image.rows, c.monitor.y);
        // A white margin so the border markers are found.
        cv::Mat padded(c.monitor.y + 100, c.monitor.x + 100, CV_8UC3, cv::Scalar(255, 255, 255));
        image.copyTo(padded(cv::Rect(50, 50, c.monitor.x, c.monitor.y)));
        std::vector<int> ids;
        std::vector<std::vector<cv::Point2f>> corners;
        // Dictionary 3 must be the one the board was drawn with, or the detector would not
        // recognise the markers.
        cv::aruco::detectMarkers(padded, cv::aruco::getPredefinedDictionary(3), corners, ids);
        ASSERT_EQ(ids.size(), static_cast<size_t>(c.cols * c.rows));
        for (size_t i = 0; i < ids.size(); ++i) {
            // The detector returns markers in no promised order, so the expected corners are
            // looked up by id and not by `i`.
            const auto expect = board_marker_corners(ids[i], c.cols, c.rows, c.size, c.gap);
            ASSERT_TRUE(expect.has_value());
            for (size_t j = 0; j < 4; ++j) {
                // Detected corners lie on the pixel edges (half a pixel before
                // the computed ones, pixel centres at whole numbers).
                EXPECT_NEAR(corners[i][j].x - 50.0f, (*expect)[j].x - 0.5f, 1.0f) << ids[i] << " corner " << j;
                EXPECT_NEAR(corners[i][j].y - 50.0f, (*expect)[j].y - 0.5f, 1.0f) << ids[i] << " corner " << j;
            }
        }
    }
    // Markers smaller than the dictionary's bits are still drawn in their place.
    const cv::Mat tiny = render_board_image({40, 20}, 4, 2, 4, 6, 3);
    ASSERT_EQ(tiny.size(), cv::Size(40, 20));
    EXPECT_LT(tiny.at<cv::Vec3b>(0, 0)[0], 128) << "a marker's black border at the top-left";
    // `at` takes the row first, so this is x = 5. The first marker covers x 0 to 3 and the gap x 4
    // to 9.
    EXPECT_GT(tiny.at<cv::Vec3b>(0, 5)[0], 128) << "the gap";
    // An id outside the board has no corners.
    EXPECT_FALSE(board_marker_corners(32, 8, 4, 100, 20).has_value());
    // An 8 x 4 board uses ids 0 to 31, which makes 32 the first one past the end.
    EXPECT_FALSE(board_marker_corners(-1, 8, 4, 100, 20).has_value());
}

TEST(DomeBoards, CanvasShowsOneBoardOnOneMonitor) {
    KAVO_REQUIRE_GL();
    // Monitor A left of the primary one, at negative x.
    const DomeMonitorRect a{-640, 0, 640, 480};
    const DomeMonitorRect b{0, 0, 800, 600};
    // Added to desktop coordinates, this moves the leftmost monitor to x = 0: A covers canvas x 0
    // to 639 and B 640 to 1439.
    const Vec2i origin{640, 0};
    const Vec2i desktop{1440, 600};
    Texture canvas = Texture::create(desktop, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::LinearMipmap,
                                     TextureWrap::ClampToEdge);
    DomeCalibrationState state = DomeCalibrationState::NotCalibrated;
    std::string message;
    const DomeMonitorBoards boards = find_board_options(a, state, message, kDomeMaxMarkerFraction, kDomeMinMarkerFraction);
    ASSERT_FALSE(boards.options.empty());
    draw_board_to_canvas(boards.options[static_cast<size_t>(boards.selected)], a, origin, desktop, canvas, 3);
    std::vector<u8> pixels(static_cast<size_t>(desktop.x * desktop.y * 3));
    canvas.download(Slice<u8>{pixels.data(), static_cast<i32>(pixels.size())});
    i64 whiteA = 0, litB = 0, litBelowA = 0;
    for (i32 row = 0; row < desktop.y; ++row) {
        const i32 y = desktop.y - 1 - row; // texture rows run bottom-up
        for (i32 x = 0; x < desktop.x; ++x) {
            // Reads the red channel only. A row takes 1440 * 3 = 4320 bytes, a multiple of four,
            // so GL's default row alignment adds no padding.
            const u8 v = pixels[static_cast<size_t>((row * desktop.x + x) * 3)];
            // Three regions are counted: A itself, everything from x = 640 on, and the strip below
            // A, which is 480 pixels high on a canvas of 600. The last two must stay black.
            if (x < 640 && y < 480) {
                whiteA += v == 255;
            } else if (x >= 640) {
                litB += v != 0;
            } else {
                litBelowA += v != 0;
            }
        }
    }
    EXPECT_GT(whiteA, 640 * 480 / 20) << "marker borders and bits light up";
    EXPECT_EQ(litB, 0);
    EXPECT_EQ(litBelowA, 0);
}

} // namespace
} // namespace Kavo
