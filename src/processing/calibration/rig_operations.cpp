/*
 * Converts between Cartesian points and the (distance, yaw, pitch) form that capture set poses
 * store, and moves whole rigs as rigid bodies. The rig functions turn each set position into a
 * point, transform it and convert it back, while camera positions are Cartesian already. Both edit
 * cameras and poses in place, so the two lists must describe the same rig.
 */
#include "processing/calibration/rig_operations.h"

#include <cmath>

#include "utils/checked_cast.h"
#include "math/quaternion.h"

namespace Kavo {
namespace {

constexpr r32 kNearlyEqual = 0.00011920928955078125f;

r32 narrow(r64 v) {
    return KAVO_CAST(r32, v);
}

// Inverse of a quaternion that need not have unit length: (2, 0, 0, 0) gives (0.5, 0, 0, 0).
Quat conjugate_over_norm(Quat q) {
    const r32 n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    return Quat{q.w / n, -q.x / n, -q.y / n, -q.z / n};
}

void store_quat(Quat q, r64 out[4]) {
    out[0] = q.w;
    out[1] = q.x;
    out[2] = q.y;
    out[3] = q.z;
}

} // namespace

bool has_spread_board_points(const std::vector<ObservationPoint>& points) {
    if (points.size() < 3) {
        return false;
    }
    const Vec3 first = points.front().board;
    bool otherX = false;
    bool otherY = false;
    for (const ObservationPoint& p : points) {
        otherX = otherX || !(std::fabs(p.board.x - first.x) < kNearlyEqual);
        otherY = otherY || !(std::fabs(p.board.y - first.y) < kNearlyEqual);
    }
    return otherX && otherY;
}

void board_position_from_point(Vec3 p, r64 out[3]) {
    const r32 d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    r32 yaw = 0.0f;
    r32 pitch = 0.0f;
    if (d > 1e-11f) {
        // Yaw 0 looks along -z: the point (0, 0, -2) becomes distance 2, yaw 0, pitch 0.
        yaw = std::atan2(-p.x, -p.z);
        // The clamp keeps acos inside its domain when rounding pushes p.y / d just past 1.
        pitch = 1.5707964f - std::acos(std::fmax(-1.0f, std::fmin(1.0f, p.y / d)));
    }
    out[0] = d;
    out[1] = yaw;
    out[2] = pitch;
}

Vec3 board_point_from_position(const r64 position[3]) {
    const r32 d = narrow(position[0]);
    const r32 yaw = narrow(position[1]);
    const r32 pitch = narrow(position[2]);
    return Vec3{-d * std::sin(yaw) * std::cos(pitch), d * std::sin(pitch), -d * std::cos(yaw) * std::cos(pitch)};
}

void center_rig(std::vector<CameraParameters>* cameras, std::vector<CaptureSetPose>* poses) {
    if (cameras->empty()) {
        return;
    }
    Vec3 sum{0, 0, 0};
    for (const CameraParameters& c : *cameras) {
        sum = sum + Vec3{narrow(c.position[0]), narrow(c.position[1]), narrow(c.position[2])};
    }
    const r32 n = static_cast<r32>(cameras->size());
    const Vec3 centre{sum.x / n, sum.y / n, sum.z / n};
    for (CameraParameters& c : *cameras) {
        c.position[0] -= centre.x;
        c.position[1] -= centre.y;
        c.position[2] -= centre.z;
    }
    for (CaptureSetPose& p : *poses) {
        // The centre can only be subtracted from a Cartesian point, hence the round trip.
        // Rotations stay as they are, since a shift does not turn anything.
        board_position_from_point(board_point_from_position(p.position) - centre, p.position);
    }
}

void align_rig_to_camera(std::vector<CameraParameters>* cameras, std::vector<CaptureSetPose>* poses, i32 no,
                         Quat target) {
    Quat reference{1, 0, 0, 0};
    for (const CameraParameters& c : *cameras) {
        if (c.no == no) {
            reference = quat_to_r32(c.rotation);
        }
    }
    // correction * reference = target. It is computed before the loop because the loop overwrites
    // the rotation that reference was read from.
    const Quat correction = quat_mul(target, conjugate_over_norm(reference));
    for (CameraParameters& c : *cameras) {
        store_quat(quat_mul(correction, quat_to_r32(c.rotation)), c.rotation);
        const Vec3 p = rotate(correction, Vec3{narrow(c.position[0]), narrow(c.position[1]), narrow(c.position[2])});
        c.position[0] = p.x;
        c.position[1] = p.y;
        c.position[2] = p.z;
    }
    for (CaptureSetPose& s : *poses) {
        store_quat(quat_mul(correction, quat_to_r32(s.rotation)), s.rotation);
        board_position_from_point(rotate(correction, board_point_from_position(s.position)), s.position);
    }
}

void init_camera_parameters(CameraParameters* camera) {
    // Saved first, because the assignment below resets the number too.
    const i32 no = camera->no;
    *camera = CameraParameters{};
    camera->no = no;
}

Quat quat_to_r32(const r64 q[4]) {
    return Quat{narrow(q[0]), narrow(q[1]), narrow(q[2]), narrow(q[3])};
}

Mat4 translation_matrix(Vec3 t) {
    Mat4 m;
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

} // namespace Kavo
