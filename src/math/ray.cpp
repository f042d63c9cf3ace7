/*
 * Finds where two rays come closest and where a ray meets a triangle. Both work on the ray
 * parameter without normalising directions, so parameters count in multiples of the direction's
 * length and the parallel thresholds scale with the input lengths.
 */
#include "math/ray.h"

#include <cmath>

#include "utils/kavo_assert.h"

namespace Kavo {

// Below this a·c − b² the rays count as parallel.
static constexpr r32 kParallelDeterminant = 1e-8f;
// Below this |N·d| the ray runs in the triangle's plane.
static constexpr r32 kParallelPlane = 1.1920929e-4f;

bool ray_closest_points(const Ray& ray1, const Ray& ray2, Vec3* midpoint, Vec3* point1, Vec3* point2,
                        r32* sOut, r32* tOut) {
    KAVO_ASSERT(midpoint != nullptr);
    const Vec3 d1 = ray1.direction;
    const Vec3 d2 = ray2.direction;
    const r32 a = dot(d1, d1);
    const r32 b = dot(d1, d2);
    const r32 c = dot(d2, d2);
    const Vec3 w = ray1.origin - ray2.origin;
    const r32 d = dot(d1, w);
    const r32 e = dot(d2, w);
    const r32 det = a * c - b * b;

    r32 s = 0.0f;
    r32 t = 0.0f;
    // For unit directions det is the squared sine of the angle between them, so this catches
    // angles below about 1e-4 radians. s is pinned to 0 and t follows from the larger of b and c
    // as divisor.
    if (det < kParallelDeterminant) {
        s = 0.0f;
        t = c < b ? d / b : e / c;
    } else {
        s = (b * e - c * d) / det;
        t = (a * e - b * d) / det;
    }
    const Vec3 p1 = ray1.origin + s * d1;
    const Vec3 p2 = ray2.origin + t * d2;
    *midpoint = (p1 + p2) * 0.5f;
    if (point1) {
        *point1 = p1;
    }
    if (point2) {
        *point2 = p2;
    }
    if (sOut) {
        *sOut = s;
    }
    if (tOut) {
        *tOut = t;
    }
    // False when a closest point is not ahead of its origin, and for parallel rays, where s is 0.
    // The outputs are written regardless.
    return s > 0.0f && t > 0.0f;
}

RayHit ray_triangle_intersection(const Ray& ray, Vec3 a, Vec3 b, Vec3 c) {
    RayHit result;
    result.kind = RayHitKind::none;
    result.origin = ray.origin;

    const Vec3 e1 = b - a;
    const Vec3 e2 = c - a;
    const Vec3 n = cross(e1, e2);
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) {
        result.kind = RayHitKind::degenerate;
        return result;
    }
    const r32 den = dot(n, ray.direction);
    if (std::fabs(den) < kParallelPlane) {
        return result;
    }
    // The absolute value above accepts both faces; a negative t means the plane lies behind the
    // origin.
    const r32 t = -dot(n, ray.origin - a) / den;
    if (t < 0.0f) {
        return result;
    }
    const Vec3 p = ray.origin + t * ray.direction;
    const Vec3 w = p - a;
    const r32 uu = dot(e1, e1);
    const r32 uv = dot(e1, e2);
    const r32 vv = dot(e2, e2);
    const r32 wu = dot(w, e1);
    const r32 wv = dot(w, e2);
    const r32 det = uv * uv - uu * vv;

    // s and r weigh the edges in p = a + s * e1 + r * e2. With perpendicular unit edges and w =
    // (0.25, 0.25, 0), det = -1 and both are 0.25, which is inside. Points on an edge count as
    // hits.
    const r32 s = (uv * wv - vv * wu) / det;
    if (s < 0.0f || s > 1.0f) {
        return result;
    }
    const r32 r = (uv * wu - uu * wv) / det;
    if (r < 0.0f || s + r > 1.0f) {
        return result;
    }
    result.kind = RayHitKind::hit;
    // Relative to the ray's origin, so the hit point is origin + offset.
    result.offset = t * ray.direction;
    return result;
}

} // namespace Kavo
