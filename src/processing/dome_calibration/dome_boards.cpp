/*
 * Finds marker grids that fill a monitor almost exactly and draws the chosen one. The search steps
 * through marker sizes and gaps, and repeated searches build a list from coarse to fine grids.
 * Drawing and corner positions share one function, so the picture on the monitor and the
 * coordinates used for solving agree.
 */
#include "processing/dome_calibration/dome_boards.h"

#include <opencv2/aruco.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "utils/checked_cast.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Nearest whole number, halves away from zero.
i32 rnd(r64 v) { return KAVO_CAST(i32, std::round(v)); }

void clear_option(DomeBoardOption& option) { option = DomeBoardOption{}; }

void label_option(DomeBoardOption& option) {
    option.label = std::to_string(option.cols) + "x" + std::to_string(option.rows) + " markers";
}

} // namespace

// Walks the marker size from the start value up or down, trying gaps of 10 to 50 percent at each
// size, and returns the first grid that differs from the previous one and fits. Example: on
// 1920x1080 a marker of 100 with a gap of 40 has pitch 140, and 1820 / 140 + 1 = 14 columns by 980
// / 140 + 1 = 8 rows leave nothing over.
bool find_next_board_layout(const DomeMonitorRect& monitor, i32 startMarkerSize, Vec2i previousGrid,
                            r32 maximumFraction, r32 minimumFraction, DomeBoardOption& option,
                            DomeBoardSearch direction) {
    const i32 w = monitor.width;
    const i32 h = monitor.height;
    const i32 largest = rnd(static_cast<r64>(w) * maximumFraction);
    const i32 smallest = rnd(static_cast<r64>(w) * minimumFraction);
    bool held = false;
    DomeBoardOption best;
    i32 bestLeftover = 0;
    // Both limits are exclusive. The start size itself is tried again, since another gap at the
    // same size can give a different grid.
    for (i32 s = startMarkerSize; largest > s && s > smallest;
         s += direction == DomeBoardSearch::up ? 1 : -1) {
        if (s > w || s > h) {
            continue; // no marker of this size fits the monitor
        }
        for (i32 g = rnd(s * 0.1); g <= rnd(s * 0.5); ++g) {
            const i32 p = s + g;
            if (p <= 0) {
                continue;
            }
            // Pixels left over on the worse of the two axes; 5 or more rejects the combination.
            // The last marker needs no gap after it, hence the subtraction of s.
            const i32 leftover = std::max((h - s) % p, (w - s) % p);
            if (leftover >= 5) {
                continue;
            }
            const i32 cols = (w - s) / p + 1;
            const i32 rows = (h - s) / p + 1;
            if (cols == previousGrid.x && rows == previousGrid.y) {
                continue;
            }
            // A previous grid of 0 columns means there is none. Otherwise a search upwards accepts
            // no grid with more columns or rows than before, and one downwards none with fewer, so
            // repeated calls move in one direction.
            if (previousGrid.x != 0) {
                if (direction == DomeBoardSearch::up && (cols > previousGrid.x || rows > previousGrid.y)) {
                    continue;
                }
                if (direction == DomeBoardSearch::down && (cols < previousGrid.x || rows < previousGrid.y)) {
                    continue;
                }
            }
            const DomeBoardOption candidate{cols, rows, s, g, {}};
            // The first match is held while the scan goes on, and is replaced only by the same
            // grid with a smaller leftover, say 2 pixels after 4. The first different grid ends
            // the search and returns the held one. An exact fit returns at once only when nothing
            // is held yet.
            if (!held) {
                if (leftover == 0) {
                    option = candidate;
                    return true;
                }
                best = candidate;
                bestLeftover = leftover;
                held = true;
            } else if (cols != best.cols || rows != best.rows) {
                option = best;
                return true;
            } else if (leftover < bestLeftover) {
                best = candidate;
                bestLeftover = leftover;
            }
        }
    }
    // The sizes ran out while a match was still held.
    if (held) {
        option = best;
        return true;
    }
    clear_option(option);
    return false;
}

