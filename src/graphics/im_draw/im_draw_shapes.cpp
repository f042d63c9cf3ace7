// ImDraw shape calls, hit shapes, hover tests and removal of the last shape.

#include <cmath>

#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "utils/checked_cast.h"
#include "math/matrix.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

constexpr r32 kTau = 6.2831855f;
constexpr r32 kHalfPi = 1.5707964f;
// Tolerance for two tests below: whether a normal is +Y, and whether an inner radius counts as
// negative.
constexpr r32 kFloatEpsilon = 1.1920929e-7f;

// Two unit vectors perpendicular to n (n normalised by the caller).
void frame_from_normal(Vec3 n, Vec3 fixedE2, Vec3& e1, Vec3& e2) {
    // For n = +Y the vector {n.z, 0, -n.x} used below has zero length and cannot be normalised, so
    // this case takes a fixed frame. The caller picks e2 for it: the circle and torus pass -Z,
    // which equals cross(n, e1), while the cone passes +Z.
    if (std::fabs(n.x) < kFloatEpsilon && std::fabs(n.y - 1.0f) < kFloatEpsilon &&
        std::fabs(n.z) < kFloatEpsilon) {
        e1 = {1.0f, 0.0f, 0.0f};
        e2 = fixedE2;
        return;
    }
    // Crossing n with a vector in the XZ plane keeps e1 horizontal. For n = {0, 0, 1} this gives
    // e1 = {1, 0, 0} and e2 = {0, 1, 0}.
    e1 = normalize(Vec3{n.z, 0.0f, -n.x});
    e2 = normalize(cross(n, e1));
}

// For edge vectors, which are differences of points and so must not pick up the model's
// translation. Corners go through transform_point instead.
Vec3 mat3_mul(const Mat4& m, Vec3 v) {
    return transform_direction(m, v);
}

} // namespace

// Intersects the ray with the plane of the two edges, then measures the hit point along each edge
// from the corner. Both faces count, since the sign of den is not tested.
RayHit im_draw_ray_parallelogram(const Ray& ray, Vec3 corner, Vec3 edgeA, Vec3 edgeB) {
    RayHit miss;
    const Vec3 n = normalize(cross(edgeA, edgeB));
    const Vec3 d = normalize(ray.direction);
    const r32 den = dot(n, d);
    // Written as a negated comparison so that a NaN den, for which every comparison is false, also
    // ends as a miss.
    if (!(std::fabs(den) > 1e-6f)) {
        return miss;
    }
    const r32 t = dot(corner - ray.origin, n) / den;
    // The plane lies behind the ray's origin. As d has unit length, t is a distance here.
    if (t < 0.0f) {
        return miss;
    }
    const Vec3 r = ray.origin + d * t - corner;
    const r32 la = length(edgeA);
    const r32 lb = length(edgeB);
    const r32 ra = dot(r, normalize(edgeA));
    const r32 rb = dot(r, normalize(edgeB));
    // Borders are included. With edgeA = {4, 0, 0}, edgeB = {0, 2, 0} and r = {3, 1, 0}, ra = 3
    // and rb = 1 lie within 4 and 2, so this is a hit.
    if (ra >= 0.0f && ra <= la && rb >= 0.0f && rb <= lb) {
        // The last member is the offset from the ray's origin to the hit, not the hit point
        // itself; add the origin to get the point.
        return {RayHitKind::hit, ray.origin, d * t};
    }
    return miss;
}

// Same plane test as for the parallelogram, but the hit point is then scaled by the two half axes
// and compared with the unit circle. The lengths of axisU and axisV are the ellipse's radii; the
// length of normal does not matter.
RayHit im_draw_ray_ellipse(const Ray& ray, Vec3 centre, Vec3 normal, Vec3 axisU, Vec3 axisV) {
    RayHit miss;
    const Vec3 n = normalize(normal);
    const Vec3 d = normalize(ray.direction);
    const r32 den = dot(d, n);
    if (!(std::fabs(den) > 1e-6f)) {
        return miss;
    }
    const r32 t = dot(centre - ray.origin, n) / den;
    if (t < 0.0f) {
        return miss;
    }
    const Vec3 r = ray.origin + d * t - centre;
    // Dividing by the axis length maps the rim to 1. With half axes 2 and 1, the offset {1, 0.5}
    // gives u = v = 0.5, and the sum 0.5 is inside.
    const r32 u = dot(r, normalize(axisU)) / length(axisU);
    const r32 v = dot(r, normalize(axisV)) / length(axisV);
    if (u * u + v * v <= 1.0f) {
        return {RayHitKind::hit, ray.origin, d * t};
    }
    return miss;
}

