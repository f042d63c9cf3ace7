#pragma once
// Screen geometry of multi-monitor output: tiling a size into a grid, the
// bounding box of monitor rectangles, and the corners of each monitor's screen
// for flat, horizontally curved and vertically curved monitor walls.
//
// Rectangles are Vec4i (x, y, width, height) in pixels. Screen corners are
// directions from the eye in a frame where the viewer looks along -z, y up.

#include <vector>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

struct RectBounds {
    i32 minX;
    i32 maxX;
    i32 minY;
    i32 maxY;
};

struct ScreenCorners {
    Vec3 lowerLeft;
    Vec3 lowerRight;
    Vec3 upperLeft;
};

// grid = (columns, rows). Tiles of size/grid (truncated; a remainder stays
// uncovered), listed column by column. A tile size outside i32 aborts.
std::vector<Vec4i> tile_rects(Vec2i grid, Vec2i size);

// Bounds of all rectangles; an empty vector gives (INT32_MAX, INT32_MIN,
// INT32_MAX, INT32_MIN).
RectBounds rects_bounds(std::vector<Vec4i> rects);

// A screen at distance cos(fov/2) with horizontal field of view fovDegrees and
// the rectangle's aspect.
ScreenCorners flat_screen_corners(Vec4i rect, r32 fovDegrees);

// Monitors on the inside of a vertical cylinder of radius 1 spanning
// totalDegrees across the bounds' width, the wall centred on y = 0. A positive
// edgeMarginRadians pulls both side edges inward by that angle.
ScreenCorners cylinder_screen_corners_horizontal(Vec4i rect, RectBounds bounds, r32 totalDegrees,
                                                 r32 edgeMarginRadians);

// The same with the cylinder's axis along x, spanning totalDegrees across the
// bounds' height, the wall centred on x = 0.
ScreenCorners cylinder_screen_corners_vertical(Vec4i rect, RectBounds bounds, r32 totalDegrees);

} // namespace Kavo
