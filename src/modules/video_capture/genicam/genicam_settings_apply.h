#pragma once
// Bringing a camera in line with the features a stream keeps under control:
// each run reads the current values through the value access, writes those
// that differ, follows the camera (poll from device) or the master camera's
// settings (get from master), and fires commands every N runs. Pending reads
// skip their feature until a later run; nothing waits.

#include "config/panorama_video_settings.h"
#include "modules/video_capture/genicam/genicam_node_map.h"

namespace Kavo {

// settings may change (synced values); master, when given, is only read.
void apply_genicam_settings(GenicamDevice& device, Config::GenicamSettings& settings,
                            const Config::GenicamSettings* master, r64 now);

} // namespace Kavo
