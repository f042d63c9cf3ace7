#pragma once
// The lens model of a camera view (Kavo::Config::CameraRigSettingsView)
// evaluated on the CPU: where a scene point lands in a camera's image, the ray
// through an image point, and the camera's field of view. The mapping is the
// one the stitching shaders sample with, so a point lands where they read it.
//
// Conventions: quaternions w, x, y, z, made from the Kavo::Rotation fields
// with toQuat(z_y_x); the camera looks along its -Z axis, +X right, +Y up; the
// image plane spans x in [-A, A], y in [-1, 1] with A = width / height.
// Pure single-precision functions without state or allocation; any thread.

#include <array>

#include "config/camera_rig_settings.h"
#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

struct CameraViewProjection {
    bool visible = false; // imaged inside the crop
    Vec2 normalised;      // (u * A, 1 - v): x 0..A left to right, y 0..1 top to bottom
    Vec2 pixel;           // (u * width, (1 - v) * height) from the top-left corner, not rounded
};

struct CameraViewRay {
    r32 theta = 0.0f; // radians from the optical axis
    Vec3 origin;      // camera centre in the scene
    Vec3 direction;   // unit direction in scene axes
};

// Maps `*point` (scene) into the image of one camera; on return `*point` holds
// the point in camera space. Crop values are fractions of the image cut off
// at each edge (0 = none); `cropCircular` is the circular margin (0 = none).
// A point on the optical axis lands on the lens centre. The coordinates are
// filled whether or not the point is visible.
CameraViewProjection camera_view_project_point(Vec3 viewPosition, Quat viewOrientation,
                                               const std::array<r32, 5>& k, Vec2 offset, r32 maxTheta,
                                               r32 cropLeft, r32 cropRight, r32 cropDown, r32 cropUp,
                                               r32 cropCircular, i32 width, i32 height, Vec3* point,
                                               Vec3 rigPosition, Quat rigOrientation);

// The ray through image point `imagePoint` (x 0..A left to right, y 0..1 bottom
// to top) of a view of the rig at `rigPosition` / `rigOrientation`. theta comes
// from 32 bisection steps over [0, max_theta], so a radius beyond the lens
// gives max_theta.
CameraViewRay camera_view_pixel_to_ray(const Config::CameraRigSettingsView& view, i32 width, i32 height,
                                       Vec3 rigPosition, Quat rigOrientation, Vec2 imagePoint);

// Horizontal, vertical and diagonal field of view of a view in radians,
// measured between rays through the image edges (crop and rig pose play no
// part). Two rays more than half a turn apart count the long way round.
Vec3 camera_view_field_of_view(const Config::CameraRigSettingsView& view, i32 width, i32 height,
                               Vec3 rigPosition, Quat rigOrientation);

} // namespace Kavo