// First climbs to a coarse grid, then walks back down and collects the finer ones. On failure it
// returns no options and sets state and errorMessage; on success it leaves both alone.
DomeMonitorBoards find_board_options(const DomeMonitorRect& monitor, DomeCalibrationState& state,
                                     std::string& errorMessage, r32 maximumFraction, r32 minimumFraction) {
    DomeMonitorBoards boards;
    // Preferred marker size, 7 percent of the width: 134 pixels on a 1920 pixel monitor.
    const i32 target = rnd(static_cast<r64>(monitor.width) * 0.07);
    const i32 minimum = rnd(static_cast<r64>(monitor.width) * minimumFraction);
    DomeBoardOption current;
    // Starts one above the minimum because the search excludes the limit itself.
    if (!find_next_board_layout(monitor, minimum + 1, {0, 0}, maximumFraction, minimumFraction, current,
                                DomeBoardSearch::up)) {
        state = DomeCalibrationState::Error;
        errorMessage = "Unable to find good values for board/marker size";
        return boards;
    }
    DomeBoardOption coarsest = current;
    for (i32 i = 0; i < 50; ++i) {
        coarsest = current;
        DomeBoardOption next;
        if (!find_next_board_layout(monitor, current.marker_size, {current.cols, current.rows}, maximumFraction,
                                    minimumFraction, next, DomeBoardSearch::up)) {
            break;
        }
        current = next;
    }
    boards.options.push_back(coarsest);
    DomeBoardOption from = coarsest;
    for (i32 i = 0; i < 50; ++i) {
        DomeBoardOption next;
        if (!find_next_board_layout(monitor, from.marker_size, {from.cols, from.rows}, maximumFraction,
                                    minimumFraction, next, DomeBoardSearch::down)) {
            break;
        }
        // Grids of 1000 markers or more are left out, yet the walk continues from them, so one
        // such grid does not end the list.
        if (next.cols * next.rows < 1000) {
            boards.options.push_back(next);
        }
        from = next;
    }
    i32 bestDistance = -1;
    for (size_t i = 0; i < boards.options.size(); ++i) {
        const i32 distance = std::abs(boards.options[i].marker_size - target);
        // A strict comparison: at equal distance the earlier, coarser option stays selected.
        if (bestDistance < 0 || distance < bestDistance) {
            bestDistance = distance;
            boards.selected = static_cast<i32>(i);
        }
    }
    for (DomeBoardOption& o : boards.options) {
        label_option(o);
    }
    return boards;
}

DomeDictionary to_opencv_dictionary(Config::DomeCalibrationDictionary setting) {
    switch (setting) {
    case Config::DomeCalibrationDictionary::dict4x4: return {cv::aruco::DICT_4X4_1000, 1};
    case Config::DomeCalibrationDictionary::dict5x5: return {cv::aruco::DICT_5X5_1000, 1};
    case Config::DomeCalibrationDictionary::dict6x6: return {cv::aruco::DICT_6X6_1000, 1};
    case Config::DomeCalibrationDictionary::dict7x7: return {cv::aruco::DICT_7X7_1000, 1};
    case Config::DomeCalibrationDictionary::dict_apriltag36h10: return {cv::aruco::DICT_APRILTAG_36h10, 3};
    default: break;
    }
    KAVO_LOG_ERROR("Invalid enum value %d for the dome calibration dictionary, using 4x4", static_cast<i32>(setting));
    return {cv::aruco::DICT_4X4_1000, 1};
}

