#pragma once
// Marker boards of the dome calibration: per monitor the candidate grids of
// square fiducial markers that fill it to within 4 pixels each way (coarsest
// first), the board image of one grid, and the canvas that shows one board
// on one monitor and black everywhere else. A point in board pixels is a
// monitor pixel, since a board fills its monitor.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "config/kavo_settings.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

// Desktop pixels of the window system.
struct DomeMonitorRect {
    i32 x = 0;
    i32 y = 0;
    i32 width = 0;
    i32 height = 0;
};

struct DomeBoardOption {
    i32 cols = 0;
    i32 rows = 0;
    i32 marker_size = 0; // pixels
    i32 gap = 0;         // pixels between neighbouring markers
    std::string label;   // "12x7 markers"
};

struct DomeMonitorBoards {
    std::vector<DomeBoardOption> options; // coarsest first
    i32 selected = 0;
};

// NotCalibrated 0, Calibrating 1, Calibrated 2, Error 3.
enum class DomeCalibrationState : i32 { NotCalibrated = 0, Calibrating = 1, Calibrated = 2, Error = 3 };

enum class DomeBoardSearch : i32 { up = 0, down = 1 };

constexpr r32 kDomeMaxMarkerFraction = 0.2f;
constexpr r32 kDomeMinMarkerFraction = 0.02f;

bool find_next_board_layout(const DomeMonitorRect& monitor, i32 startMarkerSize, Vec2i previousGrid,
                            r32 maximumFraction, r32 minimumFraction, DomeBoardOption& option,
                            DomeBoardSearch direction);
// On failure: state Error, message "Unable to find good values for board/marker size", no options.
DomeMonitorBoards find_board_options(const DomeMonitorRect& monitor, DomeCalibrationState& state,
                                     std::string& errorMessage, r32 maximumFraction, r32 minimumFraction);

// The marker dictionary of the setting and the corner refinement its
// detection uses (1 sub-pixel, 3 AprilTag). A value outside the five logs an
// error and falls back to 4x4.
struct DomeDictionary {
    i32 predefined = 0; // OpenCV's predefined dictionary id
    i32 cornerRefinement = 1;
};
DomeDictionary to_opencv_dictionary(Config::DomeCalibrationDictionary setting);

// Grey board of the monitor's size, as three channels: black markers on white,
// one board pixel per monitor pixel from the top-left (board_marker_corners).
cv::Mat render_board_image(Vec2i monitorSize, i32 cols, i32 rows, i32 markerSize, i32 gap, i32 predefinedDictionary);

// The board corners of marker `id` (top-left, top-right, bottom-right,
// bottom-left, monitor pixels, y down); none for an id outside the board.
std::optional<std::array<Vec2, 4>> board_marker_corners(i32 id, i32 cols, i32 rows, i32 markerSize, i32 gap);

// The step's board, inverted (black ground, white borders), on its monitor
// inside a black desktop-sized image, uploaded upside down (texture rows) to
// the RGB canvas, mipmaps rebuilt. `origin` moves the desktop's bounding box to (0, 0).
void draw_board_to_canvas(const DomeBoardOption& board, const DomeMonitorRect& monitor, Vec2i origin,
                          Vec2i desktopSize, Texture& canvas, i32 predefinedDictionary);

} // namespace Kavo
