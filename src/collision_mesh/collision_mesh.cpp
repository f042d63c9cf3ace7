/*
 * Finds the nearest hit of a ray on a borrowed triangle list by testing the triangles one after
 * another. The constructor only checks the float count and derives the triangle count, which
 * bounds the loop of the query.
 */
#include "collision_mesh/collision_mesh.h"

#include "utils/log.h"

namespace Kavo {

static constexpr i32 kFloatsPerTriangle = 9;

CollisionMesh::CollisionMesh(Slice<const r32> vertices) : m_vertices(vertices) {
    // The sign needs its own test, since -9 % 9 is also 0. With a count of 0 triangles the query
    // loop never runs.
    if (vertices.count < 0 || vertices.count % kFloatsPerTriangle != 0) {
        KAVO_LOG_WARN("Vertex buffer is irregular size. Cannot collision detect.");
        m_triangleCount = 0;
        return;
    }
    m_triangleCount = vertices.count / kFloatsPerTriangle;
}

RayHit CollisionMesh::collidesWithRay(const Mat4& transform, const Ray& ray) const {
    RayHit best;
    best.kind = RayHitKind::none;
    // Not compared until a first hit has set best.kind, so the starting 0 cannot reject a hit.
    r32 bestDistance = 0.0f;
    for (i32 i = 0; i < m_triangleCount; ++i) {
        const r32* v = m_vertices.data + i * kFloatsPerTriangle;
        // Corners are transformed before the test, so distances include any scaling in the
        // transform.
        const Vec3 a = transform_point(transform, {v[0], v[1], v[2]});
        const Vec3 b = transform_point(transform, {v[3], v[4], v[5]});
        const Vec3 c = transform_point(transform, {v[6], v[7], v[8]});
        const RayHit hit = ray_triangle_intersection(ray, a, b, c);
        if (hit.kind == RayHitKind::degenerate) {
            KAVO_LOG_WARN("Degenerate input, vertices do not describe a plane.");
            continue;
        }
        if (hit.kind != RayHitKind::hit) {
            continue;
        }
        const r32 distance = length(hit.offset);
        // Strictly shorter, so the earliest of equally near triangles stays.
        if (best.kind != RayHitKind::hit || distance < bestDistance) {
            best = hit;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace Kavo
