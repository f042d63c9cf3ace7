/*
 * Lays out monitor rectangles and converts them to screen corners. The curved variants take the
 * bounds of the whole wall, normally from rects_bounds, and place one rectangle at a time within
 * it; the flat variant uses just the rectangle's aspect. Pixel y grows downward while corner y
 * grows upward, so signs flip on the way.
 */
#include "math/projection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/rotation.h"
#include "utils/checked_cast.h"

namespace Kavo {

static r32 radians(r32 degrees) {
    return degrees * kPi / 180.0f;
}

std::vector<Vec4i> tile_rects(Vec2i grid, Vec2i size) {
    // The quotient is truncated: 1000 pixels over 3 columns give tiles of 333 and leave 1 pixel
    // over.
    const i32 tileWidth =
        checked_cast_r32_to_i32(static_cast<r32>(size.x) / static_cast<r32>(grid.x), __FILE__, __LINE__);
    const i32 tileHeight =
        checked_cast_r32_to_i32(static_cast<r32>(size.y) / static_cast<r32>(grid.y), __FILE__, __LINE__);
    std::vector<Vec4i> rects;
    // A negative count cast to size_t would ask for a huge reservation.
    if (grid.x > 0 && grid.y > 0) {
        rects.reserve(static_cast<std::size_t>(grid.x) * static_cast<std::size_t>(grid.y));
    }
    for (i32 i = 0; i < grid.x; ++i) {
        for (i32 j = 0; j < grid.y; ++j) {
            rects.push_back({i * tileWidth, j * tileHeight, tileWidth, tileHeight});
        }
    }
    return rects;
}

RectBounds rects_bounds(std::vector<Vec4i> rects) {
    // Inverted extremes, so the first rectangle replaces all four values.
    RectBounds b{std::numeric_limits<i32>::max(), std::numeric_limits<i32>::min(),
                 std::numeric_limits<i32>::max(), std::numeric_limits<i32>::min()};
    for (const Vec4i& r : rects) {
        b.minX = std::min(b.minX, r.x);
        b.maxX = std::max(b.maxX, r.x + r.z);
        b.minY = std::min(b.minY, r.y);
        b.maxY = std::max(b.maxY, r.y + r.w);
    }
    return b;
}

ScreenCorners flat_screen_corners(Vec4i rect, r32 fovDegrees) {
    const r32 half = radians(fovDegrees) / 2.0f;
    const r32 s = std::sin(half);
    const r32 c = std::cos(half);
    // Half the width is s, and the aspect scales it to half the height: 90 degrees at 1920 x 1080
    // gives s = c = 0.7071 and v = 0.3977.
    const r32 v = s * static_cast<r32>(rect.w) / static_cast<r32>(rect.z);
    return {{-s, -v, -c}, {s, -v, -c}, {-s, v, -c}};
}

// Rotation about y by angle applied to (0, y, -1).
static Vec3 rotate_about_y(r32 angle, r32 y) {
    // R_y(α)·(x, y, z) = (x cos α + z sin α, y, −x sin α + z cos α)
    return {-std::sin(angle), y, -std::cos(angle)};
}

// Rotation about x by angle applied to (x, 0, -1).
static Vec3 rotate_about_x(r32 angle, r32 x) {
    // R_x(α)·(x, y, z) = (x, y cos α − z sin α, y sin α + z cos α)
    return {x, std::sin(angle), -std::cos(angle)};
}

// Angles fall from left to right, with +total/2 at the wall's left edge and 0 straight ahead. The
// bounds and the rectangle both need a non-zero width.
ScreenCorners cylinder_screen_corners_horizontal(Vec4i rect, RectBounds bounds, r32 totalDegrees,
                                                 r32 edgeMarginRadians) {
    const r32 total = radians(totalDegrees);
    const r32 span = static_cast<r32>(bounds.maxX - bounds.minX);
    const r32 a0 = total / 2.0f - static_cast<r32>(rect.x - bounds.minX) * total / span;
    const r32 a1 = a0 - static_cast<r32>(rect.z) * total / span;
    const r32 dc = std::cos(a0) - std::cos(a1);
    const r32 ds = std::sin(a0) - std::sin(a1);
    // Chord length per pixel: the screen is a flat panel between two points on the cylinder, and
    // using the same factor vertically keeps pixels square. For the first of three 1920-wide
    // monitors over 180 degrees, a0 = 90 and a1 = 30 degrees, the chord is 1 and k = 1/1920, so
    // 1080 rows span 0.5625.
    const r32 k = std::sqrt(dc * dc + ds * ds) / static_cast<r32>(rect.z);
    const r32 top =
        static_cast<r32>(bounds.maxY - bounds.minY) * k / 2.0f - static_cast<r32>(rect.y - bounds.minY) * k;
    const r32 bottom = top - static_cast<r32>(rect.w) * k;
    // The margin is applied after k is known, so it narrows the screen without altering its
    // height.
    return {rotate_about_y(a0 - edgeMarginRadians, bottom), rotate_about_y(a1 + edgeMarginRadians, bottom),
            rotate_about_y(a0 - edgeMarginRadians, top)};
}

ScreenCorners cylinder_screen_corners_vertical(Vec4i rect, RectBounds bounds, r32 totalDegrees) {
    const r32 total = radians(totalDegrees);
    const r32 span = static_cast<r32>(bounds.maxY - bounds.minY);
    // Here a0 is the upper edge and a1 the lower one, because a positive angle points up and
    // rect.y counts from the top. The lower corners therefore take a1.
    const r32 a0 = total / 2.0f - static_cast<r32>(rect.y - bounds.minY) * total / span;
    const r32 a1 = a0 - static_cast<r32>(rect.w) * total / span;
    const r32 dc = std::cos(a0) - std::cos(a1);
    const r32 ds = std::sin(a0) - std::sin(a1);
    const r32 k = std::sqrt(dc * dc + ds * ds) / static_cast<r32>(rect.w);
    const r32 left =
        static_cast<r32>(rect.x - bounds.minX) * k - static_cast<r32>(bounds.maxX - bounds.minX) * k / 2.0f;
    const r32 right = left + static_cast<r32>(rect.z) * k;
    return {rotate_about_x(a1, left), rotate_about_x(a1, right), rotate_about_x(a0, left)};
}

} // namespace Kavo
