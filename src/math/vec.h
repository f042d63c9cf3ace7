#pragma once
// Small plain vector, matrix and quaternion values shared by the engine,
// graphics and geometry code. All are trivially copyable records of f32/i32
// with no invariants; the layout is what GL uniforms and vertex buffers expect.
//
// Mat4 is column-major: m[0..3] is the first column, m[12..14] the
// translation. Quat is stored w first (w, x, y, z).

#include <cmath>

#include "utils/types.h"

namespace Kavo {

struct Vec2 {
    r32 x = 0.0f;
    r32 y = 0.0f;
};

struct Vec3 {
    r32 x = 0.0f;
    r32 y = 0.0f;
    r32 z = 0.0f;
};

struct Vec4 {
    r32 x = 0.0f;
    r32 y = 0.0f;
    r32 z = 0.0f;
    r32 w = 0.0f;
};

struct Vec2i {
    i32 x = 0;
    i32 y = 0;
};

// Sizes and cell indices of volumes (3D textures, grids).
struct Vec3i {
    i32 x = 0;
    i32 y = 0;
    i32 z = 0;
};

// Rectangles are Vec4i as (x, y, width, height).
struct Vec4i {
    i32 x = 0;
    i32 y = 0;
    i32 z = 0;
    i32 w = 0;
};

struct Quat {
    r32 w = 1.0f;
    r32 x = 0.0f;
    r32 y = 0.0f;
    r32 z = 0.0f;
};

struct Mat4 {
    r32 m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static Mat4 identity() { return Mat4{}; }
    static Mat4 translation(Vec3 t) {
        Mat4 r;
        r.m[12] = t.x;
        r.m[13] = t.y;
        r.m[14] = t.z;
        return r;
    }
    static Mat4 scale(Vec3 s) {
        Mat4 r;
        r.m[0] = s.x;
        r.m[5] = s.y;
        r.m[10] = s.z;
        return r;
    }
    r32& operator[](i32 i) { return m[i]; }
    r32 operator[](i32 i) const { return m[i]; }
};

// --- Equality (exact; tolerant comparisons belong to the caller) ---
inline bool operator==(Vec2 a, Vec2 b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(Vec3 a, Vec3 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator==(Vec4 a, Vec4 b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator==(Vec2i a, Vec2i b) {
    return a.x == b.x && a.y == b.y;
}
inline bool operator==(Vec3i a, Vec3i b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator==(Vec4i a, Vec4i b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator==(Quat a, Quat b) {
    return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
}

// --- Vec2 arithmetic ---
inline Vec2 operator+(Vec2 a, Vec2 b) {
    return {a.x + b.x, a.y + b.y};
}
inline Vec2 operator-(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
inline Vec2 operator*(Vec2 a, r32 s) {
    return {a.x * s, a.y * s};
}
inline Vec2 operator*(r32 s, Vec2 a) {
    return a * s;
}

// --- Vec3 arithmetic ---
inline Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator-(Vec3 a) {
    return {-a.x, -a.y, -a.z};
}
inline Vec3 operator*(Vec3 a, r32 s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline Vec3 operator*(r32 s, Vec3 a) {
    return a * s;
}
inline Vec3 operator/(Vec3 a, r32 s) {
    return {a.x / s, a.y / s, a.z / s};
}
inline Vec3& operator+=(Vec3& a, Vec3 b) {
    return a = a + b;
}
inline Vec3& operator-=(Vec3& a, Vec3 b) {
    return a = a - b;
}

inline r32 dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline r32 length(Vec3 a) {
    return std::sqrt(dot(a, a));
}
// A zero vector stays zero.
inline Vec3 normalize(Vec3 a) {
    const r32 len = length(a);
    return len > 0.0f ? a / len : a;
}

// --- Vec4 arithmetic ---
inline Vec4 operator+(Vec4 a, Vec4 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
inline Vec4 operator-(Vec4 a, Vec4 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
inline Vec4 operator*(Vec4 a, r32 s) {
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}

// --- Mat4 ---
// Column-major product a · b (b is applied first).
inline Mat4 operator*(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (i32 col = 0; col < 4; ++col) {
        for (i32 row = 0; row < 4; ++row) {
            r32 sum = 0.0f;
            for (i32 k = 0; k < 4; ++k) {
                sum += a.m[k * 4 + row] * b.m[col * 4 + k];
            }
            r.m[col * 4 + row] = sum;
        }
    }
    return r;
}
inline Vec4 operator*(const Mat4& a, Vec4 v) {
    return {a.m[0] * v.x + a.m[4] * v.y + a.m[8] * v.z + a.m[12] * v.w,
            a.m[1] * v.x + a.m[5] * v.y + a.m[9] * v.z + a.m[13] * v.w,
            a.m[2] * v.x + a.m[6] * v.y + a.m[10] * v.z + a.m[14] * v.w,
            a.m[3] * v.x + a.m[7] * v.y + a.m[11] * v.z + a.m[15] * v.w};
}
// The matrix applied to p as a point (w = 1), without perspective divide.
inline Vec3 transform_point(const Mat4& a, Vec3 p) {
    return {a.m[0] * p.x + a.m[4] * p.y + a.m[8] * p.z + a.m[12],
            a.m[1] * p.x + a.m[5] * p.y + a.m[9] * p.z + a.m[13],
            a.m[2] * p.x + a.m[6] * p.y + a.m[10] * p.z + a.m[14]};
}
// The matrix applied to d as a direction (w = 0).
inline Vec3 transform_direction(const Mat4& a, Vec3 d) {
    return {a.m[0] * d.x + a.m[4] * d.y + a.m[8] * d.z, a.m[1] * d.x + a.m[5] * d.y + a.m[9] * d.z,
            a.m[2] * d.x + a.m[6] * d.y + a.m[10] * d.z};
}

// --- Quat ---
// Hamilton product a · b (b is applied first).
inline Quat operator*(Quat a, Quat b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
inline Quat quat_from_axis_angle(Vec3 unitAxis, r32 radians) {
    const r32 s = std::sin(radians * 0.5f);
    return {std::cos(radians * 0.5f), unitAxis.x * s, unitAxis.y * s, unitAxis.z * s};
}
// Rotates v by the unit quaternion q.
inline Vec3 rotate(Quat q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = 2.0f * cross(u, v);
    return v + q.w * t + cross(u, t);
}
// Column-major rotation matrix of the unit quaternion q.
inline Mat4 quat_to_mat4(Quat q) {
    Mat4 r;
    const r32 xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const r32 xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const r32 wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    r.m[0] = 1.0f - 2.0f * (yy + zz);
    r.m[1] = 2.0f * (xy + wz);
    r.m[2] = 2.0f * (xz - wy);
    r.m[4] = 2.0f * (xy - wz);
    r.m[5] = 1.0f - 2.0f * (xx + zz);
    r.m[6] = 2.0f * (yz + wx);
    r.m[8] = 2.0f * (xz + wy);
    r.m[9] = 2.0f * (yz - wx);
    r.m[10] = 1.0f - 2.0f * (xx + yy);
    return r;
}

} // namespace Kavo

using Kavo::Quat;
using Kavo::Vec2;
using Kavo::Vec2i;
using Kavo::Vec3;
using Kavo::Vec3i;
using Kavo::Vec4;
using Kavo::Vec4i;
