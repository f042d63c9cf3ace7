/*
 * Checks the closest approach of two rays, the intersection of a ray with a triangle, and the
 * transformation of triangles by a matrix. Ray parameters are measured in multiples of the
 * direction vector, which need not have unit length. ray_closest_points reports through its return
 * value and through pointers, of which the midpoint is required and the others may be null.
 * ray_triangle_intersection returns a kind together with an offset from the ray's origin, and its
 * table of cases runs against one fixed triangle.
 */
#include "math/ray.h"

#include <gtest/gtest.h>

#include "math/triangle.h"
#include "tests/math/vec_expect.h"

namespace Kavo {
namespace {

using test::expect_near;

TEST(RayClosestPoints, CrossingRaysMeetAtTheirIntersectionInFrontOfBoth) {
    const Ray a{{-1, 0, 0}, {1, 0, 0}};
    const Ray b{{0, -2, 0}, {0, 1, 0}};
    Vec3 mid, p1, p2;
    // Starting at −1 makes a parameter that is never written fail the checks below.
    r32 s = -1, t = -1;
    EXPECT_TRUE(ray_closest_points(a, b, &mid, &p1, &p2, &s, &t));
    expect_near(mid, {0, 0, 0});
    expect_near(p1, {0, 0, 0});
    expect_near(p2, {0, 0, 0});
    EXPECT_NEAR(s, 1.0f, 1e-6f);
    EXPECT_NEAR(t, 2.0f, 1e-6f);
}

// The nearest points are (0,0,0) on a and (0,0,2) on b, so the midpoint lies at z = 1 on neither
// ray.
TEST(RayClosestPoints, SkewRaysGiveTheMidpointOfTheCommonPerpendicular) {
    const Ray a{{-1, 0, 0}, {1, 0, 0}};
    const Ray b{{0, -1, 2}, {0, 1, 0}};
    Vec3 mid;
    EXPECT_TRUE(ray_closest_points(a, b, &mid, nullptr, nullptr, nullptr, nullptr));
    expect_near(mid, {0, 0, 1});
}

// The false result comes with a usable answer: s is negative, yet the midpoint replaces the 9s put
// there beforehand. Callers that want only points in front must look at the return value.
TEST(RayClosestPoints, RaysMeetingBehindOneOriginReturnFalseButStillGiveTheMidpoint) {
    const Ray a{{1, 0, 0}, {1, 0, 0}}; // the crossing point (0,0,0) lies behind a
    const Ray b{{0, -2, 0}, {0, 1, 0}};
    Vec3 mid{9, 9, 9};
    r32 s = 0;
    EXPECT_FALSE(ray_closest_points(a, b, &mid, nullptr, nullptr, &s, nullptr));
    EXPECT_LT(s, 0.0f);
    expect_near(mid, {0, 0, 0});
}

// Parallel lines have no unique closest pair, so s is fixed at 0 and t follows from it: p2.x = 3 +
// 2 · (−1.5) = 0. The return value is left unchecked here.
TEST(RayClosestPoints, ParallelRaysTakeSZero) {
    const Ray a{{0, 0, 0}, {1, 0, 0}};
    const Ray b{{3, 1, 0}, {2, 0, 0}};
    Vec3 mid, p1, p2;
    r32 s = -1, t = -1;
    ray_closest_points(a, b, &mid, &p1, &p2, &s, &t);
    EXPECT_EQ(s, 0.0f);
    expect_near(p1, {0, 0, 0});
    // t puts the point of b closest to a's origin: e / c with c = 4, e = d2·(p1 − p2) = −6.
    EXPECT_NEAR(t, -1.5f, 1e-6f);
    expect_near(p2, {0, 1, 0});
    expect_near(mid, {0, 0.5f, 0});
}

TEST(RayClosestPointsDeathTest, NullMidpointAborts) {
    const Ray a{{0, 0, 0}, {1, 0, 0}};
    EXPECT_DEATH(ray_closest_points(a, a, nullptr, nullptr, nullptr, nullptr, nullptr), "Assertion failed");
}

// One row of the table; offset is the expected vector from the ray's origin to the hit, and zero
// for a ray that misses.
struct TriangleCase {
    const char* name;
    Ray ray;
    RayHitKind kind;
    Vec3 offset;
};

// Triangle in the plane z = 0 with corners (0,0), (1,0), (0,1).
const Vec3 kA{0, 0, 0};
const Vec3 kB{1, 0, 0};
const Vec3 kC{0, 1, 0};

class RayTriangleIntersection : public ::testing::TestWithParam<TriangleCase> {};

TEST_P(RayTriangleIntersection, ClassifiesTheRay) {
    const TriangleCase& c = GetParam();
    const RayHit hit = ray_triangle_intersection(c.ray, kA, kB, kC);
    EXPECT_EQ(hit.kind, c.kind);
    // The origin is handed back for misses as well, so origin + offset is a hit point only when
    // kind is hit.
    expect_near(hit.origin, c.ray.origin);
    expect_near(hit.offset, c.offset);
}

// Both faces count, and so do edges and corners. A ray lying in the plane is none, not degenerate.
// The offset does not depend on the direction's length: from z = 4 with direction −2 it is −4. The
// names become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RayTriangleIntersection,
    ::testing::Values(
        TriangleCase{"inside_from_front", {{0.25f, 0.25f, 5}, {0, 0, -1}}, RayHitKind::hit, {0, 0, -5}},
        TriangleCase{"inside_from_back", {{0.25f, 0.25f, -2}, {0, 0, 1}}, RayHitKind::hit, {0, 0, 2}},
        TriangleCase{"unnormalised_direction", {{0.25f, 0.25f, 4}, {0, 0, -2}}, RayHitKind::hit, {0, 0, -4}},
        TriangleCase{"on_edge_ab", {{0.5f, 0, 1}, {0, 0, -1}}, RayHitKind::hit, {0, 0, -1}},
        TriangleCase{"on_hypotenuse", {{0.5f, 0.5f, 1}, {0, 0, -1}}, RayHitKind::hit, {0, 0, -1}},
        TriangleCase{"on_corner", {{0, 0, 1}, {0, 0, -1}}, RayHitKind::hit, {0, 0, -1}},
        TriangleCase{"outside_beyond_hypotenuse", {{0.6f, 0.6f, 1}, {0, 0, -1}}, RayHitKind::none, {0, 0, 0}},
        TriangleCase{"outside_negative_x", {{-0.1f, 0.5f, 1}, {0, 0, -1}}, RayHitKind::none, {0, 0, 0}},
        TriangleCase{"outside_negative_y", {{0.5f, -0.1f, 1}, {0, 0, -1}}, RayHitKind::none, {0, 0, 0}},
        TriangleCase{"behind_pointing_away", {{0.25f, 0.25f, -1}, {0, 0, -1}}, RayHitKind::none, {0, 0, 0}},
        TriangleCase{"parallel_in_plane", {{-1, 0.25f, 0}, {1, 0, 0}}, RayHitKind::none, {0, 0, 0}},
        TriangleCase{"parallel_above", {{-1, 0.25f, 1}, {1, 0, 0}}, RayHitKind::none, {0, 0, 0}},
        TriangleCase{"oblique", {{-1, 0.25f, 1}, {1.25f, 0, -1}}, RayHitKind::hit, {1.25f, 0, -1}}),
    [](const ::testing::TestParamInfo<TriangleCase>& info) { return std::string(info.param.name); });

// A triangle without area has no normal, whatever the ray is; it gets its own kind so that it is
// not mistaken for a plain miss.
TEST(RayTriangleIntersectionDegenerate, TwoEqualCornersOrCollinearCornersAreDegenerate) {
    const Ray ray{{0.25f, 0.25f, 1}, {0, 0, -1}};
    EXPECT_EQ(ray_triangle_intersection(ray, kA, kA, kC).kind, RayHitKind::degenerate);
    EXPECT_EQ(ray_triangle_intersection(ray, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}).kind, RayHitKind::degenerate);
}

TEST(Triangle, DefaultIsZeroAndTransformAppliesMatrixAsPoint) {
    const Triangle zero;
    EXPECT_EQ(zero.a, (Vec3{0, 0, 0}));
    EXPECT_EQ(zero.c, (Vec3{0, 0, 0}));

    const Triangle t({1, 2, 3}, {4, 5, 6}, {-1, 0, 2});
    const Triangle same = t.transformed(Mat4::identity());
    EXPECT_EQ(same.a, t.a);
    EXPECT_EQ(same.b, t.b);
    EXPECT_EQ(same.c, t.c);

    const Triangle moved = t.transformed(Mat4::translation({10, -1, 0.5f}));
    expect_near(moved.a, {11, 1, 3.5f});
    expect_near(moved.b, {14, 4, 6.5f});
    expect_near(moved.c, {9, -1, 2.5f});

    // Column-major: m[4] scales y into x'.
    Mat4 shear;
    // The other entries keep their defaults, which act as the identity here: x' = 1 + 2 · 2 = 5,
    // while y and z stay 2 and 3.
    shear.m[4] = 2.0f;
    expect_near(t.transformed(shear).a, {5, 2, 3});
}

} // namespace
} // namespace Kavo
