/*
 * Checks, draws and measures the printed calibration patterns. A board passes
 * is_valid_calibration_board before OpenCV builds and draws it, because OpenCV answers bad sizes
 * with exceptions; board_corner_point turns the corner ids of the same board into metric points.
 * Single markers come from a generated dictionary instead of a predefined one. After detection,
 * refine_corners moves the found corners to sub-pixel positions with a window chosen from how
 * closely the pattern is packed in the picture. The functions keep no state between calls.
 */
#include "processing/calibration/calibration_board.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "utils/checked_cast.h"
#include "processing/calibration/calibration_png.h"
#include "utils/log.h"

namespace Kavo {
namespace {

Config::CalibrationBoard board_of(i32 rows, i32 cols, i32 dictionary, r32 square, r32 fill) {
    Config::CalibrationBoard b;
    b.rows = rows;
    b.cols = cols;
    b.dictionary = dictionary;
    b.square_length = square;
    b.marker_fill_ratio = fill;
    return b;
}

// The labels count squares, the boards count inner corners, so "24x17" is stored as 23 and 16.
const CalibrationBoardPreset kPresets[kCalibrationBoardPresetCount] = {
    {"24x17", board_of(23, 16, 3, 0.046f, 0.6f)},
    {"12x8", board_of(11, 7, 3, 0.097f, 0.6f)},
    {"5x8", board_of(4, 7, 0, 0.05f, 0.6f)},
    {"6x8", board_of(5, 7, 0, 0.09f, 0.6f)},
};

// Compares all pairs and caps the result at limit, which is also the answer for fewer than two
// points.
r64 smallest_distance(const std::vector<cv::Point2f>& points, r64 limit) {
    r64 best = limit;
    for (size_t i = 0; i < points.size(); ++i) {
        for (size_t j = i + 1; j < points.size(); ++j) {
            const r64 dx = static_cast<r64>(points[i].x) - points[j].x;
            const r64 dy = static_cast<r64>(points[i].y) - points[j].y;
            best = std::min(best, std::sqrt(dx * dx + dy * dy));
        }
    }
    return best;
}

} // namespace

bool is_calibration_board_preset(i32 index) {
    return index >= 0 && index < kCalibrationBoardPresetCount;
}

const CalibrationBoardPreset& calibration_board_preset(i32 index) {
    return kPresets[std::clamp(index, 0, kCalibrationBoardPresetCount - 1)];
}

// OpenCV numbers its predefined dictionaries in groups of four, by marker size and then by count
// (50, 100, 250, 1000), so the remainder picks the count: dictionary 6 gives 6 % 4 = 2 and highest
// id 249.
i32 calibration_dictionary_highest_id(i32 dictionary) {
    static const i32 highest[4] = {49, 99, 249, 999};
    return highest[std::clamp(dictionary, 0, 15) % 4];
}

bool is_valid_calibration_board(const Config::CalibrationBoard& b) {
    // The unsigned cast turns a negative index into a huge one, so one comparison refuses both
    // ends of the range.
    if (static_cast<u32>(b.dictionary) > 15u) {
        KAVO_LOG_ERROR("Invalid calibration board dictionary: %d", b.dictionary);
        return false;
    }
    if (b.rows < 1 || b.cols < 1) {
        KAVO_LOG_ERROR("Invalid calibration board dimensions: rows=%d cols=%d", b.rows, b.cols);
        return false;
    }
    // Not-a-number sizes are refused too: nothing can be drawn or measured with them.
    if (!(b.square_length > 0.0f) || !std::isfinite(b.square_length)) {
        KAVO_LOG_ERROR("Invalid calibration board square_length: %f", static_cast<r64>(b.square_length));
        return false;
    }
    // The comparisons are negated so that not-a-number, which compares false, is refused as well.
    if (!(b.marker_fill_ratio > 0.0f) || !(b.marker_fill_ratio < 1.0f)) {
        KAVO_LOG_ERROR("Invalid calibration board marker_fill_ratio: %f", static_cast<r64>(b.marker_fill_ratio));
        return false;
    }
    // Every other square carries a marker of its own id: the dictionary must
    // hold that many (OpenCV asserts otherwise).
    const i64 markers = (i64{b.rows} + 1) * (i64{b.cols} + 1) / 2;
    const i64 capacity = i64{calibration_dictionary_highest_id(b.dictionary)} + 1;
    if (markers > capacity) {
        KAVO_LOG_ERROR("Invalid calibration board: %dx%d squares need %lld markers, dictionary %d holds %lld",
                       b.rows + 1, b.cols + 1, static_cast<long long>(markers), b.dictionary,
                       static_cast<long long>(capacity));
        return false;
    }
    return true;
}

// Ids run along the `rows` direction first. With 4 by 7 corners of 0.05 m, corner 0 lies at (0.15,
// -0.075) and corner 27 (i = 3, j = 6) at (-0.15, 0.075): x falls and y rises with the id, evenly
// around the centre.
Vec3 board_corner_point(const Config::CalibrationBoard& b, i32 corner) {
    const i32 rows = std::max(b.rows, 1);
    const i32 i = corner % rows;
    const i32 j = corner / rows;
    const r32 l = b.square_length;
    return Vec3{static_cast<r32>(b.cols - 1) * 0.5f * l - static_cast<r32>(j) * l,
                static_cast<r32>(i) * l + static_cast<r32>(rows - 1) * -0.5f * l, 0.0f};
}

// Expects a board that passed is_valid_calibration_board; OpenCV throws on sizes or marker counts
// it cannot build.
cv::Ptr<cv::aruco::CharucoBoard> make_charuco_board(const Config::CalibrationBoard& b) {
    return cv::aruco::CharucoBoard::create(b.rows + 1, b.cols + 1, b.square_length,
                                           b.square_length * b.marker_fill_ratio,
                                           cv::aruco::getPredefinedDictionary(b.dictionary));
}

cv::Mat render_board_image(const Config::CalibrationBoard& board, i32* width, i32* height) {
    if (!is_valid_calibration_board(board) || *width < 1 || *height < 1) {
        return cv::Mat();
    }
    // The board comes from settings and files: whatever OpenCV still refuses
    // is an empty picture, never an exception out of the render thread.
    try {
        cv::Mat grey;
        make_charuco_board(board)->draw(cv::Size(*width, *height), grey, 0, 1);
        // Transposing and then flipping top to bottom is a quarter turn counter-clockwise. A 4 by
        // 7 board exported at 640 x 1024 becomes 1024 x 640, and the caller's sizes are swapped to
        // match.
        if (board.cols > board.rows) {
            cv::Mat turned;
            cv::transpose(grey, turned);
            cv::flip(turned, grey, 0);
            std::swap(*width, *height);
        }
        cv::Mat out;
        cv::cvtColor(grey, out, cv::COLOR_GRAY2BGR);
        return out;
    } catch (const cv::Exception& e) {
        KAVO_LOG_ERROR("Calibration board %dx%d (dictionary %d) could not be drawn: %s", board.rows,
                       board.cols, board.dictionary, e.what());
        return cv::Mat();
    }
}

void export_board_png(const std::string& path, const Config::CalibrationBoard& board) {
    i32 width = (board.rows + 1) * 128;
    i32 height = (board.cols + 1) * 128;
    const cv::Mat image = render_board_image(board, &width, &height);
    if (image.empty()) {
        KAVO_LOG_ERROR("Failed to create board image for export");
        return;
    }
    // Sizes and row stride come from the matrix, which may have been turned. The three channels
    // are equal, so OpenCV's blue-first order makes no difference here.
    write_png_rgb(path, image.cols, image.rows, image.data, static_cast<i32>(image.step));
}

// The fixed seed makes the same size and bits yield the same markers again, so a printed marker
// still matches a dictionary generated later.
cv::Ptr<cv::aruco::Dictionary> make_marker_dictionary(i32 dictionarySize, i32 bits) {
    return cv::aruco::Dictionary::create(std::max(dictionarySize, 1), std::clamp(bits, 3, 8), 0);
}

cv::Mat render_marker_image(i32 id, i32 dictionarySize, i32 bits, i32 size) {
    if (id < 0 || id >= std::max(dictionarySize, 1)) {
        // A marker of another dictionary (the settings changed since it was
        // found): a blank picture rather than OpenCV's failed assertion.
        return cv::Mat(size, size, CV_8UC3, cv::Scalar(255, 255, 255));
    }
    // The margin shrinks by one pixel to make room for the frame, so the sum stays at size: for
    // 256, b is 32, the marker 192, with the white margin 254 and with the black frame 256.
    const i32 b = size / 8;
    cv::Mat marker;
    make_marker_dictionary(dictionarySize, bits)->drawMarker(id, size - 2 * b, marker, 1);
    cv::Mat white;
    cv::copyMakeBorder(marker, white, b - 1, b - 1, b - 1, b - 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::Mat framed;
    cv::copyMakeBorder(white, framed, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat out;
    cv::cvtColor(framed, out, cv::COLOR_GRAY2BGR);
    return out;
}

// The window has to stay clear of neighbouring corners, so the tighter of two estimates wins. In a
// 1920 pixel wide image the distances are capped at 192; corners 40 pixels apart give 8, marker
// first corners 60 apart give 15, and the result is 8. The floor of 3 holds for tiny boards.
i32 corner_refinement_window(i32 imageWidth, const std::vector<cv::Point2f>& corners,
                             const std::vector<std::vector<cv::Point2f>>& markerCorners) {
    const r64 limit = static_cast<r64>(imageWidth / 10);
    const i32 first = std::max(KAVO_CAST(i32, smallest_distance(corners, limit) / 5.0), 3);
    std::vector<cv::Point2f> markerFirsts;
    for (const auto& m : markerCorners) {
        if (!m.empty()) {
            markerFirsts.push_back(m.front());
        }
    }
    const i32 second = std::max(KAVO_CAST(i32, smallest_distance(markerFirsts, limit) * 0.25), 3);
    return std::min(first, second);
}

void refine_corners(const cv::Mat& image, std::vector<cv::Point2f>* corners,
                    const std::vector<std::vector<cv::Point2f>>& markerCorners) {
    if (corners->empty()) {
        return;
    }
    const i32 w = corner_refinement_window(image.cols, *corners, markerCorners);
    cv::Mat grey;
    // An image of another type is used as it is and has to be single-channel already, as
    // cornerSubPix demands.
    if (image.type() == CV_8UC3) {
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = image.clone();
    }
    // The search covers 2 * w + 1 pixels a side and stops after 100 rounds or once a corner moves
    // less than 0.1 pixel.
    cv::cornerSubPix(grey, *corners, cv::Size(w, w), cv::Size(0, 0),
                     cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 0.1));
}

} // namespace Kavo
