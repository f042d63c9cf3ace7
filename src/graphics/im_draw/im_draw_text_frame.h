#pragma once
// Frames and hit-shape directions shared by the glyph-curve and atlas text calls.

#include "graphics/im_draw/im_draw_font.h"
#include "math/vec.h"

namespace Kavo::im_draw_text {

struct Mat3 {
    Vec3 c0, c1, c2; // columns
};

inline Mat3 upper3(const Mat4& m) {
    return {{m.m[0], m.m[1], m.m[2]}, {m.m[4], m.m[5], m.m[6]}, {m.m[8], m.m[9], m.m[10]}};
}

inline Mat3 mul(const Mat3& a, const Mat3& b) {
    auto apply = [&](Vec3 v) {
        return a.c0 * v.x + a.c1 * v.y + a.c2 * v.z;
    };
    return {apply(b.c0), apply(b.c1), apply(b.c2)};
}

// First two columns of the inverse-transpose (cofactors over the determinant,
// which is deliberately not tested: a singular frame gives non-finite edges).
inline void inverse_transpose_xy(const Mat3& x, Vec3& nx, Vec3& ny) {
    const Vec3 bc = cross(x.c1, x.c2);
    const r32 det = dot(x.c0, bc);
    const r32 inv = 1.0f / det;
    nx = bc * inv;
    ny = cross(x.c2, x.c0) * inv;
}

// Columns right / |right|, up / |up|, normalize(right x up) and the position.
inline Mat4 text_frame(Vec3 right, Vec3 up, Vec3 position) {
    const Vec3 r = right / length(right);
    const Vec3 u = up / length(up);
    const Vec3 n = normalize(cross(right, up));
    Mat4 f;
    f.m[0] = r.x, f.m[1] = r.y, f.m[2] = r.z;
    f.m[4] = u.x, f.m[5] = u.y, f.m[6] = u.z;
    f.m[8] = n.x, f.m[9] = n.y, f.m[10] = n.z;
    f.m[12] = position.x, f.m[13] = position.y, f.m[14] = position.z;
    return f;
}

} // namespace Kavo::im_draw_text

namespace Kavo {
// The atlas's first font; an atlas without fonts is a broken invariant.
ImFont& im_draw_first_font(ImDrawFont& font);
} // namespace Kavo
