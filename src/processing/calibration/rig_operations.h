#pragma once
// Small geometric operations the staged solve, the detection and the marker
// check share: the usability test of one observation's points, the
// (distance, yaw, pitch) form of a point, centring a rig on its cameras and
// turning a whole rig so that one camera gets a chosen orientation.
// Values narrowed to 32-bit floats go through the checked conversion: a
// value beyond the float range is a broken invariant and ends the process.

#include <vector>

#include "math/vec.h"
#include "processing/calibration/lens_model.h"

namespace Kavo {

// At least 3 points whose board points neither all share the first point's
// x nor all share its y (equal within 0.00011920929).
bool has_spread_board_points(const std::vector<ObservationPoint>& points);

// (distance, yaw, pitch) of a point; the origin gives (0, 0, 0).
void board_position_from_point(Vec3 point, r64 out[3]);
// The point of a (distance, yaw, pitch) position, in 32-bit floats.
Vec3 board_point_from_position(const r64 position[3]);

// Subtracts the mean camera position from every camera and target origin.
// A rig without cameras is left unchanged.
void center_rig(std::vector<CameraParameters>* cameras, std::vector<CaptureSetPose>* poses);

// Turns the whole rig about the origin so that the last camera numbered `no`
// gets the rotation `target` (w, x, y, z); without such a camera every
// rotation is turned by `target`.
void align_rig_to_camera(std::vector<CameraParameters>* cameras, std::vector<CaptureSetPose>* poses, i32 no,
                         Quat target);

// Position 0, rotation identity, offset 0, k (1, 0, 0, 0, 0); `no` kept.
void init_camera_parameters(CameraParameters* camera);

Quat quat_to_r32(const r64 q[4]);

// Column-major identity with the vector in elements 12, 13, 14.
Mat4 translation_matrix(Vec3 t);

} // namespace Kavo