cv::Mat render_board_image(Vec2i monitorSize, i32 cols, i32 rows, i32 markerSize, i32 gap, i32 predefinedDictionary) {
    cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::getPredefinedDictionary(predefinedDictionary);
    cv::Mat grey(std::max(monitorSize.y, 0), std::max(monitorSize.x, 0), CV_8UC1, cv::Scalar(255));
    // One board pixel per monitor pixel from the top-left corner, as
    // board_marker_corners places the markers: the solving pairs detected
    // corners with those positions, so the few pixels a grid leaves over stay
    // blank rather than stretching the grid over them.
    const i32 count = std::min(cols * rows, dictionary->bytesList.rows); // ids the dictionary has
    for (i32 id = 0; id < count && markerSize > 0; ++id) {
        const std::optional<std::array<Vec2, 4>> corners = board_marker_corners(id, cols, rows, markerSize, gap);
        const cv::Rect place(static_cast<i32>((*corners)[0].x), static_cast<i32>((*corners)[0].y), markerSize,
                             markerSize);
        // Equal only if the whole marker lies inside the image, so a marker that sticks out is
        // left out and not cut.
        if ((place & cv::Rect(0, 0, grey.cols, grey.rows)) != place) {
            continue; // a grid larger than the monitor shows what fits
        }
        // The library draws no marker smaller than its bits and border: such
        // tiny markers are drawn at that size and scaled down.
        cv::Mat marker;
        // A 4x4 dictionary needs 4 + 2 = 6 pixels, so a marker of 5 is drawn at 6 and then shrunk.
        // Nearest-neighbour scaling keeps it pure black and white.
        cv::aruco::drawMarker(dictionary, id, std::max(markerSize, dictionary->markerSize + 2), marker, 1);
        if (marker.cols != markerSize) {
            cv::resize(marker, marker, cv::Size(markerSize, markerSize), 0, 0, cv::INTER_NEAREST);
        }
        marker.copyTo(grey(place));
    }
    cv::Mat out;
    cv::cvtColor(grey, out, cv::COLOR_GRAY2RGB);
    return out;
}

// Ids run row by row from the top left, and corners go clockwise from the top left with y pointing
// down. With 14 columns, size 100 and gap 40, id 15 is in column 1, row 1 and spans (140, 140) to
// (240, 240).
std::optional<std::array<Vec2, 4>> board_marker_corners(i32 id, i32 cols, i32 rows, i32 markerSize, i32 gap) {
    if (id < 0 || cols <= 0 || rows <= 0 || id >= cols * rows) {
        return std::nullopt;
    }
    const r32 pitch = static_cast<r32>(markerSize + gap);
    const r32 x0 = static_cast<r32>(id % cols) * pitch;
    const r32 y0 = static_cast<r32>(id / cols) * pitch;
    const r32 s = static_cast<r32>(markerSize);
    return std::array<Vec2, 4>{Vec2{x0, y0}, Vec2{x0 + s, y0}, Vec2{x0 + s, y0 + s}, Vec2{x0, y0 + s}};
}

void draw_board_to_canvas(const DomeBoardOption& board, const DomeMonitorRect& monitor, Vec2i origin,
                          Vec2i desktopSize, Texture& canvas, i32 predefinedDictionary) {
    cv::Mat desktop = cv::Mat::zeros(desktopSize.y, desktopSize.x, CV_8UC3);
    cv::Mat image = render_board_image({monitor.width, monitor.height}, board.cols, board.rows, board.marker_size,
                                       board.gap, predefinedDictionary);
    // Inverting turns the blank part of the board black, like the desktop around it.
    cv::bitwise_not(image, image);
    // The origin shifts monitor coordinates into the image: a monitor at x = -1920 with origin
    // 1920 lands at column 0.
    const cv::Rect place(monitor.x + origin.x, monitor.y + origin.y, monitor.width, monitor.height);
    const cv::Rect inside = place & cv::Rect(0, 0, desktopSize.x, desktopSize.y);
    if (inside.area() > 0) {
        // Copies only the visible part: a board placed at x = -100 is read from its column 100 on.
        // Both images must have three 8-bit channels, or copyTo would allocate a new image and
        // leave the desktop unchanged.
        image(cv::Rect(inside.x - place.x, inside.y - place.y, inside.width, inside.height)).copyTo(desktop(inside));
    }
    cv::flip(desktop, desktop, 0);
    // The matrix was allocated in one piece, so its rows follow each other without padding and one
    // slice covers them all.
    canvas.uploadBytes(Slice<const u8>{desktop.data, static_cast<i32>(desktop.total() * desktop.elemSize())});
    canvas.generateMipmaps();
}

} // namespace Kavo
