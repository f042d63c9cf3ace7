/*
 * Edits a rig's stitch pairs and camera views in place, working on the settings records alone.
 * Rotations are read through rig_rotation_quat, so an unset one takes part as the identity, and a
 * changed rotation is written back as a quaternion. The baking and centring functions read their
 * reference rotation or position before the first view changes, since the loop may overwrite the
 * very record it came from.
 */
#include "entity/video_cube/video_cube_rig_tools.h"

#include <algorithm>
#include <cmath>

#include "math/quaternion.h"

namespace Kavo {

namespace {

constexpr r32 kRigDegrees = 180.0f / 3.14159265358979f;

Vec3 rig_cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// A zero vector stays zero instead of turning into NaN; initial_plane_angles relies on this for
// degenerate rigs.
Vec3 rig_normalise(Vec3 v) {
    const r32 n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return n > 0.0f ? Vec3{v.x / n, v.y / n, v.z / n} : Vec3{0.0f, 0.0f, 0.0f};
}

Quat rig_inverse(Quat q) {
    // Dividing the conjugate by the squared length gives the inverse for quaternions that are not
    // of unit length too.
    const r32 n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    return n > 0.0f ? Quat{q.w / n, -q.x / n, -q.y / n, -q.z / n} : Quat{1.0f, 0.0f, 0.0f, 0.0f};
}

} // namespace

StitchPairResult add_stitch_adjustment(std::vector<Config::StitchAdjustment>* list, i32 camA, i32 camB) {
    if (camA == camB) {
        return StitchPairResult::sameCamera;
    }
    // Sorting makes the order of the arguments irrelevant: adding 3 and 1 stores 1, 3, and a later
    // call with 1 and 3 reports exists.
    const i32 first = std::min(camA, camB);
    const i32 second = std::max(camA, camB);
    for (const Config::StitchAdjustment& a : *list) {
        if (a.cam_id_1 == first && a.cam_id_2 == second) {
            return StitchPairResult::exists;
        }
    }
    Config::StitchAdjustment a;
    a.cam_id_1 = first;
    a.cam_id_2 = second;
    a.adjustment = 0.5f;
    a.asymmetric_adjustment = 0.5f;
    a.asymmetric_adjustment_up_down = Vec2{0.5f, 0.5f};
    a.use_asymmetric_adjustment = false;
    a.right_eye_adjustment = 0.5f;
    a.use_stereo_adjustment = false;
    a.use_plane_adjustment = false;
    a.plane_adjustment = Vec3{0.0f, 0.0f, 0.0f};
    list->push_back(a);
    return StitchPairResult::added;
}

Config::CameraRigSettingsView* find_rig_view(Config::CameraRigSettings& rig, i32 streamId) {
    for (Config::CameraRigSettingsView& v : rig.views) {
        if (v.no == streamId) {
            // Points into the rig's own list, so writes through it change the settings, and the
            // pointer must not be kept while the list changes.
            return &v;
        }
    }
    return nullptr;
}

Quat rig_rotation_quat(const Rotation& rotation) {
    if (rotation.kind < 1 || rotation.kind > 3) {
        return Quat{1.0f, 0.0f, 0.0f, 0.0f};
    }
    return rotation.toQuat(RotationOrder::z_y_x);
}

Vec2 initial_plane_angles(const Config::CameraRigSettingsView& a, const Config::CameraRigSettingsView& b) {
    const Vec3 ahead{0.0f, 0.0f, -5.0f};
    const Vec3 d1 = quat_rotate(rig_rotation_quat(a.rotation), ahead);
    const Vec3 d2 = quat_rotate(rig_rotation_quat(b.rotation), ahead);
    const Vec3 p1 = a.position;
    const Vec3 p2 = b.position;
    const Vec3 m{(p1.x + d1.x + p2.x + d2.x) * 0.5f, (p1.y + d1.y + p2.y + d2.y) * 0.5f,
                 (p1.z + d1.z + p2.z + d2.z) * 0.5f};
    const Vec3 toFirst{p1.x - m.x, p1.y - m.y, p1.z - m.z};
    // c is perpendicular to the midpoint m and to the line from m to the first camera. Crossing m
    // with c gives a normal perpendicular to m, so its plane holds both m and the origin. If m is
    // parallel to that line, c and n are zero and both angles come out as 0.
    const Vec3 c = rig_normalise(rig_cross(m, toFirst));
    const Vec3 n = rig_normalise(rig_cross(m, c));
    return Vec2{std::asin(std::clamp(n.y, -1.0f, 1.0f)) * kRigDegrees, std::atan2(n.x, n.z) * kRigDegrees};
}

void bake_rig_rotation(Config::CameraRigSettings* rig) {
    const Quat g = rig_rotation_quat(rig->global_rotation);
    for (Config::CameraRigSettingsView& v : rig->views) {
        v.rotation = Rotation::fromQuat(quat_mul(g, rig_rotation_quat(v.rotation)));
        v.position = quat_rotate(g, v.position);
    }
    // The reset has to follow the loop's use of g; without it the rig rotation would count twice.
    rig->global_rotation = Rotation::fromEulerDeg(Vec3{0.0f, 0.0f, 0.0f});
}

void center_rig_position_on(Config::CameraRigSettings* rig, const std::vector<i32>& ids, i32 streamId) {
    const Config::CameraRigSettingsView* centre = find_rig_view(*rig, streamId);
    if (centre == nullptr) {
        return;
    }
    // A copy, because the centre view may move in the loop. With the centre at x = 1, a view at x
    // = 3 ends at 2; read through the pointer after the centre had moved, the shift would be 0.
    const Vec3 p = centre->position;
    for (i32 id : ids) {
        if (Config::CameraRigSettingsView* v = find_rig_view(*rig, id)) {
            v->position = Vec3{v->position.x - p.x, v->position.y - p.y, v->position.z - p.z};
        }
    }
}

void center_rig_rotation_on(Config::CameraRigSettings* rig, const std::vector<i32>& ids, i32 streamId,
                            Quat newForward) {
    const Config::CameraRigSettingsView* centre = find_rig_view(*rig, streamId);
    if (centre == nullptr) {
        return;
    }
    // Chosen so that r times the centre's old rotation gives newForward; the same r for the other
    // views keeps their relative poses.
    const Quat r = quat_mul(newForward, rig_inverse(rig_rotation_quat(centre->rotation)));
    for (i32 id : ids) {
        if (Config::CameraRigSettingsView* v = find_rig_view(*rig, id)) {
            v->rotation = Rotation::fromQuat(quat_mul(r, rig_rotation_quat(v->rotation)));
            v->position = quat_rotate(r, v->position);
        }
    }
}

} // namespace Kavo
