/*
 * Renders what every camera of a synthetic rig sees of the board in each pose, and compares a
 * solved rig with the rig that was rendered. The two halves meet in the same SyntheticRig: its
 * pictures go into the calibration, and its cameras serve as the truth afterwards. Rotations and
 * positions are compared relative to the first camera, so a result that is turned or moved as a
 * whole still passes. Both camera lists must be in the same order and hold at least one camera.
 */
#include "calibration_fixture.h"

#include <cmath>

namespace Kavo::test {

std::vector<std::vector<CaptureImage>> render_capture_sets(const SyntheticRig& rig,
                                                           const Config::CalibrationBoard& board) {
    // Indexed by pose first, then by camera in rig order. The cameras form the outer loop so that
    // each renderer is built once and used for all poses.
    std::vector<std::vector<CaptureImage>> sets(rig.poses.size());
    for (const CameraParameters& camera : rig.cameras) {
        const SyntheticCameraRenderer renderer(camera, rig.width, rig.height);
        for (size_t p = 0; p < rig.poses.size(); ++p) {
            CaptureImage image;
            image.id = camera.no;
            image.width = rig.width;
            image.height = rig.height;
            image.stride = rig.width * 3;
            image.format = 3;
            // The seed depends on pose and camera, so a rerun gives the same picture. Seeds differ
            // between pictures as long as the camera numbers span fewer than 31.
            image.pixels = renderer.render(board, rig.poses[p], static_cast<u32>(p * 31 + camera.no));
            sets[p].push_back(std::move(image));
        }
    }
    return sets;
}

namespace {

Quat q32(const r64 q[4]) {
    return Quat{static_cast<r32>(q[0]), static_cast<r32>(q[1]), static_cast<r32>(q[2]), static_cast<r32>(q[3])};
}

Quat inverse(Quat q) {
    // The conjugate, which is the inverse only for unit quaternions.
    return Quat{q.w, -q.x, -q.y, -q.z};
}

Vec3 position(const CameraParameters& c) {
    return Vec3{static_cast<r32>(c.position[0]), static_cast<r32>(c.position[1]), static_cast<r32>(c.position[2])};
}

} // namespace

r64 rotation_angle_between(const r64 a[4], const r64 b[4]) {
    const r64 dot = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
    return 2.0 * std::acos(std::min(1.0, dot));
}

void expect_rig_close(const std::vector<CameraParameters>& solved, const SyntheticRig& truth) {
    ASSERT_EQ(solved.size(), truth.cameras.size());
    const Quat solvedFirst = q32(solved[0].rotation);
    const Quat trueFirst = q32(truth.cameras[0].rotation);
    const i32 h = truth.height;
    for (size_t i = 0; i < solved.size(); ++i) {
        const CameraParameters& s = solved[i];
        const CameraParameters& t = truth.cameras[i];
        ASSERT_EQ(s.no, t.no);
        EXPECT_NEAR(s.k[0], t.k[0], 0.01 * t.k[0]) << "camera " << s.no;
        // Lens centres in pixels (offsets are in half image heights).
        EXPECT_NEAR(s.offset[0] * h * 0.5, t.offset[0] * h * 0.5, 2.0) << "camera " << s.no;
        // An offset error of 0.005 at a height of 540 is 0.005 * 540 * 0.5 = 1.35 pixels and
        // passes the limit of 2.
        EXPECT_NEAR(s.offset[1] * h * 0.5, t.offset[1] * h * 0.5, 2.0) << "camera " << s.no;
        // Rotation and position in the first camera's frame.
        const Quat sr = quat_mul(inverse(solvedFirst), q32(s.rotation));
        const Quat tr = quat_mul(inverse(trueFirst), q32(t.rotation));
        const r64 a[4] = {sr.w, sr.x, sr.y, sr.z};
        const r64 b[4] = {tr.w, tr.x, tr.y, tr.z};
        EXPECT_LT(rotation_angle_between(a, b), 0.2 * 3.14159265 / 180.0) << "camera " << s.no;
        const Vec3 sp = rotate(inverse(solvedFirst), position(s) - position(solved[0]));
        const Vec3 tp = rotate(inverse(trueFirst), position(t) - position(truth.cameras[0]));
        EXPECT_LT(length(sp - tp), 0.01f) << "camera " << s.no;
    }
}

} // namespace Kavo::test
