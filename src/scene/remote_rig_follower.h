#pragma once
// A stitched video's rig taken over from a stitched video on a remote
// streamer and followed: what a calibration asks of the remote calibration
// without depending on the remote entities (the scene host makes one; see
// SceneHost::makeRemoteRigFollower). Render thread.

#include "config/camera_rig_settings.h"
#include "utils/uuid.h"

namespace Kavo {

class RemoteRigFollower {
public:
    virtual ~RemoteRigFollower() = default;
    // One frame; true when a rig was received and written into `rig`.
    virtual bool update(Uuid* remoteStreamer, const Uuid* remoteStitchedVideo, Config::CameraRigSettings* rig) = 0;
    // The choice of remote streamer and remote stitched video.
    virtual void drawPanel(Uuid* remoteStreamer, Uuid* remoteStitchedVideo) = 0;
};

} // namespace Kavo
