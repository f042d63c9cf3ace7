#pragma once
// Ray, matrix and quaternion routines of the transform gizmo's drags: plane
// and sphere hits, scale and rotation parts of a 4 x 4 matrix, Euler angle
// extraction and composition. Column-major Kavo::Mat4 (element 4*c + r).
// Single precision, no allocation, any thread.

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// Results of the hit routines.
constexpr i32 kPlaneHit = 1;
constexpr i32 kPlaneParallel = 2;
constexpr i32 kSphereHit = 4;
constexpr i32 kSphereMiss = 0;

// Normalises normal and direction in place. kPlaneParallel when
// |n . d| < 1.1920929e-7; otherwise writes the hit (behind the origin too).
i32 intersect_ray_plane(Vec3& normal, Vec3 planePoint, Vec3 origin, Vec3& direction, Vec3* out);
// A hit in front of the origin of the ray origin + t * direction with the
// sphere, from the roots t0 = q / a and t1 = c / q (q the numerically stable
// half of the quadratic): t0 when positive, else t1 when positive (from inside
// the sphere: the one hit ahead; from outside: the root t0, the far side).
// kSphereHit with the point, kSphereMiss otherwise.
i32 intersect_ray_sphere(Vec3 origin, Vec3 centre, Vec3 direction, r32 radius, Vec3* out);

// Lengths of columns 0-2 (all four components).
Vec3 mat4_scale_magnitudes(const Mat4& m);
// The same lengths, each negated when its column's first three components sum below 0.
Vec3 mat4_signed_scale(const Mat4& m);
// Upper 3 x 3 with each row divided by its length; no translation; last element 1.
Mat4 mat4_rotation_part(const Mat4& m);
// Quaternion (w, x, y, z) of the rotation part (trace method).
Quat mat4_to_quat(const Mat4& m);
// Angles (radians) of the x_y_z order (x applied first) of the rotation part.
Vec3 mat4_to_euler_xyz(const Mat4& m);
// (qz * qy) * qx and (qx * qy) * qz of axis-angle quaternions, angles in radians.
Quat euler_xyz_to_quat(Vec3 angles);
Quat euler_zyx_to_quat(Vec3 angles);

Vec3 mat4_translation(const Mat4& m);
// Column i (0-2) as a direction.
Vec3 mat4_column(const Mat4& m, i32 i);
bool vec3_has_nan(Vec3 v);

} // namespace Kavo