RayHit im_draw_ray_triangle(const Ray& ray, Vec3 p0, Vec3 p1, Vec3 p2) {
    RayHit miss;
    const Vec3 e1 = p1 - p0;
    const Vec3 e2 = p2 - p0;
    const Vec3 n = cross(e1, e2);
    // A triangle whose points coincide or lie on one line has no plane. It is reported as
    // degenerate rather than as a miss, so callers must compare with RayHitKind::hit and not
    // merely with a miss.
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) {
        return {RayHitKind::degenerate, {}, {}};
    }
    const Vec3 d = ray.direction;
    const r32 den = dot(n, d);
    // Parallel when the angle is tiny, whatever the triangle's and the ray's
    // lengths (rays in a scaled model's space are short, its handles small).
    if (std::fabs(den) < 1.1920929e-4f * length(n) * length(d)) {
        return miss;
    }
    // The direction is not normalised here, so t counts multiples of d. The product d * t is still
    // the true offset to the hit.
    const r32 t = -dot(ray.origin - p0, n) / den;
    if (t < 0.0f) {
        return miss;
    }
    const Vec3 w = ray.origin + d * t - p0;
    const r32 uv = dot(e1, e2);
    const r32 uu = dot(e1, e1);
    const r32 vv = dot(e2, e2);
    const r32 wu = dot(w, e1);
    const r32 wv = dot(w, e2);
    // Solves w = beta * e1 + gamma * e2 from dot products; D is minus the squared length of n.
    // With e1 = {2, 0, 0}, e2 = {0, 2, 0} and w = {1, 0.5, 0}, D = -16, beta = 0.5 and gamma =
    // 0.25, whose sum 0.75 is inside.
    const r32 D = uv * uv - uu * vv;
    const r32 beta = (uv * wv - vv * wu) / D;
    const r32 gamma = (uv * wu - uu * wv) / D;
    if (beta < 0.0f || beta > 1.0f || gamma < 0.0f || beta + gamma > 1.0f) {
        return miss;
    }
    return {RayHitKind::hit, ray.origin, d * t};
}

// --- Shape bookkeeping ---

void ImDraw::beginShape(const Texture& texture, bool strip) {
    dirty = true;
    // The new batch inherits the current state, and only the texture and the strip flag are
    // replaced for this shape.
    ImDrawBatch b = batches.back().copyState();
    b.texture = texture;
    b.strip = strip;
    pushBatch(std::move(b));
    // Opens the vertex count of this shape. It must be pushed before any vertex is added, because
    // the count at the back is what addTrianglesHitShape and removeLastShape take as the size of
    // the last shape.
    shapeVertexCounts.push_back(0);
}

// Call this after the shape's last vertex: it records the vertices counted so far, together with
// the transform current at this moment. Hover tests can then bring the ray into model space
// instead of transforming the vertices.
void ImDraw::addTrianglesHitShape() {
    const ImDrawBatch& b = batches.back();
    const i32 count = shapeVertexCounts.empty() ? 0 : shapeVertexCounts.back();
    ImDrawHitShape hit;
    hit.kind = ImDrawHitShape::Triangles;
    hit.model = transformStack.back();
    // Counted back from the end of the batch and stored relative to its start, so the shape must
    // be the last thing in the batch. For a batch holding 100..130 and a count of 6 this is 24,
    // and the hover test starts reading at 124.
    hit.firstVertex = (b.vertexEnd - b.vertexStart) - count;
    hit.vertexCount = count;
    hitShapes.push_back(hit);
}

// Stores the corner and edges as given, without a model matrix, and they are later tested directly
// against hoverRay. Callers must therefore apply the current transform first.
void ImDraw::addParallelogramHitShape(Vec3 corner, Vec3 edgeA, Vec3 edgeB) {
    ImDrawHitShape hit;
    hit.kind = ImDrawHitShape::Parallelogram;
    hit.corner = corner;
    hit.edgeA = edgeA;
    hit.edgeB = edgeB;
    hitShapes.push_back(hit);
}

// --- Shapes ---

void ImDraw::drawLine(Vec3 from, Vec3 to, Vec3 normal, r32 width, Vec4 colour) {
    beginShape(Texture(), false);
    reserveTriangles(2);
    const Vec3 d = to - from;
    // Half the width, sideways within the plane given by normal. A line along +X with normal +Z
    // and width 2 gives s = {0, -1, 0}. A normal parallel to the line makes s zero and the quad
    // collapses.
    const Vec3 s = cross(d / length(d), normal) * (width / 2.0f);
    const Vec2 z{};
    addTriangle(from + s, to + s, from - s, z, z, z, colour, colour, colour);
    addTriangle(from - s, to + s, to - s, z, z, z, colour, colour, colour);
    const Mat4& m = transformStack.back();
    addParallelogramHitShape(transform_point(m, from - s), mat3_mul(m, d), mat3_mul(m, s * 2.0f));
}

