#pragma once
// What a known camera rig sees of a known printed ChArUco board, rendered on
// the CPU: every pixel's rays (supersampled) go through the lens model of the
// calibration (the inverse of its projection) onto the board plane and pick
// up the printed board; outside the board a flat grey; light noise on top.
// Used by the calibration tests and benchmarks as ground truth: the rig, the
// board poses and the pictures each camera would capture.

#include <memory>
#include <vector>

#include "config/camera_rig_settings.h"
#include "config/kavo_settings.h"
#include "processing/calibration/lens_model.h"

namespace Kavo::test {

// Board frame -> rig frame: rotation, and the board origin (the centre of its corner grid).
struct SyntheticBoardPose {
    Quat rotation;
    Vec3 origin;
};

struct SyntheticRig {
    std::vector<CameraParameters> cameras; // the true cameras (numbers are the stream ids)
    i32 width = 960;
    i32 height = 540;
    std::vector<SyntheticBoardPose> poses;
};

// Three fisheye cameras of about 150 degrees (k0, k2 and k4 set, small lens
// centre offsets) 10 cm apart, looking 40 degrees apart, and `poseCount`
// board poses 0.4 to 0.6 m away that the cameras see in pairs and alone.
SyntheticRig make_three_camera_rig(i32 poseCount, i32 width = 960, i32 height = 540);

// A wider rig for benchmarks: `cameraCount` cameras in a ring.
SyntheticRig make_ring_rig(i32 cameraCount, i32 poseCount, i32 width, i32 height);

// The pose of (distance, yaw, pitch) whose printed face looks at the rig
// origin, turned by `tilt` (board frame).
SyntheticBoardPose board_pose_facing_origin(r32 distance, r32 yaw, r32 pitch, Quat tilt);

// Renders pictures of one camera. Its rays are worked out once per process
// for each lens, rotation and size, and shared by later renderers of them.
class SyntheticCameraRenderer {
public:
    SyntheticCameraRenderer(const CameraParameters& camera, i32 width, i32 height, i32 supersample = 2);
    ~SyntheticCameraRenderer();
    SyntheticCameraRenderer(const SyntheticCameraRenderer&) = delete;
    SyntheticCameraRenderer& operator=(const SyntheticCameraRenderer&) = delete;

    // width x height x 3 bytes (red, green, blue; all three equal), rows first
    // to last. `noise` is the amplitude of uniform noise in grey levels.
    std::vector<u8> render(const Config::CalibrationBoard& board, const SyntheticBoardPose& pose, u32 seed,
                           r32 noise = 2.0f) const;

    // A single printed marker (the calibration's marker image: the black
    // square of `side` metres in a white margin) whose frame is `pose`: the
    // print faces the frame's +z side, x right and y up as printed.
    std::vector<u8> renderMarker(i32 id, i32 dictionarySize, i32 bits, r32 side, const SyntheticBoardPose& pose,
                                 u32 seed, r32 noise = 2.0f) const;

    // The pixel the lens model puts a rig point at (the calibration's projection).
    Vec2 project(Vec3 rigPoint) const;

private:
    struct Impl;
    // Every pixel: the mean over its samples of `value` at the ray's hit on
    // the pose's plane (the board-frame point; `frontOnly`: only from +z),
    // or the background, plus noise.
    template <typename Value>
    std::vector<u8> renderPlane(const SyntheticBoardPose& pose, bool frontOnly, u32 seed, r32 noise, Value value) const;
    std::unique_ptr<Impl> impl_;
};

// A marker pose (distance, yaw, pitch) whose printed face (+z) looks at the
// rig origin, turned by `tilt` (marker frame).
SyntheticBoardPose marker_pose_facing_origin(r32 distance, r32 yaw, r32 pitch, Quat tilt);

// The rig view of a camera (k, offset, position, rotation, max_theta up to 3).
Config::CameraRigSettingsView rig_view_of_camera(const CameraParameters& camera);

// Where a board point (board frame) lies in the rig.
Vec3 board_to_rig(const SyntheticBoardPose& pose, Vec3 boardPoint);

} // namespace Kavo::test
