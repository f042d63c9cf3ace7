/*
 * Runs rays against small triangle meshes and checks the nearest hit, the placing transform and
 * the buffers that give no hit. Each mesh comes from a flat float buffer, nine floats to a
 * triangle. Most tests share one downward ray, so the expected offset is simply the triangle's
 * height minus the ray's start height.
 */
#include "collision_mesh/collision_mesh.h"

#include <gtest/gtest.h>

#include <vector>

namespace Kavo {
namespace {

// Unit right triangle (0,0), (1,0), (0,1) at height z.
void add_triangle(std::vector<r32>& v, r32 z) {
    const r32 tri[9] = {0, 0, z, 1, 0, z, 0, 1, z};
    v.insert(v.end(), tri, tri + 9);
}

// The slice points into the vector's own storage and counts floats, not triangles. The tests keep
// the vector alive and unchanged while they use the mesh.
CollisionMesh mesh_of(const std::vector<r32>& v) {
    return CollisionMesh(Slice<const r32>{v.data(), (i32)v.size()});
}

const Ray kDown{{0.25f, 0.25f, 10}, {0, 0, -1}};

TEST(CollisionMesh, NearestOfSeveralTrianglesWinsWhateverTheOrder) {
    std::vector<r32> v;
    add_triangle(v, 1);
    add_triangle(v, 5);
    add_triangle(v, 3);
    const CollisionMesh mesh = mesh_of(v);
    EXPECT_EQ(mesh.triangleCount(), 3);
    const RayHit hit = mesh.collidesWithRay(Mat4::identity(), kDown);
    ASSERT_EQ(hit.kind, RayHitKind::hit);
    // The nearest triangle, at z 5, is the middle one in the buffer, so taking the first or last
    // hit would fail: 5 - 10 = -5.
    EXPECT_FLOAT_EQ(hit.offset.z, -5.0f);
    EXPECT_EQ(hit.origin, kDown.origin);
}

TEST(CollisionMesh, TransformPlacesTheTrianglesBeforeTheTest) {
    std::vector<r32> v;
    add_triangle(v, 0);
    const CollisionMesh mesh = mesh_of(v);
    const RayHit moved = mesh.collidesWithRay(Mat4::translation({0, 0, 4}), kDown);
    ASSERT_EQ(moved.kind, RayHitKind::hit);
    EXPECT_FLOAT_EQ(moved.offset.z, -6.0f);
    // Shifted sideways out of the ray's way.
    EXPECT_EQ(mesh.collidesWithRay(Mat4::translation({5, 0, 0}), kDown).kind, RayHitKind::none);
}

TEST(CollisionMesh, DegenerateTrianglesAreSkippedAndTheOthersStillHit) {
    // Without the skip this nearer triangle could give -3; the expected -8 comes from the one at z
    // 2.
    std::vector<r32> v = {0, 0, 7, 0, 0, 7, 0, 1, 7}; // two equal corners
    add_triangle(v, 2);
    const CollisionMesh mesh = mesh_of(v);
    const RayHit hit = mesh.collidesWithRay(Mat4::identity(), kDown);
    ASSERT_EQ(hit.kind, RayHitKind::hit);
    EXPECT_FLOAT_EQ(hit.offset.z, -8.0f);
}

TEST(CollisionMesh, IrregularOrEmptyBufferNeverHits) {
    std::vector<r32> v;
    add_triangle(v, 0);
    // The stray float voids the whole buffer, even the complete triangle before it.
    v.push_back(1.0f); // 10 floats
    const CollisionMesh irregular = mesh_of(v);
    EXPECT_EQ(irregular.triangleCount(), 0);
    EXPECT_EQ(irregular.collidesWithRay(Mat4::identity(), kDown).kind, RayHitKind::none);

    const CollisionMesh empty(Slice<const r32>{nullptr, 0});
    const RayHit none = empty.collidesWithRay(Mat4::identity(), kDown);
    EXPECT_EQ(none.kind, RayHitKind::none);
    EXPECT_EQ(none.offset, (Vec3{0, 0, 0}));
}

TEST(CollisionMesh, MissWhenTheRayPointsAway) {
    std::vector<r32> v;
    add_triangle(v, 0);
    const CollisionMesh mesh = mesh_of(v);
    // Starts above the triangle and moves up, so the plane lies behind the origin.
    const Ray up{{0.25f, 0.25f, 1}, {0, 0, 1}};
    EXPECT_EQ(mesh.collidesWithRay(Mat4::identity(), up).kind, RayHitKind::none);
}

} // namespace
} // namespace Kavo