void ImDraw::drawPolyline(const std::vector<Vec3>& points, Vec3 normal, r32 width, Vec4 colour) {
    dirty = true;
    const size_t n = points.size();
    // Too few points add no shape at all, so the last-shape queries and removeLastShape still
    // refer to the shape drawn before.
    if (n < 2) {
        return;
    }
    if (n == 2) {
        drawLine(points[0], points[1], normal, width, colour);
        return;
    }
    beginShape(Texture(), true);
    const r32 h = width / 2.0f;
    // Two vertices at each end and four at each inner point: 2 + 4 * (n - 2) + 2 = 4 * (n - 1).
    // Four points give 12. The reservation below counts triangles, hence the division by 3 rounded
    // up.
    const i32 vertexCount = KAVO_CAST(i32, 4 * (n - 1));
    reserveTriangles((vertexCount + 2) / 3);
    auto side = [&](size_t i) {
        return normalize(cross(points[i + 1] - points[i], normal));
    };
    // Pushes to the three streams directly because this is a strip, so the shape's count and the
    // batch's end have to be advanced by hand after the last vertex. Vertices alternate between
    // the +side and the -side of the line.
    auto emit = [&](Vec3 p) {
        positions.push(p);
        uvs.push(Vec2{});
        colors.push(colour);
    };
    emit(points[0] + side(0) * h);
    emit(points[0] - side(0) * h);
    for (size_t i = 1; i + 1 < n; ++i) {
        const Vec3 s1 = side(i - 1);
        const Vec3 s2 = side(i);
        const Vec3 d2 = points[i + 1] - points[i];
        const r32 c = dot(s1, s2);
        Vec3 m;
        // The path turns back on itself, so s1 + s2 nearly vanishes and 1 + c nears zero. A step
        // of one width along the next segment replaces the mitre, which would otherwise grow
        // without bound.
        if (c < -0.999f) {
            m = d2 * (width / length(d2));
        } else {
            // Mitre vector to the point where the two offset edges meet; its projection on either
            // side vector is h. With h = 1, s1 = {0, -1, 0} and s2 = {1, 0, 0}, c = 0 and m = {1,
            // -1, 0}.
            m = (s1 + s2) * (h / (1.0f + c));
        }
        const Vec3 p = points[i];
        // Tells which side is the inside of the bend. The inner side repeats the single mitre
        // point, while the outer side gets one corner per segment and so is bevelled. Both
        // branches emit + before -, which the strip's order depends on.
        if (dot(m, d2) < 0.0f) {
            emit(p + s1 * h);
            emit(p - m);
            emit(p + s2 * h);
            emit(p - m);
        } else {
            emit(p + m);
            emit(p - s1 * h);
            emit(p + m);
            emit(p - s2 * h);
        }
    }
    emit(points[n - 1] + side(n - 2) * h);
    emit(points[n - 1] - side(n - 2) * h);
    // Must equal the number of emit calls above, or this shape's hit range and its later removal
    // would cover the wrong vertices.
    shapeVertexCounts.back() += vertexCount;
    batches.back().vertexEnd += vertexCount;
    addTrianglesHitShape();
}

void ImDraw::drawCircleSegment(Vec3 centre, r32 radius, r32 fromAngle, r32 toAngle, r32 bandWidth,
                               Vec3 normal, Vec4 colour, i32 segments) {
    beginShape(Texture(), false);
    const Vec3 n = normalize(normal);
    Vec3 e1, e2;
    frame_from_normal(n, {0.0f, 0.0f, -1.0f}, e1, e2);
    // Without segments the shape stays empty but is still registered below, so the last-shape
    // queries refer to it and find no hit, and removeLastShape still has a matching entry.
    if (segments > 0) {
        reserveTriangles(2 * segments);
        // The radius is the middle of the band. A filled disc of radius R therefore takes radius R
        // / 2 and bandWidth R, giving inner = 0 and outer = R.
        const r32 inner = radius - bandWidth / 2.0f;
        const r32 outer = radius + bandWidth / 2.0f;
        // Limits the arc to one full turn in either direction, so that it does not overlap itself.
        // The sign of the sweep is kept.
        const r32 sweep = std::fmax(-kTau, std::fmin(kTau, toAngle - fromAngle));
        auto point = [&](r32 a, r32 r) {
            return centre + (e2 * std::cos(a) + e1 * std::sin(a)) * r;
        };
        // Maps the centre to {0.5, 0.5} with one model unit per texture unit, using only x and y,
        // whatever the normal is.
        auto uv = [&](Vec3 p) {
            return Vec2{p.x - centre.x + 0.5f, p.y - centre.y + 0.5f};
        };
        for (i32 i = 0; i < segments; ++i) {
            // Angles start at e2 and are negated. For normal +Z, e2 is +Y and a positive angle
            // turns counter-clockwise seen from +Z, so a quarter turn ends at -X.
            const r32 a0 = -(fromAngle + (static_cast<r32>(i) / segments) * sweep);
            const r32 a1 = -(fromAngle + (static_cast<r32>(i + 1) / segments) * sweep);
            const Vec3 p0 = point(a0, outer), p1 = point(a1, outer), p2 = point(a0, inner);
            const Vec3 q0 = point(a0, inner), q1 = point(a1, outer), q2 = point(a1, inner);
            addTriangle(p0, p1, p2, uv(p0), uv(p1), uv(p2), colour, colour, colour);
            addTriangle(q0, q1, q2, uv(q0), uv(q1), uv(q2), colour, colour, colour);
        }
    }
    addTrianglesHitShape();
}

