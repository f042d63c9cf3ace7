/*
 * Builds rotation and view matrices, multiplies and inverts 4 x 4 matrices, and carries rays
 * between spaces. A default-constructed Mat4 is the identity, and the builders rely on that by
 * writing just the elements that differ. Products and inverses fill a local result, so a caller
 * may assign it back to one of the inputs. A typical path inverts a matrix and passes the result
 * to ray_transformed to bring a ray into local space.
 */
#include "math/matrix.h"

#include <cmath>

namespace Kavo {

// Rodrigues' formula written out. The axis is not normalised here; another length would mix
// scaling into the result. A quarter turn about (0, 0, 1) has c = 0, s = 1 and t = 1, so m[1] = 1
// and m[4] = -1, which takes +x to +y.
Mat4 mat4_rotation(r32 angle, Vec3 axis) {
    const r32 c = std::cos(angle);
    const r32 s = std::sin(angle);
    const r32 t = 1.0f - c;
    const r32 x = axis.x, y = axis.y, z = axis.z;
    Mat4 r; // element 4 * column + row
    r.m[0] = t * x * x + c;
    r.m[1] = t * x * y + s * z;
    r.m[2] = t * x * z - s * y;
    r.m[4] = t * x * y - s * z;
    r.m[5] = t * y * y + c;
    r.m[6] = t * y * z + s * x;
    r.m[8] = t * x * z + s * y;
    r.m[9] = t * y * z - s * x;
    r.m[10] = t * z * z + c;
    return r;
}

// Column j of the result is A applied to column j of B. For j = 3 this sends B's translation
// through A and then adds A's own translation.
Mat4 mat4_mul(const Mat4& A, const Mat4& B) {
    const r32* a = A.m;
    const r32* b = B.m;
    Mat4 r;
    for (int j = 0; j < 4; ++j) {
        const r32 b0 = b[4 * j], b1 = b[4 * j + 1], b2 = b[4 * j + 2], b3 = b[4 * j + 3];
        r.m[4 * j + 0] = a[0] * b0 + a[4] * b1 + a[8] * b2 + a[12] * b3;
        r.m[4 * j + 1] = a[1] * b0 + a[5] * b1 + a[9] * b2 + a[13] * b3;
        r.m[4 * j + 2] = a[2] * b0 + a[6] * b1 + a[10] * b2 + a[14] * b3;
        r.m[4 * j + 3] = a[3] * b0 + a[7] * b1 + a[11] * b2 + a[15] * b3;
    }
    return r;
}

// c receives the cofactors already transposed, so it can be scaled straight into the result
// without another transpose. Each entry is a signed sum of six triple products, and a wrong sign
// or index in one of them spoils a single element of the inverse.
Mat4 mat4_inverse(const Mat4& M) {
    const r32* m = M.m;
    r32 c[16];
    c[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    c[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    c[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    c[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    c[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    c[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    c[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    c[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    c[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    c[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    c[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    c[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    c[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    c[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    c[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    c[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // Expands along m[0] to m[3], reusing the four cofactors that match them. A scale of 2 on x, y
    // and z has c[0] = 4 and det = 8, so r.m[0] = 4 / 8 = 0.5.
    const r32 det = m[0] * c[0] + m[1] * c[4] + m[2] * c[8] + m[3] * c[12];
    Mat4 r;
    // Only an exact 0 is caught; a nearly singular matrix goes on and gives very large elements.
    // Callers cannot tell this fallback from a genuine identity inverse.
    if (det == 0.0f) {
        return r; // identity
    }
    const r32 inv = 1.0f / det;
    for (int i = 0; i < 16; ++i) {
        r.m[i] = c[i] * inv;
    }
    return r;
}

// Because the direction keeps its transformed length, an affine m leaves the ray parameter
// unchanged: the point at t on the new ray is the image of the point at t on the old one.
Ray ray_transformed(const Ray& ray, const Mat4& m) {
    return {transform_point(m, ray.origin), transform_direction(m, ray.direction)};
}

Vec3 ray_point_at(const Ray& ray, r32 t) {
    return {ray.origin.x + ray.direction.x * t, ray.origin.y + ray.direction.y * t,
            ray.origin.z + ray.direction.z * t};
}

// Needs eye and target to differ and up not to be parallel to the view direction; otherwise a zero
// vector reaches normalize. The second cross product makes u perpendicular to f, so up itself may
// be tilted.
Mat4 mat4_look_at(Vec3 eye, Vec3 target, Vec3 up) {
    const Vec3 f = normalize(target - eye);
    const Vec3 s = normalize(cross(f, up));
    const Vec3 u = cross(s, f);
    Mat4 m;
    // The camera axes go into the rows, which is the inverse of a pure rotation, and the dot
    // products then move eye to the origin. From (0, 0, 5) towards the origin, f = (0, 0, -1) and
    // m[14] = -5, so the target ends up 5 units along -Z.
    m.m[0] = s.x;
    m.m[4] = s.y;
    m.m[8] = s.z;
    m.m[1] = u.x;
    m.m[5] = u.y;
    m.m[9] = u.z;
    m.m[2] = -f.x;
    m.m[6] = -f.y;
    m.m[10] = -f.z;
    m.m[12] = -dot(s, eye);
    m.m[13] = -dot(u, eye);
    m.m[14] = dot(f, eye);
    return m;
}

} // namespace Kavo
