#pragma once
// Kavo::PluginRemoteCalibration: a remote calibration session as the
// plug-ins' camera view queries read it: whether new camera rig data
// arrived, the session's status number and the rig's views. The owner of
// remote calibration implements it; tests use small fakes. Render thread.

#include <vector>

#include "utils/types.h"

namespace Kavo {

// One camera of the rig: lens coefficients (used only when there are five),
// principal point offset, position, rotation quaternion (w, x, y, z) and
// maximum angle.
struct PluginRemoteCameraView {
    std::vector<r32> k;
    r32 offset[2] = {0.0f, 0.0f};
    r32 position[3] = {0.0f, 0.0f, 0.0f};
    r32 rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    r32 maxTheta = 0.0f;
};

class PluginRemoteCalibration {
public:
    virtual ~PluginRemoteCalibration() = default;
    // One step of the session; true when new camera rig data arrived.
    virtual bool update() = 0;
    virtual i32 status() = 0;
    virtual std::vector<PluginRemoteCameraView> views() = 0;
    // The rig's global position and rotation quaternion (w, x, y, z).
    virtual void globalPose(r32 position[3], r32 rotation[4]) = 0;
};

} // namespace Kavo
