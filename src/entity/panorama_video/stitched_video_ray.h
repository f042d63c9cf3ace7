#pragma once
// Which pixel of which camera shows a point of the scene: a world ray is
// intersected with a stitched panorama's geometry (the sphere, or the model
// entries: quads, ellipsoids, boxes and OBJ triangle lists) and the nearest
// hit in front of the origin (the exit point from inside a closed shape) is
// projected through every camera's lens model. Used by the plug-in API and
// by the visible-region reports of automatic packing.
// Render thread.

#include <vector>

#include "math/ray.h"
#include "math/vec.h"
#include "renderer/panorama_video_utils.h"
#include "utils/types.h"

namespace Kavo {

class Entity;

// One 32-byte result entry per stream id (entry i - 1 for id i); all zero
// where nothing could be computed.
struct StitchedVideoRayResult {
    u8 visible = 0; // inside the camera's usable image
    u8 zero[3] = {0, 0, 0};
    Vec2 image;     // x 0..width/height left to right, y 0..1 from the top
    Vec2 pixel;     // image scaled to pixels, y from the top
    Vec3 world;     // the hit point
};
static_assert(sizeof(StitchedVideoRayResult) == 32, "result entries are 32 bytes");

// Shape hits: the nearest point in front of the ray origin; false for a miss.
// The ellipsoid and box are affine images of the unit sphere and of the box
// -1..1; the quad is corner + s e1 + t e2 for s, t in 0..1.
bool ray_hit_sphere(const Ray& ray, Vec3 centre, r32 radius, Vec3* hit);
bool ray_hit_transformed_unit_sphere(const Ray& ray, const Mat4& transform, Vec3* hit);
bool ray_hit_transformed_unit_box(const Ray& ray, const Mat4& transform, Vec3* hit);
bool ray_hit_quad(const Ray& ray, Vec3 corner, Vec3 e1, Vec3 e2, Vec3* hit);

// A ray on a flat video's screen: the rectangle x -1..1, y -h..h (h the
// texture's height over its width) in the plane z = 0 of `world`, hit from
// either side. False for a miss (parallel to the plane, behind the origin,
// outside the rectangle) or an empty texture size; else the position across
// the video (u left to right, v from the top, 0..1) and the world point.
bool ray_hit_flat_video(const Ray& ray, const Mat4& world, Vec2i textureSize, Vec2* uv, Vec3* point);

// What one view shows of each camera's picture of a stitched video: a
// 17 x 17 grid of the view's rays (from viewProjection's near plane to its
// far plane) through intersect_ray_with_stitched_video. Entry i - 1 for
// stream id i: the picture rectangle around the grid points the camera shows
// (u min, u max, v min, v max in 1/65535, v from the top) and the share of
// the grid they are; all zero for a camera that shows none, and for an
// entity that is no stitched video.
std::vector<ScreenVisibleRegion> stitched_video_visible_regions(Entity* entity, const Mat4& viewProjection,
                                                                i32 streamCount);

// False when the entity is not a stitched panorama video (or results is
// null), or its geometry is neither the sphere nor models; else true, with
// `*results` resized to `streamCount` entries (with or without a hit).
bool intersect_ray_with_stitched_video(Entity* entity, const Ray& ray, i32 streamCount,
                                       std::vector<StitchedVideoRayResult>* results);

} // namespace Kavo
