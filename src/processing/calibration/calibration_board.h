#pragma once
// The printed ChArUco board of every board calibration and the two pattern
// images (board, single marker), the board presets, and the sub-pixel
// refinement of detected board corners.
//
// A board's `rows` and `cols` count inner corners: `rows` + 1 squares along
// the x axis of the ChArUco board, `cols` + 1 along y. Board frame of a
// detected corner: origin at the centre of the corner grid, z = 0 in the
// board plane (board_corner_point). Images are 8-bit three-channel matrices
// with the grey values copied into every channel.

#include <string>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/core.hpp>

#include "config/kavo_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

struct CalibrationBoardPreset {
    const char* label;
    Config::CalibrationBoard board;
};
inline constexpr i32 kCalibrationBoardPresetCount = 4;
bool is_calibration_board_preset(i32 index);
// "24x17", "12x8", "5x8", "6x8"; callers check the index first (it is clamped).
const CalibrationBoardPreset& calibration_board_preset(i32 index);

// Highest marker id of a predefined dictionary (clamped to 0..15).
i32 calibration_dictionary_highest_id(i32 dictionary);

// True when the board can be drawn and detected; logs why not.
bool is_valid_calibration_board(const Config::CalibrationBoard& board);

// Board point of ChArUco corner id `corner` (z = 0).
Vec3 board_corner_point(const Config::CalibrationBoard& board, i32 corner);

// The ChArUco board with `rows` + 1 by `cols` + 1 squares and markers of
// `marker_fill_ratio` of a square, as printed and as detected.
cv::Ptr<cv::aruco::CharucoBoard> make_charuco_board(const Config::CalibrationBoard& board);

// The board image at *width x *height pixels; turned by 90 degrees (and the
// sizes swapped) when cols > rows, so it is never taller than wide. Empty for
// an invalid board.
cv::Mat render_board_image(const Config::CalibrationBoard& board, i32* width, i32* height);

// Writes the board at 128 pixels per square as PNG; logs failures.
void export_board_png(const std::string& path, const Config::CalibrationBoard& board);

// The generated marker dictionary of (size, bits), seed 0.
cv::Ptr<cv::aruco::Dictionary> make_marker_dictionary(i32 dictionarySize, i32 bits);

// A size x size image: the marker, a white margin and a one-pixel black frame;
// all white for an id outside the dictionary.
cv::Mat render_marker_image(i32 id, i32 dictionarySize, i32 bits, i32 size);

// Refines board corners in place with a search window sized from the
// smallest corner and marker spacing (at least 3 pixels).
void refine_corners(const cv::Mat& image, std::vector<cv::Point2f>* corners,
                    const std::vector<std::vector<cv::Point2f>>& markerCorners);
// The window half-size refine_corners uses.
i32 corner_refinement_window(i32 imageWidth, const std::vector<cv::Point2f>& corners,
                             const std::vector<std::vector<cv::Point2f>>& markerCorners);

} // namespace Kavo
