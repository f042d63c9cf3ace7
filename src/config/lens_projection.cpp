/*
 * Maps scene points to image points through a camera's lens polynomial, and image points back to
 * rays. The forward path moves the point into camera space, turns its angle from the axis into a
 * radius and adds the lens offset; the inverse path removes the offset and finds the angle by
 * bisection. The field of view is measured between rays from the inverse path. Both paths must
 * agree on aspect, offset and rotation order, or a projected point no longer returns to its ray.
 */
#include "config/lens_projection.h"

#include <algorithm>
#include <cmath>

#include "config/lens_coefficients.h"
#include "math/quaternion.h"
#include "math/rotation.h"

namespace Kavo {
namespace {

constexpr r32 kEpsilon = 1.1920929e-7f;
// Half and whole turn as the field-of-view rule writes them (not full-precision pi).
constexpr r32 kHalfTurn = 3.14159f;
constexpr r32 kWholeTurn = 6.28318f;

// r(theta) = k0 t + k1 t^2 + k2 t^3 + k3 t^4 + k4 t^5, summed in that order.
r32 lens_radius(const std::array<r32, 5>& k, r32 theta) {
    r32 power = theta;
    r32 r = 0.0f;
    for (r32 coefficient : k) {
        r += coefficient * power;
        power *= theta;
    }
    return r;
}

// Same polynomial in nested form, as the inverse mapping evaluates it.
r32 lens_radius_nested(const std::array<r32, 5>& k, r32 theta) {
    return theta * (k[0] + theta * (k[1] + theta * (k[2] + theta * (k[3] + theta * k[4]))));
}

Quat quat_inverse(Quat q) {
    const r32 n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    return Quat{q.w / n, -q.x / n, -q.y / n, -q.z / n};
}

// acos yields at most half a turn, so the sum of both axis angles tells when the rays span more.
// For two opposite rays at theta 1.7 the sum is 3.4, acos gives about 2.883, and the result is
// 6.28318 - 2.883, about 3.4.
r32 ray_angle(const CameraViewRay& a, const CameraViewRay& b) {
    const r32 angle = std::acos(dot(normalize(a.direction), normalize(b.direction)));
    return a.theta + b.theta > kHalfTurn ? kWholeTurn - angle : angle;
}

} // namespace

CameraViewProjection camera_view_project_point(Vec3 viewPosition, Quat viewOrientation,
                                               const std::array<r32, 5>& k, Vec2 offset, r32 maxTheta,
                                               r32 cropLeft, r32 cropRight, r32 cropDown, r32 cropUp,
                                               r32 cropCircular, i32 width, i32 height, Vec3* point,
                                               Vec3 rigPosition, Quat rigOrientation) {
    const Vec3 centre = rigPosition + quat_rotate(rigOrientation, viewPosition);
    const Quat orientation = quat_mul(rigOrientation, viewOrientation);
    const Vec3 d = quat_rotate(quat_inverse(orientation), *point - centre);
    *point = d;

    const r32 aspect = static_cast<r32>(width) / static_cast<r32>(height);
    // The angle runs from 0 straight ahead to pi behind the camera. The floor on the length avoids
    // 0 / 0 for a point at the camera centre, which gets a quarter turn.
    const r32 theta = std::acos(-d.z / std::max(length(d), kEpsilon));
    const r32 r = lens_radius(k, theta);
    const r32 rho = std::sqrt(d.x * d.x + d.y * d.y);
    // On the optical axis the radial direction is undefined; r is 0 there for
    // any lens with r(0) = 0, so the point lands on the lens centre.
    const r32 px = rho > 0.0f ? d.x / rho * r : 0.0f;
    const r32 py = rho > 0.0f ? d.y / rho * r : 0.0f;
    // For a 200 x 100 image the aspect is 2, so px = 1 without offset gives u = 0.75 and pixel x =
    // 150.
    const r32 u = (px + offset.x) / aspect * 0.5f + 0.5f;
    const r32 v = (py + offset.y) * 0.5f + 0.5f;

    CameraViewProjection out;
    out.normalised = Vec2{u * aspect, 1.0f - v};
    out.pixel = Vec2{u * static_cast<r32>(width), (1.0f - v) * static_cast<r32>(height)};

    if (theta > maxTheta || u < cropLeft || u > 1.0f - cropRight || v < cropDown || v > 1.0f - cropUp) {
        return out;
    }
    // Distance from the cropped rectangle's centre to its corners; a circular
    // margin of 0 puts the circle through the corners.
    const r32 cropWidth = aspect * (1.0f - cropLeft - cropRight);
    const r32 cropHeight = 1.0f - cropDown - cropUp;
    const r32 cornerDistance = std::sqrt(cropWidth * cropWidth + cropHeight * cropHeight);
    // x spans -aspect to aspect, so the crop centre sits at aspect * (cropLeft - cropRight), and
    // cropWidth and cropHeight are half extents in the same units.
    const r32 dx = px + offset.x - aspect * (cropLeft - cropRight);
    const r32 dy = py + offset.y - (cropDown - cropUp);
    const r32 margin = (cornerDistance - std::sqrt(dx * dx + dy * dy)) / cornerDistance;
    // The margin is 1 at the crop centre and 0 on the circle through its corners; a margin equal
    // to cropCircular still counts as visible.
    out.visible = !(margin < cropCircular);
    return out;
}

CameraViewRay camera_view_pixel_to_ray(const Config::CameraRigSettingsView& view, i32 width, i32 height,
                                       Vec3 rigPosition, Quat rigOrientation, Vec2 imagePoint) {
    const std::array<r32, 5> k = Config::lens_coefficients(view.k);
    const r32 aspect = static_cast<r32>(width) / static_cast<r32>(height);
    const r32 xp = 2.0f * imagePoint.x - aspect - view.offset.x;
    const r32 yp = 2.0f * imagePoint.y - 1.0f - view.offset.y;
    const r32 rho = std::sqrt(xp * xp + yp * yp);

    // The search needs a radius that grows with theta over the whole range. With k0 = 1, the other
    // coefficients 0, max_theta 3 and rho 1, it tries 1.5, 0.75, 1.125 and closes in on 1.
    r32 low = 0.0f;
    r32 high = view.max_theta;
    r32 theta = 0.0f;
    for (int i = 0; i < 32; i++) {
        theta = (low + high) * 0.5f;
        if (rho < lens_radius_nested(k, theta)) {
            high = theta;
        } else {
            low = theta;
        }
    }
    const r32 phi = rho < kEpsilon ? 0.0f : std::atan2(yp, xp);
    const Vec3 cameraDirection{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                               -std::cos(theta)};
    const Quat viewOrientation = view.rotation.toQuat(RotationOrder::z_y_x);

    CameraViewRay ray;
    ray.theta = theta;
    ray.direction = quat_rotate(rigOrientation, quat_rotate(viewOrientation, cameraDirection));
    ray.origin = rigPosition + quat_rotate(rigOrientation, view.position);
    return ray;
}

Vec3 camera_view_field_of_view(const Config::CameraRigSettingsView& view, i32 width, i32 height,
                               Vec3 rigPosition, Quat rigOrientation) {
    const r32 a = static_cast<r32>(width) / static_cast<r32>(height);
    auto ray = [&](r32 x, r32 y) {
        return camera_view_pixel_to_ray(view, width, height, rigPosition, rigOrientation, Vec2{x, y});
    };
    const r32 horizontal = ray_angle(ray(0.0f, 0.5f), ray(a, 0.5f));
    const r32 vertical = ray_angle(ray(a * 0.5f, 1.0f), ray(a * 0.5f, 0.0f));
    // An off-centre lens can make the two diagonals differ, so their mean is returned.
    const r32 diagonal =
        (ray_angle(ray(0.0f, 1.0f), ray(a, 0.0f)) + ray_angle(ray(a, 1.0f), ray(0.0f, 0.0f))) * 0.5f;
    return Vec3{horizontal, vertical, diagonal};
}

} // namespace Kavo
