#pragma once
// Stand-ins for the engine services whose areas are still to be built. Each
// has the real service's name and only the operations the engine and the
// render loop call, so the frame loop runs end to end:
//
// Nothing is left standing in here: the audio system (src/audio) and the
// streamer's audio link (src/modules/realtime_audio) are real too.
// The playback controls, the recording manager, the screenshot service, the
// plug-in manager, frame statistics, input sync and force feedback are real.
// The camera control and the frame state are real (src/scene/camera_control.h),
// so are the camera runtime library manager (src/services/library_manager),
// the device discovery (src/services/device_discover), the IDS device list
// (src/services/ids_device_list) and the local capture device and NDI source
// lists.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/project_settings.h"
#include "gui_manager/gui_manager.h"
#include "gui_manager/shortcuts.h"
#include "scene/camera_control.h"
#include "services/configurator_server/configurator_server.h"
#include "services/ids_device_list/ids_device_list.h"
#include "services/device_discover/device_discover.h"
#include "services/library_manager/library_manager.h"
#include "services/playback_controls/playback_controls.h"
#include "services/recording_manager/recording_manager.h"
#include "services/recording_manager/recording_manager_panel.h"
#include "scene/remote_entity_server/remote_entity_server.h"
#include "graphics/print_screen/print_screen.h"
#include "window/window.h"
#include "math/vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class Engine;
class Camera;
class CameraFps;

} // namespace Kavo
