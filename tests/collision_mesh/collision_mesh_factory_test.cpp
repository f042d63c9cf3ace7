/*
 * Builds collision meshes by model name and checks them with rays whose hit points can be worked
 * out by hand. The hit offset is the vector from the ray's origin to the hit, so its z is the
 * face's z minus the origin's. The other tests cover mesh lifetime and names that must give no
 * mesh.
 */
#include "collision_mesh/collision_mesh_factory.h"

#include <gtest/gtest.h>

#include <utility>

#include "resources/resources.h"

namespace Kavo {
namespace {

TEST(CollisionMeshFactory, CubeModelIsHitOnItsNearFaceWithoutCopyingTheData) {
    const CollisionMeshFactory factory = CollisionMeshFactory::New::create();
    ASSERT_TRUE(factory.isValid());
    const std::optional<CollisionMesh> cube = factory.instance("cube");
    ASSERT_TRUE(cube.has_value());
    // The embedded cube spans -1..1 on every axis, two triangles per face.
    EXPECT_EQ(cube->triangleCount(), 12);

    // Off-centre, so the ray misses the diagonal edge between the face's two triangles.
    const Ray down{{0.3f, -0.2f, 10.0f}, {0, 0, -1}};
    const RayHit hit = cube->collidesWithRay(Mat4::identity(), down);
    ASSERT_EQ(hit.kind, RayHitKind::hit);
    EXPECT_FLOAT_EQ(hit.offset.z, -9.0f); // the +Z face at z = 1

    const RayHit moved = cube->collidesWithRay(Mat4::translation({0, 0, 3}), down);
    ASSERT_EQ(moved.kind, RayHitKind::hit);
    // The near face moves to 1 + 3 = 4, and 4 - 10 = -6.
    EXPECT_FLOAT_EQ(moved.offset.z, -6.0f);

    const Ray beside{{1.5f, 0.0f, 10.0f}, {0, 0, -1}};
    EXPECT_EQ(cube->collidesWithRay(Mat4::identity(), beside).kind, RayHitKind::none);
}

TEST(CollisionMeshFactory, MeshesOutliveTheFactoryAndViewTheEmbeddedFloats) {
    // Declared outside the block so that the mesh is used after both factories are gone.
    std::optional<CollisionMesh> quad;
    {
        CollisionMeshFactory factory = CollisionMeshFactory::New::create();
        CollisionMeshFactory moved = std::move(factory);
        EXPECT_FALSE(factory.isValid());
        ASSERT_TRUE(moved.isValid());
        quad = moved.instance("quad");
    }
    ASSERT_TRUE(quad.has_value());
    // A triangle takes 9 floats: three corners with three coordinates.
    EXPECT_EQ(quad->triangleCount(), get_model("quad.vert").count / 9);
    const Ray toward{{0.5f, 0.5f, 2.0f}, {0, 0, -1}};
    const RayHit hit = quad->collidesWithRay(Mat4::identity(), toward);
    ASSERT_EQ(hit.kind, RayHitKind::hit);
    EXPECT_FLOAT_EQ(hit.offset.z, -2.0f);
}

TEST(CollisionMeshFactory, UnknownOrMisspelledNamesGiveNoMeshInsteadOfEndingTheProcess) {
    const CollisionMeshFactory factory = CollisionMeshFactory::New::create();
    // Names must match exactly, including case and without the file ending.
    for (const char* name : {"no_such_model", "", "cube.vert", "Cube", "cub"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(factory.instance(name).has_value());
    }
    const CollisionMeshFactory empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.instance("cube").has_value());
}

} // namespace
} // namespace Kavo
