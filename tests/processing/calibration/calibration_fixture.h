#pragma once
// A synthetic rig's capture sets detected into calibration data, and the
// checks of a solved rig against the true one.
#include <gtest/gtest.h>

#include <atomic>

#include "math/quaternion.h"
#include "processing/calibration/board_detection.h"
#include "support/synthetic_rig.h"

namespace Kavo::test {

// Pictures of every camera for every pose: images[pose][camera].
std::vector<std::vector<CaptureImage>> render_capture_sets(const SyntheticRig& rig,
                                                           const Config::CalibrationBoard& board);

// Relative rotation angle (radians) between two rotations of r64 quaternions.
r64 rotation_angle_between(const r64 a[4], const r64 b[4]);

// Compares a solved rig with the truth: lens per camera, and rotations and
// positions relative to the first camera (the solve's rig frame is free).
void expect_rig_close(const std::vector<CameraParameters>& solved, const SyntheticRig& truth);

} // namespace Kavo::test
