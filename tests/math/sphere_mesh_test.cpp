#include "math/sphere_mesh.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/math/vec_expect.h"
#include "math/cylinder_mesh.h"

namespace Kavo {
namespace {

using test::expect_near;
using test::kPi;

TEST(SphereStrip, OneBandRunsFromTheTopPoleToTheBottomPole) {
    const SphereStrip s = sphere_strip(1, 4);
    ASSERT_EQ(s.positions.size(), 12);
    ASSERT_EQ(s.texCoords.size(), 12);
    expect_near(s.positions[0], {0, 1, 0});
    EXPECT_EQ(s.texCoords[0].x, 1.0f);
    EXPECT_EQ(s.texCoords[0].y, 1.0f);
    expect_near(s.positions[11], {0, -1, 0});
    EXPECT_EQ(s.texCoords[11].x, 0.0f);
    EXPECT_NEAR(s.texCoords[11].y, 0.0f, 1e-6f);
}

TEST(SphereStrip, EveryVertexLiesOnTheUnitSphereAndBandsChain) {
    const i32 rings = 6, segments = 10;
    const SphereStrip s = sphere_strip(rings, segments);
    ASSERT_EQ(s.positions.size(), rings * (2 * segments + 4));
    for (const Vec3& p : s.positions) {
        EXPECT_NEAR(length(p), 1.0f, 1e-5f);
    }
    // The joining vertex ending band i and the one starting band i + 1 lie on the same parallel.
    const i32 band = 2 * segments + 4;
    for (i32 i = 0; i + 1 < rings; ++i) {
        EXPECT_NEAR(s.positions[i * band + band - 1].y, s.positions[(i + 1) * band].y, 1e-6f);
    }
    // Texture v follows the polar angle: 1 − θ/π.
    const Vec3 p = s.positions[band + 1];
    EXPECT_NEAR(s.texCoords[band + 1].y, 1.0f - std::acos(p.y) / kPi, 1e-5f);
}

TEST(SphereStrip, DegenerateCounts) {
    EXPECT_EQ(sphere_strip(0, 8).positions.size(), 0);
    EXPECT_EQ(sphere_strip(-3, 8).texCoords.size(), 0);
    EXPECT_EQ(sphere_strip(3, -1).positions.size(), 6); // joining vertices only
    const SphereStrip none = sphere_strip(2, 0);
    for (const Vec3& p : none.positions) {
        EXPECT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
    }
}

TEST(SphereLines, SegmentCountAndFirstSegments) {
    const PodVec<Vec3> lines = sphere_lines(2, 4);
    ASSERT_EQ(lines.size(), 40);
    // A meridian piece from the top pole to the equator at φ = 0, then the
    // (degenerate, at the pole) parallel piece.
    expect_near(lines[0], {0, 1, 0});
    expect_near(lines[1], {1, 0, 0});
    // Second band: its first parallel piece runs along the equator from φ = 0 to φ = π/2.
    const i32 secondBand = 5 * 4;
    expect_near(lines[secondBand + 2], {1, 0, 0});
    expect_near(lines[secondBand + 3], {0, 0, 1});
    EXPECT_EQ(sphere_lines(0, 4).size(), 0);
    EXPECT_EQ(sphere_lines(2, -1).size(), 0);
}

TEST(RingCylinderLines, SingleRingAtZeroWithoutVerticals) {
    const PodVec<Vec3> lines = ring_cylinder_lines(1, 8, 1.0f);
    ASSERT_EQ(lines.size(), 2 * 9);
    for (const Vec3& p : lines) {
        EXPECT_EQ(p.y, 0.0f);
        EXPECT_NEAR(std::hypot(p.x, p.z), 1.0f, 1e-5f);
    }
}

TEST(RingCylinderLines, RingsAreCentredAndSpacedBySegmentLength) {
    const PodVec<Vec3> lines = ring_cylinder_lines(3, 8, 1.0f);
    // Two rings with verticals (4 vertices per step) and the last ring alone (2 per step).
    ASSERT_EQ(lines.size(), 2 * 9 * 4 + 9 * 2);
    const r32 h = 2.0f * kPi / 8.0f;
    EXPECT_NEAR(lines[0].y, -h, 1e-6f);
    EXPECT_NEAR(lines[1].y, 0.0f, 1e-6f);  // vertical segment up to the middle ring
    EXPECT_NEAR(lines[36].y, 0.0f, 1e-6f); // first vertex of the middle ring
    EXPECT_NEAR(lines[72].y, h, 1e-6f);    // last ring
    EXPECT_NEAR(lines[73].y, h, 1e-6f);    // ring segment stays on its ring
    EXPECT_EQ(ring_cylinder_lines(0, 8, 1.0f).size(), 0);
    EXPECT_EQ(ring_cylinder_lines(3, -1, 1.0f).size(), 0);
}

} // namespace
} // namespace Kavo