void ImDraw::drawCircle(Vec3 centre, r32 radius, r32 bandWidth, Vec3 normal, Vec4 colour, i32 segments) {
    drawCircleSegment(centre, radius, 0.0f, kTau, bandWidth, normal, colour, segments);
}

void ImDraw::drawTorus(Vec3 centre, Vec3 normal, r32 ringRadius, r32 tubeRadius, Vec4 colour,
                       i32 crossSegments, i32 ringSegments) {
    beginShape(Texture(), false);
    const Vec3 n = normalize(normal);
    Vec3 e1, e2;
    frame_from_normal(n, {0.0f, 0.0f, -1.0f}, e1, e2);
    if (crossSegments > 0 && ringSegments > 0) {
        reserveTriangles(2 * crossSegments * ringSegments);
        // Index i goes round the tube and j round the ring. With ringRadius 5 and tubeRadius 1,
        // theta = 0 lies at distance 6 from the axis and theta = pi at 4. The loops reach i + 1
        // and j + 1, where a full turn closes the surface.
        auto point = [&](i32 i, i32 j) {
            const r32 theta = static_cast<r32>(i) * kTau / crossSegments;
            const r32 phi = static_cast<r32>(j) * kTau / ringSegments;
            return centre +
                   (e1 * std::sin(phi) + e2 * std::cos(phi)) * (ringRadius + tubeRadius * std::cos(theta)) +
                   n * (tubeRadius * std::sin(theta));
        };
        const Vec2 z{};
        for (i32 i = 0; i < crossSegments; ++i) {
            for (i32 j = 0; j < ringSegments; ++j) {
                addTriangle(point(i, j), point(i, j + 1), point(i + 1, j), z, z, z, colour, colour, colour);
                addTriangle(point(i, j + 1), point(i + 1, j), point(i + 1, j + 1), z, z, z, colour, colour,
                            colour);
            }
        }
    }
    addTrianglesHitShape();
}

// Each segment gives one side triangle up to the apex and one triangle of the base disc. The
// direction is normalised, so the size comes from height and radius alone.
void ImDraw::drawCone(Vec3 base, Vec3 direction, r32 radius, r32 height, Vec4 colour, i32 segments) {
    beginShape(Texture(), false);
    const Vec3 d = normalize(direction);
    Vec3 e1, e2;
    frame_from_normal(d, {0.0f, 0.0f, 1.0f}, e1, e2);
    if (segments > 0) {
        reserveTriangles(2 * segments);
        auto rim = [&](i32 i) {
            const r32 theta = static_cast<r32>(i) * kTau / segments;
            return base + (e1 * std::cos(theta) + e2 * std::sin(theta)) * radius;
        };
        const Vec3 apex = base + d * height;
        const Vec2 z{};
        for (i32 i = 0; i < segments; ++i) {
            addTriangle(rim(i), apex, rim(i + 1), z, z, z, colour, colour, colour);
            addTriangle(rim(i + 1), base, rim(i), z, z, z, colour, colour, colour);
        }
    }
    addTrianglesHitShape();
}

void ImDraw::drawBox(Vec3 c, Vec3 size, Vec4 colour) {
    beginShape(Texture(), false);
    reserveTriangles(12);
    const Vec3 h = size * 0.5f;
    // The arguments are signs that choose a corner; size is the full extent, so h is half of it.
    // All twelve triangles below run counter-clockwise seen from outside, an order to keep when
    // changing a face.
    auto p = [&](r32 sx, r32 sy, r32 sz) {
        return Vec3{c.x + sx * h.x, c.y + sy * h.y, c.z + sz * h.z};
    };
    const Vec2 z{};
    auto tri = [&](Vec3 a, Vec3 b, Vec3 d) {
        addTriangle(a, b, d, z, z, z, colour, colour, colour);
    };
    // -Z
    tri(p(-1, -1, -1), p(-1, 1, -1), p(1, 1, -1));
    tri(p(-1, -1, -1), p(1, 1, -1), p(1, -1, -1));
    // +X
    tri(p(1, -1, -1), p(1, 1, -1), p(1, 1, 1));
    tri(p(1, -1, -1), p(1, 1, 1), p(1, -1, 1));
    // +Z
    tri(p(1, -1, 1), p(1, 1, 1), p(-1, 1, 1));
    tri(p(1, -1, 1), p(-1, 1, 1), p(-1, -1, 1));
    // -X
    tri(p(-1, -1, 1), p(-1, 1, 1), p(-1, 1, -1));
    tri(p(-1, -1, 1), p(-1, 1, -1), p(-1, -1, -1));
    // +Y
    tri(p(-1, 1, -1), p(-1, 1, 1), p(1, 1, 1));
    tri(p(-1, 1, -1), p(1, 1, 1), p(1, 1, -1));
    // -Y
    tri(p(-1, -1, 1), p(-1, -1, -1), p(1, -1, -1));
    tri(p(-1, -1, 1), p(1, -1, -1), p(1, -1, 1));
    addTrianglesHitShape();
}

