/*
 * Turns rays into hit points on a plane or sphere, and splits a matrix into translation, scale and
 * rotation. The quaternion and Euler extractions both divide the rows of the upper 3 x 3 by their
 * lengths first, so a uniform scale drops out. Euler angles go back to quaternions through the
 * axis-angle routines. Nothing is kept between calls; results travel through return values and out
 * parameters.
 */
#include "math/gizmo_math.h"

#include <cmath>

#include "math/quaternion.h"

namespace Kavo {

namespace {
constexpr r32 kEpsilon = 1.1920929e-7f;

r32 column_length(const Mat4& m, i32 c) {
    const r32* col = &m.m[4 * c];
    return std::sqrt(col[0] * col[0] + col[1] * col[1] + col[2] * col[2] + col[3] * col[3]);
}
} // namespace

// The caller's normal and direction are changed even when the result is kPlaneParallel, while out
// is written only on a hit. With both at unit length, denom is the cosine between them, which
// makes the epsilon test independent of the lengths passed in, and t is a distance.
i32 intersect_ray_plane(Vec3& normal, Vec3 planePoint, Vec3 origin, Vec3& direction, Vec3* out) {
    normal = normalize(normal);
    direction = normalize(direction);
    const r32 denom = dot(normal, direction);
    if (std::fabs(denom) < kEpsilon) {
        return kPlaneParallel;
    }
    const r32 t = dot(planePoint - origin, normal) / denom;
    *out = origin + t * direction;
    return kPlaneHit;
}

// Solves a*t^2 + b*t + c = 0 for the ray parameter. The direction need not be unit length, because
// a carries its squared length. On a miss out is left alone.
i32 intersect_ray_sphere(Vec3 origin, Vec3 centre, Vec3 direction, r32 radius, Vec3* out) {
    const Vec3 l = origin - centre;
    const r32 a = dot(direction, direction);
    const r32 b = 2.0f * dot(direction, l);
    const r32 c = dot(l, l) - radius * radius;
    const r32 disc = b * b - 4.0f * a * c;
    // The zero-direction test must come before the division by a.
    if (disc < 0.0f || a == 0.0f) {
        return kSphereMiss;
    }
    // The root is added with the sign of b, so the two terms never cancel. From (0,0,5) along
    // (0,0,-1) at a unit sphere in the origin: b = -10, c = 24, disc = 4, q = 6, giving t0 = 6 and
    // t1 = 4.
    const r32 q = -0.5f * (b + (b < 0.0f ? -1.0f : 1.0f) * std::sqrt(disc));
    const r32 t0 = q / a;
    // q is 0 when b and disc are both 0; the guard avoids dividing by it.
    const r32 t1 = q != 0.0f ? c / q : 0.0f;
    r32 t = 0.0f;
    if (t0 > 0.0f) {
        t = t0;
    } else if (t1 > 0.0f) {
        t = t1;
    } else {
        return kSphereMiss;
    }
    *out = origin + t * direction;
    return kSphereHit;
}

Vec3 mat4_scale_magnitudes(const Mat4& m) { return Vec3{column_length(m, 0), column_length(m, 1), column_length(m, 2)}; }

Vec3 mat4_signed_scale(const Mat4& m) {
    Vec3 s = mat4_scale_magnitudes(m);
    r32* parts[3] = {&s.x, &s.y, &s.z};
    for (i32 c = 0; c < 3; ++c) {
        // The length alone has no sign, so the component sum supplies it: column (0, -2, 0, 0) has
        // length 2 and sum -2, and yields -2.
        if (m.m[4 * c] + m.m[4 * c + 1] + m.m[4 * c + 2] < 0.0f) {
            *parts[c] = -*parts[c];
        }
    }
    return s;
}

// a, b and c are one row taken across the three columns. Each row needs a non-zero length, since 0
// / 0 gives NaN.
Mat4 mat4_rotation_part(const Mat4& m) {
    Mat4 r;
    for (i32 row = 0; row < 3; ++row) {
        const r32 a = m.m[row], b = m.m[4 + row], c = m.m[8 + row];
        const r32 len = std::sqrt(a * a + b * b + c * c);
        r.m[row] = a / len;
        r.m[4 + row] = b / len;
        r.m[8 + row] = c / len;
    }
    r.m[3] = r.m[7] = r.m[11] = 0.0f;
    r.m[12] = r.m[13] = r.m[14] = 0.0f;
    r.m[15] = 1.0f;
    return r;
}

Quat mat4_to_quat(const Mat4& input) {
    const Mat4 m = mat4_rotation_part(input);
    // R(r, c) = m[4c + r]
    auto R = [&m](i32 r, i32 c) { return m.m[4 * c + r]; };
    const r32 trace = R(0, 0) + R(1, 1) + R(2, 2);
    Quat q;
    // With a positive trace, w is large enough to divide by. A quarter turn about z has trace 1,
    // so s = 0.3536, w = 0.7071 and z = 2 * s = 0.7071. The other branches start from the largest
    // diagonal element, which keeps their square root away from 0: a half turn about x has the
    // diagonal (1, -1, -1), so s = 4, x = 1 and w = 0.
    if (trace > 0.0f) {
        const r32 s = 0.5f / std::sqrt(trace + 1.0f);
        q.w = 0.25f / s;
        q.x = (R(2, 1) - R(1, 2)) * s;
        q.y = (R(0, 2) - R(2, 0)) * s;
        q.z = (R(1, 0) - R(0, 1)) * s;
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        const r32 s = 2.0f * std::sqrt(1.0f + R(0, 0) - R(1, 1) - R(2, 2));
        q.w = (R(2, 1) - R(1, 2)) / s;
        q.x = 0.25f * s;
        q.y = (R(0, 1) + R(1, 0)) / s;
        q.z = (R(0, 2) + R(2, 0)) / s;
    } else if (R(1, 1) > R(2, 2)) {
        const r32 s = 2.0f * std::sqrt(1.0f + R(1, 1) - R(0, 0) - R(2, 2));
        q.w = (R(0, 2) - R(2, 0)) / s;
        q.x = (R(0, 1) + R(1, 0)) / s;
        q.y = 0.25f * s;
        q.z = (R(1, 2) + R(2, 1)) / s;
    } else {
        const r32 s = 2.0f * std::sqrt(1.0f + R(2, 2) - R(0, 0) - R(1, 1));
        q.w = (R(1, 0) - R(0, 1)) / s;
        q.x = (R(0, 2) + R(2, 0)) / s;
        q.y = (R(1, 2) + R(2, 1)) / s;
        q.z = 0.25f * s;
    }
    return q;
}

Vec3 mat4_to_euler_xyz(const Mat4& input) {
    // e(c, r): element in column c, row r, divided by the length of row r.
    r32 rowLength[3];
    for (i32 r = 0; r < 3; ++r) {
        rowLength[r] = std::sqrt(input.m[r] * input.m[r] + input.m[4 + r] * input.m[4 + r] +
                                 input.m[8 + r] * input.m[8 + r]);
    }
    auto e = [&](i32 c, i32 r) { return input.m[4 * c + r] / rowLength[r]; };
    const r32 x = std::atan2(e(1, 2), e(2, 2));
    // The square root is not negative, so y stays within -pi/2 to pi/2.
    const r32 y = std::atan2(-e(0, 2), std::sqrt(e(0, 1) * e(0, 1) + e(0, 0) * e(0, 0)));
    // Uses the x just found together with columns 1 and 2, so z stays determined at y = +-pi/2,
    // where e(0, 0) and e(0, 1) both vanish.
    const r32 z = std::atan2(e(2, 0) * std::sin(x) - e(1, 0) * std::cos(x),
                             e(1, 1) * std::cos(x) - e(2, 1) * std::sin(x));
    return Vec3{x, y, z};
}

// Composes in the order that mat4_to_euler_xyz extracts, so its angles can be fed back here to
// rebuild the rotation.
Quat euler_xyz_to_quat(Vec3 a) {
    const Quat qx = quat_from_axis_angle(a.x, Vec3{1, 0, 0});
    const Quat qy = quat_from_axis_angle(a.y, Vec3{0, 1, 0});
    const Quat qz = quat_from_axis_angle(a.z, Vec3{0, 0, 1});
    return quat_mul(quat_mul(qz, qy), qx);
}

Quat euler_zyx_to_quat(Vec3 a) {
    const Quat qx = quat_from_axis_angle(a.x, Vec3{1, 0, 0});
    const Quat qy = quat_from_axis_angle(a.y, Vec3{0, 1, 0});
    const Quat qz = quat_from_axis_angle(a.z, Vec3{0, 0, 1});
    return quat_mul(quat_mul(qx, qy), qz);
}

Vec3 mat4_translation(const Mat4& m) { return Vec3{m.m[12], m.m[13], m.m[14]}; }

Vec3 mat4_column(const Mat4& m, i32 i) { return Vec3{m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]}; }

bool vec3_has_nan(Vec3 v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

} // namespace Kavo
