// The camera toolbar's access to the viewer camera, kept apart from the GUI
// manager's sources (the camera's headers and the settings records both
// declare stereo-mode enums of their own).
#include "camera/camera_fps.h"

namespace Kavo {

i32 gui_camera_mode(CameraFps* camera) { return camera->getMode(); }
void gui_set_camera_mode(CameraFps* camera, i32 mode) { camera->setMode(mode); }

} // namespace Kavo