void ImDraw::drawBoxes(const std::vector<Vec3>& centres, const std::vector<Vec4>& colours, Vec3 size) {
    KAVO_ASSERT(centres.size() == colours.size());
    // Reserves for all boxes at once, 12 triangles each. Each box is still a shape of its own, so
    // the last-shape queries and removeLastShape concern only the final one.
    reserveTriangles(KAVO_CAST(i32, 12 * centres.size()));
    for (size_t i = 0; i < centres.size(); ++i) {
        drawBox(centres[i], size, colours[i]);
    }
}

void ImDraw::drawColoredTriangles(const std::vector<Vec3>& p, const std::vector<Vec4>& c) {
    KAVO_ASSERT(p.size() == c.size());
    KAVO_ASSERT(p.size() % 3 == 0);
    beginShape(Texture(), false);
    reserveTriangles(KAVO_CAST(i32, p.size() / 3));
    const Vec2 z{};
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        addTriangle(p[i], p[i + 1], p[i + 2], z, z, z, c[i], c[i + 1], c[i + 2]);
    }
    addTrianglesHitShape();
}

// Here count is the number of vertices, not of floats or triangles: positions must hold 3 * count
// floats and colours 4 * count.
void ImDraw::drawColoredTriangles(const r32* positions, const r32* colours, size_t count) {
    KAVO_ASSERT(count % 3 == 0);
    beginShape(Texture(), false);
    reserveTriangles(KAVO_CAST(i32, count / 3));
    const Vec2 z{};
    const auto p = [positions](size_t i) { return Vec3{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}; };
    const auto c = [colours](size_t i) {
        return Vec4{colours[4 * i], colours[4 * i + 1], colours[4 * i + 2], colours[4 * i + 3]};
    };
    for (size_t i = 0; i + 2 < count; i += 3) {
        addTriangle(p(i), p(i + 1), p(i + 2), z, z, z, c(i), c(i + 1), c(i + 2));
    }
    addTrianglesHitShape();
}

void ImDraw::drawTriangles(const std::vector<Vec3>& p, const std::vector<Vec2>& t,
                           const std::vector<Vec4>& c) {
    KAVO_ASSERT(p.size() == c.size());
    KAVO_ASSERT(p.size() == t.size());
    KAVO_ASSERT(p.size() % 3 == 0);
    beginShape(Texture(), false);
    reserveTriangles(KAVO_CAST(i32, p.size() / 3));
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        addTriangle(p[i], p[i + 1], p[i + 2], t[i], t[i + 1], t[i + 2], c[i], c[i + 1], c[i + 2]);
    }
    addTrianglesHitShape();
}

void ImDraw::drawRect(Vec3 c, Vec2 size, Vec4 colour) {
    beginShape(Texture(), false);
    reserveTriangles(2);
    const r32 w = size.x / 2.0f, h = size.y / 2.0f;
    addTriangleAround(c, size, {-w, h, 0}, {w, h, 0}, {-w, -h, 0}, colour);
    addTriangleAround(c, size, {w, h, 0}, {w, -h, 0}, {-w, -h, 0}, colour);
    addTrianglesHitShape();
}

void ImDraw::drawRectOutline(Vec3 c, Vec2 size, r32 t, Vec4 colour) {
    beginShape(Texture(), false);
    reserveTriangles(8);
    // The border straddles the edge of size, half outside and half inside. For size 10 by 6 and t
    // = 2 the outer half extents are 6 and 4, the inner ones 4 and 2.
    const r32 W = (size.x + t) / 2.0f, Ho = (size.y + t) / 2.0f;
    const r32 wi = (size.x - t) / 2.0f, hi = (size.y - t) / 2.0f;
    const Vec2 s{size.x - t, size.y - t};
    auto tri = [&](Vec2 a, Vec2 b, Vec2 d) {
        addTriangleAround(c, s, {a.x, a.y, 0}, {b.x, b.y, 0}, {d.x, d.y, 0}, colour);
    };
    // The top and bottom bands take the full outer width and the side bands only fill the height
    // between them, so no area is covered twice, which would show with a translucent colour.
    tri({-W, hi}, {-W, Ho}, {W, Ho});
    tri({-W, hi}, {W, Ho}, {W, hi});
    tri({wi, hi}, {W, hi}, {W, -hi});
    tri({wi, hi}, {W, -hi}, {wi, -hi});
    tri({W, -hi}, {W, -Ho}, {-W, -Ho});
    tri({-W, -hi}, {W, -hi}, {-W, -Ho});
    tri({-W, -hi}, {-W, hi}, {-wi, -hi});
    tri({-W, hi}, {-wi, hi}, {-wi, -hi});
    const Mat4& m = transformStack.back();
    // The hit area is the whole outer rectangle, so the empty middle counts as hovered too.
    addParallelogramHitShape(transform_point(m, c + Vec3{-W, -Ho, 0}), mat3_mul(m, {size.x + t, 0, 0}),
                             mat3_mul(m, {0, size.y + t, 0}));
}

