#pragma once
// CollisionMesh: a triangle soup that answers ray hits (picking of entities).

#include "math/ray.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// A view over caller-owned vertex coordinates: 9 floats (x, y, z of three
// corners) per triangle. Nothing is copied; the array must outlive the mesh and
// must not change during a query. Queries are read-only and need no lock.
class CollisionMesh {
public:
    // A float count that is not a multiple of 9 logs a warning and leaves a
    // mesh that never hits.
    explicit CollisionMesh(Slice<const r32> vertices);
    explicit CollisionMesh(Slice<r32> vertices)
        : CollisionMesh(Slice<const r32>{vertices.data, vertices.count}) {}

    // Nearest hit of the ray on the triangles transformed by `transform`
    // (column-major, applied to corners as points). Kind none when nothing is
    // hit; degenerate triangles are logged and skipped. Of equally near hits
    // the earliest triangle wins.
    RayHit collidesWithRay(const Mat4& transform, const Ray& ray) const;

    i32 triangleCount() const { return m_triangleCount; }

private:
    Slice<const r32> m_vertices;
    i32 m_triangleCount = 0;
};

} // namespace Kavo
