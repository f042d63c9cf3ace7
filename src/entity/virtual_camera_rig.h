#pragma once
// Rig views of a stitched video's inputs that clone a virtual camera's
// picture: their lens and pose are known from the virtual camera itself, so
// they need no board calibration. Each such view takes the camera entity's
// position and pre-rotation (as a quaternion), a centred lens (offset 0,
// max_theta 3) whose k image like the camera's field of view and aspect
// ratio, and neutral colour gains. Render thread (the calibration panel).

#include <vector>

#include "config/panorama_video_settings.h"
#include "utils/types.h"

namespace Kavo {

class EntityRegister;
class SceneManager;

// The ids of the rig views whose stream is a clone of a virtual camera with settings.
std::vector<i32> virtual_camera_view_ids(const EntityRegister& reg, SceneManager& scenes,
                                         const Config::PanoramaVideoSettings& settings);

// Writes those views; every other view and field stays. A view whose camera
// has a field of view without a rectilinear image (180 degrees or more) or
// no picture size keeps its lens (logged).
void calculate_rig_from_virtual_cameras(const EntityRegister& reg, SceneManager& scenes,
                                        Config::PanoramaVideoSettings* settings);

} // namespace Kavo