void ImDraw::drawRoundedRect(Vec3 c, Vec2 size, r32 r, Vec4 colour) {
    beginShape(Texture(), false);
    // Three rectangles of two triangles and four corner fans of five: 6 + 20 = 26.
    reserveTriangles(26);
    // Distances between the corner centres, clamped so that a radius over half a side does not
    // turn them negative. For size 10 by 6 and r = 1 they are 8 and 4: the middle band spans the
    // full width 10, and the bands above and below it are 8 wide.
    const r32 iw = std::fmax(size.x - 2.0f * r, 0.0f), ih = std::fmax(size.y - 2.0f * r, 0.0f);
    addRectAround({-iw / 2 - r, -ih / 2}, {iw / 2 + r, ih / 2}, c, size, colour);
    addRectAround({-iw / 2, ih / 2}, {iw / 2, ih / 2 + r}, c, size, colour);
    addRectAround({-iw / 2, -ih / 2 - r}, {iw / 2, -ih / 2}, c, size, colour);
    const r32 step = kHalfPi / 5.0f;
    // One quarter arc is computed and mirrored into each corner by these signs.
    const r32 signs[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (const auto& sgn : signs) {
        const Vec3 cc{sgn[0] * iw / 2, sgn[1] * ih / 2, 0};
        for (i32 k = 0; k < 5; ++k) {
            const Vec3 a = cc + Vec3{std::cos(k * step) * r * sgn[0], std::sin(k * step) * r * sgn[1], 0};
            const Vec3 b =
                cc + Vec3{std::cos((k + 1) * step) * r * sgn[0], std::sin((k + 1) * step) * r * sgn[1], 0};
            addTriangleAround(c, size, cc, a, b, colour);
        }
    }
    addTrianglesHitShape();
}

void ImDraw::drawRoundedRectOutline(Vec3 c, Vec2 size, r32 t, r32 a, i32 segments, Vec4 colour) {
    beginShape(Texture(), false);
    const r32 w = size.x, h = size.y;
    // Here a is the inner radius: a negative value picks a quarter of the thickness, and one too
    // large for the hole is cut to half its shorter side. For 10 by 6 with t = 1 and a = 3, the
    // hole is 8 by 4 and a becomes 2.
    if (a < -kFloatEpsilon) {
        a = t * 0.25f;
    } else if (w - 2 * t < 2 * a || h - 2 * t < 2 * a) {
        a = std::fmin((w - 2 * t) / 2, (h - 2 * t) / 2);
    }
    // The outer radius. Here the border lies wholly within size, unlike in drawRectOutline: for 10
    // by 6 with t = 1 and a = 1, f = 2 and iw = 6, so the outer edge is at 3 + 2 = 5.
    const r32 f = t + a;
    const r32 iw = std::fmax(w - 2 * f, 0.0f), ih = std::fmax(h - 2 * f, 0.0f);
    const i32 k = segments > 1 ? segments : 1;
    // Eight triangles for the four straight bands and 3 * k + 1 for each corner add up to 12 * k +
    // 12.
    reserveTriangles(12 * k + 12);
    addRectAround({-iw / 2 - f, -ih / 2}, {-iw / 2 - a, ih / 2}, c, size, colour);
    addRectAround({iw / 2 + a, -ih / 2}, {iw / 2 + f, ih / 2}, c, size, colour);
    addRectAround({-iw / 2, ih / 2 + a}, {iw / 2, ih / 2 + f}, c, size, colour);
    addRectAround({-iw / 2, -ih / 2 - f}, {iw / 2, -ih / 2 - a}, c, size, colour);
    const i32 N = 2 * k;
    const r32 s = kHalfPi / N;
    const r32 signs[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (const auto& sgn : signs) {
        const Vec3 cc{sgn[0] * iw / 2, sgn[1] * ih / 2, 0};
        auto point = [&](r32 alpha, r32 rho) {
            return cc + Vec3{std::cos(alpha) * rho * sgn[0], std::sin(alpha) * rho * sgn[1], 0};
        };
        // The outer arc is sampled at every half step and the inner one at every second. With k =
        // 2 a half step is 22.5 degrees: j = 1 covers inner 0 to 45, j = 3 inner 45 to 90. For j =
        // 1, ap is clamped to 0 and the first triangle has no area.
        for (i32 j = 1; j + 1 <= N; j += 2) {
            const r32 am = (j - 1) * s;
            const r32 ap = std::fmax((j - 2) * s, 0.0f);
            const r32 ac = std::fmin(j * s, kHalfPi);
            const r32 an = std::fmin((j + 1) * s, kHalfPi);
            addTriangleAround(c, size, point(am, a), point(ap, f), point(am, f), colour);
            addTriangleAround(c, size, point(am, a), point(am, f), point(ac, f), colour);
            addTriangleAround(c, size, point(am, a), point(ac, f), point(an, a), colour);
        }
        // The loop samples the outer arc only up to the last odd half step;
        // this closes the sliver between it and the straight band.
        addTriangleAround(c, size, point(kHalfPi, a), point((N - 1) * s, f), point(kHalfPi, f), colour);
    }
    addTrianglesHitShape();
}

template <typename Fn> void ImDraw::drawOriented(Vec3 c, Vec3 up, Vec3 right, Fn&& draw) {
    // The axes are rebuilt from cross products, so right need not be perpendicular to up; only its
    // part across up matters. The two must not be parallel. With right = +X and up = +Y the
    // rotation is the identity.
    const Vec3 z = normalize(cross(right, up));
    const Vec3 x = normalize(cross(up, z));
    const Vec3 u = normalize(up);
    Mat4 rotation;
    rotation.m[0] = x.x, rotation.m[1] = x.y, rotation.m[2] = x.z;
    rotation.m[4] = u.x, rotation.m[5] = u.y, rotation.m[6] = u.z;
    rotation.m[8] = z.x, rotation.m[9] = z.y, rotation.m[10] = z.z;
    // Kept as a copy, not a reference, because pushing batches may move the elements of the list.
    const Mat4 previous = batches.back().model;
    ImDrawBatch rotated = batches.back().copyState();
    // Read from right to left: move c to the origin, rotate, move back, then apply the earlier
    // model. The shape thus turns about its own centre.
    rotated.model = previous * Mat4::translation(c) * rotation * Mat4::translation(-c);
    pushBatch(std::move(rotated));
    draw();
    // Restores the earlier model in a further batch, so that shapes drawn later do not inherit the
    // rotation.
    ImDrawBatch restored = batches.back().copyState();
    restored.model = previous;
    pushBatch(std::move(restored));
}

void ImDraw::drawOrientedRect(Vec3 c, Vec3 up, Vec3 right, Vec2 size, Vec4 colour) {
    drawOriented(c, up, right, [&] { drawRect(c, size, colour); });
}

void ImDraw::drawOrientedRoundedRect(Vec3 c, Vec3 up, Vec3 right, Vec2 size, r32 radius, Vec4 colour) {
    drawOriented(c, up, right, [&] { drawRoundedRect(c, size, radius, colour); });
}

void ImDraw::drawOrientedRectOutline(Vec3 c, Vec3 up, Vec3 right, Vec2 size, r32 thickness, Vec4 colour) {
    drawOriented(c, up, right, [&] { drawRectOutline(c, size, thickness, colour); });
}

void ImDraw::drawOrientedRoundedRectOutline(Vec3 c, Vec3 up, Vec3 right, Vec2 size, r32 thickness, r32 radius,
                                            i32 segments, Vec4 colour) {
    drawOriented(c, up, right, [&] { drawRoundedRectOutline(c, size, thickness, radius, segments, colour); });
}

void ImDraw::drawImage(Vec3 p, Vec2 size, const Texture& texture, Vec2 u0, Vec2 u1) {
    beginShape(texture, false);
    reserveTriangles(2);
    const r32 left = p.x - size.x / 2, right = p.x + size.x / 2;
    const r32 bottom = p.y - size.y / 2, top = p.y + size.y / 2;
    const Vec4 white{1, 1, 1, 1};
    // u0 belongs to the top left corner and u1 to the bottom right, so v grows downwards. Swapping
    // u0.y and u1.y flips the image vertically.
    addTriangle({left, top, p.z}, {right, top, p.z}, {left, bottom, p.z}, {u0.x, u0.y}, {u1.x, u0.y},
                {u0.x, u1.y}, white, white, white);
    addTriangle({right, top, p.z}, {right, bottom, p.z}, {left, bottom, p.z}, {u1.x, u0.y}, {u1.x, u1.y},
                {u0.x, u1.y}, white, white, white);
    addTrianglesHitShape();
}

// --- Hover test ---

bool ImDraw::isLastShapeHovered() {
    dirty = true;
    if (hitShapes.empty()) {
        return false;
    }
    const ImDrawHitShape& hit = hitShapes.back();
    switch (hit.kind) {
    case ImDrawHitShape::Parallelogram:
        return im_draw_ray_parallelogram(hoverRay, hit.corner, hit.edgeA, hit.edgeB).kind == RayHitKind::hit;
    case ImDrawHitShape::Ellipse:
        return im_draw_ray_ellipse(hoverRay, hit.centre, hit.normal, hit.axisU, hit.axisV).kind ==
               RayHitKind::hit;
    case ImDrawHitShape::Triangles: {
        const ImDrawBatch& b = batches.back();
        Ray ray;
        if (b.space == ImDrawSpace::Screen) {
            return false;
        } else if (b.space == ImDrawSpace::Pixel) {
            const ImDrawInput* input = renderer ? renderer->input : nullptr;
            if (!input) {
                return false;
            }
            const Vec2i cursor = input->cursorPosition();
            const Vec2i window = input->windowSize();
            const r32 offset = input->guiPanelOffset();
            // The cursor is y down and pixel space y up, and the GUI panel shifts the view, hence
            // both corrections. Cursor {300, 100}, window height 800 and offset 200 give {100,
            // 700}. The ray starts at z = 100 and looks along -Z.
            ray.origin = {static_cast<r32>(cursor.x) - offset, static_cast<r32>(window.y - cursor.y), 100.0f};
            ray.direction = {0.0f, 0.0f, -1.0f};
        } else {
            ray = ray_transformed(hoverRay, mat4_inverse(hit.model));
        }
        for (i32 i = 0; i < hit.vertexCount / 3; ++i) {
            const i32 at = b.vertexStart + hit.firstVertex + 3 * i;
            if (im_draw_ray_triangle(ray, positions[at], positions[at + 1], positions[at + 2]).kind ==
                RayHitKind::hit) {
                return true;
            }
        }
        return false;
    }
    default:
        return false;
    }
}

bool ImDraw::isLastShapeClicked() {
    // Hover is tested first; without a renderer or an input the answer is then false. Button 0 is
    // asked for its press here, while isLastShapePressed asks whether it is held down.
    if (!isLastShapeHovered()) {
        return false;
    }
    const ImDrawInput* input = renderer ? renderer->input : nullptr;
    return input && input->wasMouseButtonPressed(0);
}

bool ImDraw::isLastShapePressed() {
    if (!isLastShapeHovered()) {
        return false;
    }
    const ImDrawInput* input = renderer ? renderer->input : nullptr;
    return input && input->isMouseButtonDown(0);
}

RayHit ImDraw::lastShapeHit() const {
    RayHit result;
    if (hitShapes.empty()) {
        return result;
    }
    const ImDrawHitShape& hit = hitShapes.back();
    switch (hit.kind) {
    case ImDrawHitShape::Parallelogram:
        return im_draw_ray_parallelogram(hoverRay, hit.corner, hit.edgeA, hit.edgeB);
    case ImDrawHitShape::Ellipse:
        return im_draw_ray_ellipse(hoverRay, hit.centre, hit.normal, hit.axisU, hit.axisV);
    case ImDrawHitShape::Triangles: {
        const ImDrawBatch& b = batches.back();
        // The ray is moved into the shape's model space and the result is not moved back, so
        // origin and offset of a triangle hit are in that space. For the other kinds they are in
        // the space of hoverRay.
        const Ray ray = ray_transformed(hoverRay, mat4_inverse(hit.model));
        for (i32 i = 0; i < hit.vertexCount / 3; ++i) {
            const i32 at = b.vertexStart + hit.firstVertex + 3 * i;
            result = im_draw_ray_triangle(ray, positions[at], positions[at + 1], positions[at + 2]);
            // Returns the first hit in drawing order, which need not be the nearest. Without a hit
            // the caller gets the last triangle's result, which may be degenerate rather than a
            // miss.
            if (result.kind == RayHitKind::hit) {
                return result;
            }
        }
        return result;
    }
    default:
        return result;
    }
}

void ImDraw::removeLastShape() {
    if (hitShapes.empty()) {
        return;
    }
    hitShapes.pop_back();
    ImDrawBatch& b = batches.back();
    if (b.glyphStart >= 0) {
        // Glyphs can only be cut off the end of the shared list, so this batch's range must be its
        // tail. The range is then reset to -1, the mark for a batch without glyphs.
        KAVO_ASSERT(static_cast<size_t>(b.glyphEnd) == glyphInstances.size());
        glyphInstances.resize(glyphInstances.size() - KAVO_CAST(size_t, b.glyphEnd - b.glyphStart));
        b.glyphStart = -1;
        b.glyphEnd = -1;
    }
    if (shapeVertexCounts.empty()) {
        return;
    }
    const i32 n = shapeVertexCounts.back();
    // The three streams run in parallel, so all lose the same number of vertices. The batch stays
    // in the list with a shorter range: 100..130 less 30 becomes the empty 100..100.
    positions.len = positions.len > n ? positions.len - n : 0;
    uvs.len = uvs.len > n ? uvs.len - n : 0;
    colors.len = colors.len > n ? colors.len - n : 0;
    b.vertexEnd -= n;
    KAVO_ASSERT(b.vertexEnd >= b.vertexStart);
    shapeVertexCounts.pop_back();
}

} // namespace Kavo
