#pragma once
// Edits of a stitched video's rig that its panel offers: stitch-zone controls
// between camera pairs, the starting angles of a plane seam, baking the rig
// rotation into the views, and re-centring the rig on one camera. Pure
// functions over the settings records; render thread (the panel) or tests.
//
// Rotations follow src/config/lens_projection.h: quaternions made with
// toQuat(z_y_x); an unset rotation counts as the identity.

#include <vector>

#include "config/panorama_video_settings.h"
#include "math/rotation.h"
#include "math/vec.h"

namespace Kavo {

enum class StitchPairResult { added, sameCamera, exists };

// Appends the default adjustment between the two stream ids (smaller id first)
// unless they are equal or that ordered pair already has one.
StitchPairResult add_stitch_adjustment(std::vector<Config::StitchAdjustment>* list, i32 camA, i32 camB);

// The view of a stream id, or null.
Config::CameraRigSettingsView* find_rig_view(Config::CameraRigSettings& rig, i32 streamId);

// A settings rotation as a quaternion (identity for an unset or unknown kind).
Quat rig_rotation_quat(const Rotation& rotation);

// Phi (x) and theta (y) in degrees of the plane through the midpoint of the
// points 5 m in front of both cameras.
Vec2 initial_plane_angles(const Config::CameraRigSettingsView& a, const Config::CameraRigSettingsView& b);

// Every view gets R_g x R_view and R_g x position; the rig rotation becomes
// Euler degrees (0, 0, 0). The picture stays where it was.
void bake_rig_rotation(Config::CameraRigSettings* rig);

// Moves every view of the ids by minus the position of the view of `streamId`.
void center_rig_position_on(Config::CameraRigSettings* rig, const std::vector<i32>& ids, i32 streamId);

// Turns every view of the ids (orientation and position) so that the view of
// `streamId` ends up facing `newForward`; the rig keeps its shape.
void center_rig_rotation_on(Config::CameraRigSettings* rig, const std::vector<i32>& ids, i32 streamId,
                            Quat newForward);

} // namespace Kavo
