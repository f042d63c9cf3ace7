#pragma once
// Rays: closest points of two rays (picking, triangulation from two views) and
// the ray-triangle intersection used by CollisionMesh.

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// The direction need not be normalised; distances along the ray are in units
// of its length.
struct Ray {
    Vec3 origin;
    Vec3 direction;
};

enum class RayHitKind : i32 {
    degenerate = 0, // the triangle's corners do not span a plane
    none = 1,
    hit = 2,
};

struct RayHit {
    RayHitKind kind = RayHitKind::none;
    Vec3 origin; // the ray's origin
    Vec3 offset; // t times the ray's direction: the hit point is origin + offset
};

// Closest points of two rays. midpoint (required) receives the point halfway
// between them; point1/point2/s/t (each optional) the closest point on each
// ray and its parameter. True only when both closest points lie in front of
// their ray origins (s > 0 and t > 0). Parallel rays take s = 0.
bool ray_closest_points(const Ray& ray1, const Ray& ray2, Vec3* midpoint, Vec3* point1, Vec3* point2, r32* s,
                        r32* t);

// Hit test of a ray against triangle (a, b, c), both sides, edges inclusive.
RayHit ray_triangle_intersection(const Ray& ray, Vec3 a, Vec3 b, Vec3 c);

} // namespace Kavo
