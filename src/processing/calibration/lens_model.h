#pragma once
// The lens and pose model the board calibration fits: the solver's record of
// one camera (CameraParameters), the placement of a target at one capture
// (CaptureSetPose), the projection of a target point into a camera image and
// the reprojection residual the solver minimises.
//
// Units: metres, radians, pixels (x right, y down, origin top-left).
// Quaternions are (w, x, y, z), Hamilton products; a camera looks along its
// own -Z axis. The lens maps the angle theta from the optical axis to
// r = k0 t + k1 t^2 + k2 t^3 + k3 t^4 + k4 t^5 in half image heights.
// A target's origin is stored as (distance, yaw, pitch): the point reached by
// turning (0, 0, -d) by pitch about x, then by yaw about y.
//
// project_point is one template evaluated on doubles and on Ceres jets, so the
// solver's derivatives and the plain reprojection follow the same steps.

#include <cmath>
#include <vector>

#include "math/vec.h"
#include "utils/types.h"

// Only the solver's cost function type is named here; the templates below are
// evaluated on ceres::Jet by the solver's own units, which include Ceres.
namespace ceres {
class CostFunction;
}

namespace Kavo {

struct CameraParameters {
    r64 position[3] = {0, 0, 0};
    r64 rotation[4] = {1, 0, 0, 0}; // camera frame -> rig frame
    r64 offset[2] = {0, 0};         // lens centre shift, half image heights
    r64 k[5] = {1, 0, 0, 0, 0};
    i32 no = 0;
};

struct CaptureSetPose {
    r64 rotation[4] = {1, 0, 0, 0}; // target frame -> rig frame
    r64 position[3] = {0, 0, 0};    // distance, yaw, pitch of the target origin
    i32 id = 0;
    bool isMarker = false;
};

// One detected corner: its pixel and the same corner in the target's frame.
struct ObservationPoint {
    Vec2 image;
    Vec3 board;
};

namespace lens_detail {

template <typename T> void quat_rotate(const T q[4], const T v[3], T out[3]) {
    // t = 2 (u x v); v + w t + u x t
    const T t0 = T(2) * (q[2] * v[2] - q[3] * v[1]);
    const T t1 = T(2) * (q[3] * v[0] - q[1] * v[2]);
    const T t2 = T(2) * (q[1] * v[1] - q[2] * v[0]);
    out[0] = v[0] + q[0] * t0 + (q[2] * t2 - q[3] * t1);
    out[1] = v[1] + q[0] * t1 + (q[3] * t0 - q[1] * t2);
    out[2] = v[2] + q[0] * t2 + (q[1] * t1 - q[2] * t0);
}

} // namespace lens_detail

// The target origin of a (distance, yaw, pitch) position:
// (-d sin(yaw) cos(pitch), d sin(pitch), -d cos(yaw) cos(pitch)).
template <typename T> void target_origin(const T position[3], T out[3]) {
    using std::cos;
    using std::sin;
    const T d = position[0];
    out[0] = -d * sin(position[1]) * cos(position[2]);
    out[1] = d * sin(position[2]);
    out[2] = -d * cos(position[1]) * cos(position[2]);
}

// Pixel (x, y) of target point boardPoint placed by (setRotation,
// setPosition), seen by the camera (position, rotation, offset, k) in a
// width x height image. A point on the optical axis (or at the camera centre)
// lands on the lens centre; nothing limits theta.
template <typename T>
void project_point(const T* position, const T* rotation, const T* offset, const T* k, const T* setRotation,
                   const T* setPosition, Vec3 boardPoint, i32 width, i32 height, T* x, T* y) {
    using std::acos;
    using std::max;
    using std::sqrt;
    T s[3];
    target_origin(setPosition, s);
    const T b[3] = {T(boardPoint.x), T(boardPoint.y), T(boardPoint.z)};
    T p[3];
    lens_detail::quat_rotate(setRotation, b, p);
    const T rel[3] = {p[0] + s[0] - position[0], p[1] + s[1] - position[1], p[2] + s[2] - position[2]};
    const T conj[4] = {rotation[0], -rotation[1], -rotation[2], -rotation[3]};
    T c[3];
    lens_detail::quat_rotate(conj, rel, c);

    const T norm = sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    const T floored = norm > T(1e-11) ? norm : T(1e-11);
    T cosine = -c[2] / floored;
    // acos is undefined (and its derivative infinite) at +-1 exactly; those
    // points lie on the axis, where the radial direction below is zero anyway.
    if (cosine > T(1)) {
        cosine = T(1);
    } else if (cosine < T(-1)) {
        cosine = T(-1);
    }
    const T theta = acos(cosine);
    const T r = ((((k[4] * theta + k[3]) * theta + k[2]) * theta + k[1]) * theta + k[0]) * theta;
    const T rho2 = c[0] * c[0] + c[1] * c[1];
    T u(0);
    T v(0);
    if (rho2 >= T(1e-22)) {
        const T rho = sqrt(rho2);
        u = c[0] * r / rho;
        v = c[1] * r / rho;
    }
    u = u + offset[0];
    v = v + offset[1];
    const r64 w = static_cast<r64>(width);
    const r64 h = static_cast<r64>(height);
    *x = (u / T(w / h) + T(1)) * T(0.5 * w);
    *y = (T(1) - v) * T(h * 0.5);
}

// Convenience over the records (plain doubles).
Vec2 project_point(const CameraParameters& camera, const CaptureSetPose& pose, Vec3 boardPoint, i32 width,
                   i32 height);

// observed - projected for one point; parameter blocks: camera position (3),
// rotation (4), offset (2), k (5), target rotation (4), target position (3).
struct ReprojectionError {
    Vec2 observed;
    i32 width = 0;
    i32 height = 0;
    Vec3 board;

    template <typename T>
    bool operator()(const T* position, const T* rotation, const T* offset, const T* k, const T* setRotation,
                    const T* setPosition, T* residual) const {
        T x;
        T y;
        project_point(position, rotation, offset, k, setRotation, setPosition, board, width, height, &x, &y);
        residual[0] = T(static_cast<r64>(observed.x)) - x;
        residual[1] = T(static_cast<r64>(observed.y)) - y;
        return true;
    }

    // A new cost function owning a new functor; the problem it is added to owns it.
    static ceres::CostFunction* create(Vec2 observed, i32 width, i32 height, Vec3 board);
};

// r(theta) of a lens.
r64 lens_radius(const r64 k[5], r64 theta);

// The field-of-view limit written with a solved lens: the first theta in
// steps of 0.01 at which r stops increasing; pi when it never does.
r64 lens_max_theta(const r64 k[5]);

} // namespace Kavo
