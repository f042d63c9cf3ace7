/*
 * Pins down how monitor rectangles on a desktop become the corners of screens in 3D. Rectangles
 * hold x, y, width and height in pixels with y growing downwards, while corners have y up and lie
 * ahead along −z. The cylinder cases show the order a caller needs: rects_bounds first gathers the
 * extent of the whole layout, then each monitor is passed together with that extent, so that the
 * field of view is shared out over the full row or stack.
 */
#include "tests/math/vec_expect.h"
#include "math/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Kavo {
namespace {

using test::expect_near;
using test::kPi;

// The grid is columns, then rows: 1920 / 2 = 960 wide and 1080 / 3 = 360 high. The order counts
// too, since the vectors are compared element by element.
TEST(TileRects, SplitsColumnByColumn) {
    const std::vector<Vec4i> tiles = tile_rects({2, 3}, {1920, 1080});
    const std::vector<Vec4i> expected = {{0, 0, 960, 360},   {0, 360, 960, 360},   {0, 720, 960, 360},
                                         {960, 0, 960, 360}, {960, 360, 960, 360}, {960, 720, 960, 360}};
    EXPECT_EQ(tiles, expected);
}

// 100 / 3 is cut to 33, so the tiles end at 99 and the last pixel column belongs to no tile.
TEST(TileRects, RemainderStaysUncovered) {
    const std::vector<Vec4i> tiles = tile_rects({3, 1}, {100, 10});
    const std::vector<Vec4i> expected = {{0, 0, 33, 10}, {33, 0, 33, 10}, {66, 0, 33, 10}};
    EXPECT_EQ(tiles, expected);
}

TEST(TileRectsDeathTest, ZeroColumnsAbortsInsteadOfProducingGarbageSizes) {
    EXPECT_DEATH(tile_rects({0, 1}, {1920, 1080}), "Unable to cast inf to i32");
}

TEST(RectsBounds, CoversEveryRectangle) {
    const RectBounds b = rects_bounds({{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}, {-100, 500, 50, 50}});
    EXPECT_EQ(b.minX, -100);
    EXPECT_EQ(b.maxX, 3200);
    EXPECT_EQ(b.minY, -200);
    EXPECT_EQ(b.maxY, 1080);
}

// With no rectangle the minimum exceeds the maximum. A caller must test for that before computing
// maxX − minX, which would overflow i32.
TEST(RectsBounds, EmptyGivesInvertedExtremes) {
    const RectBounds b = rects_bounds({});
    EXPECT_EQ(b.minX, std::numeric_limits<i32>::max());
    EXPECT_EQ(b.maxX, std::numeric_limits<i32>::min());
    EXPECT_EQ(b.minY, std::numeric_limits<i32>::max());
    EXPECT_EQ(b.maxY, std::numeric_limits<i32>::min());
}

TEST(FlatScreenCorners, HorizontalFieldOfViewAndAspectOfTheRectangle) {
    const ScreenCorners c = flat_screen_corners({0, 0, 1920, 1080}, 90.0f);
    // Half of 90° gives s = co ≈ 0.707, and v scales s by 1080 / 1920 to about 0.398.
    const r32 s = std::sin(kPi / 4), co = std::cos(kPi / 4);
    const r32 v = s * 1080.0f / 1920.0f;
    expect_near(c.lowerLeft, {-s, -v, -co});
    expect_near(c.lowerRight, {s, -v, -co});
    expect_near(c.upperLeft, {-s, v, -co});
    // The horizontal angle between the side edges is the field of view.
    const r32 angle = std::acos(dot(normalize(c.lowerLeft - Vec3{0, c.lowerLeft.y, 0}),
                                    normalize(c.lowerRight - Vec3{0, c.lowerRight.y, 0})));
    EXPECT_NEAR(angle, kPi / 2, 1e-5f);
}

TEST(CylinderScreenCornersHorizontal, SingleMonitorSpansTheWholeAngleCentredVertically) {
    const Vec4i monitor{0, 0, 1000, 500};
    const RectBounds bounds = rects_bounds({monitor});
    const ScreenCorners c = cylinder_screen_corners_horizontal(monitor, bounds, 90.0f, 0.0f);
    const r32 half = kPi / 4;
    // Side edges at ±45° around the −z axis on the unit cylinder.
    EXPECT_NEAR(std::atan2(-c.lowerLeft.x, -c.lowerLeft.z), half, 1e-5f);
    EXPECT_NEAR(std::atan2(-c.lowerRight.x, -c.lowerRight.z), -half, 1e-5f);
    EXPECT_NEAR(std::hypot(c.lowerLeft.x, c.lowerLeft.z), 1.0f, 1e-5f);
    // Centred: top = −bottom, and the height keeps the aspect over the chord.
    EXPECT_NEAR(c.upperLeft.y, -c.lowerLeft.y, 1e-5f);
    // The chord across 90° of the unit circle is about 1.414, so a 1000 x 500 monitor becomes
    // about 0.707 high.
    const r32 chord = 2.0f * std::sin(half);
    EXPECT_NEAR(c.upperLeft.y - c.lowerLeft.y, chord * 0.5f, 1e-5f);
}

TEST(CylinderScreenCornersHorizontal, NeighbouringMonitorsShareAnEdgeAndMarginPullsEdgesIn) {
    const Vec4i left{0, 0, 1000, 500};
    const Vec4i right{1000, 0, 1000, 500};
    const RectBounds bounds = rects_bounds({left, right});
    const ScreenCorners l = cylinder_screen_corners_horizontal(left, bounds, 120.0f, 0.0f);
    const ScreenCorners r = cylinder_screen_corners_horizontal(right, bounds, 120.0f, 0.0f);
    expect_near(l.lowerRight, r.lowerLeft);
    expect_near(l.lowerRight, {0, l.lowerRight.y, -1}); // shared edge straight ahead

    const r32 margin = 0.05f;
    const ScreenCorners m = cylinder_screen_corners_horizontal(left, bounds, 120.0f, margin);
    // The left monitor spans 60° down to 0° of the 120°. The margin is an angle in radians taken
    // off at both side edges, while the height stays as it was without it.
    EXPECT_NEAR(std::atan2(-m.lowerLeft.x, -m.lowerLeft.z), kPi / 3 - margin, 1e-5f);
    EXPECT_NEAR(std::atan2(-m.lowerRight.x, -m.lowerRight.z), margin, 1e-5f);
    EXPECT_FLOAT_EQ(m.upperLeft.y, l.upperLeft.y);
}

TEST(CylinderScreenCornersVertical, StackedMonitorsShareAnEdgeAndAreCentredHorizontally) {
    const Vec4i top{0, 0, 800, 600};
    const Vec4i bottom{0, 600, 800, 600};
    const RectBounds bounds = rects_bounds({top, bottom});
    const ScreenCorners t = cylinder_screen_corners_vertical(top, bounds, 90.0f);
    const ScreenCorners b = cylinder_screen_corners_vertical(bottom, bounds, 90.0f);
    // The top monitor's lower edge is where the bottom monitor's upper edge is: straight ahead.
    expect_near(t.lowerLeft, b.upperLeft);
    EXPECT_NEAR(t.lowerLeft.y, 0.0f, 1e-6f);
    EXPECT_NEAR(t.upperLeft.y, std::sin(kPi / 4), 1e-5f);
    EXPECT_NEAR(b.lowerLeft.y, -std::sin(kPi / 4), 1e-5f);
    EXPECT_NEAR(t.lowerLeft.x, -t.lowerRight.x, 1e-5f);
    // Width over chord keeps the monitor's aspect.
    const r32 chord = 2.0f * std::sin(kPi / 8);
    // Each monitor takes 45° of the 90°, a chord of about 0.765, which makes the width about 1.02.
    EXPECT_NEAR(t.lowerRight.x - t.lowerLeft.x, chord * 800.0f / 600.0f, 1e-5f);
}

} // namespace
} // namespace Kavo
