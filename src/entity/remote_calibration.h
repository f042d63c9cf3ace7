#pragma once
// Kavo::RemoteCalibration: a stitched video on the player takes over the
// camera rig of a stitched video on a remote streamer and follows it. Over
// the links of a chosen RemoteZirodava entity it asks the streamer's remote
// entity server for that video's settings ("REMOTE_CONFIG_REQUEST_ID" /
// "REMOTE_CONFIG_RESPONSE_ID", the remote stitched video's send and poll) and
// copies only the rig: global position, global rotation, distance to floor
// and the whole list of views. A change reported by the streamer is fetched
// again. The local streams stay as they are.
//
// The caller owns the two uuids (the remote streamer entity, the remote
// stitched video) and the rig; in a stitched video they are the fields
// `remote_calibration_remote_zirodava`, `remote_calibration_remote_stitched_video`
// and `camera_rig` of its configuration. Requests go out at most every 100 ms.
// Render thread only.

#include <functional>
#include <memory>
#include <vector>

#include "config/camera_rig_settings.h"
#include "config/remote_entity_settings.h"
#include "scene/remote_rig_follower.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class EntityRegister;
class RemoteZirodavaChannels;

struct RemoteCalibrationServices {
    RemoteZirodavaChannels* channels = nullptr;
    // Where the scene's RemoteZirodava entities are found (may be null).
    EntityRegister* entities = nullptr;
    // Seconds on a monotonic clock; the process clock when empty.
    std::function<r64()> now;
};

class RemoteCalibration final : public RemoteRigFollower {
public:
    static constexpr r64 kRequestIntervalSeconds = 0.1;

    explicit RemoteCalibration(RemoteCalibrationServices services);
    ~RemoteCalibration() override;

    // One frame. A nil remote streamer uuid becomes the scene's first
    // RemoteZirodava. True when a rig was received and written in this call;
    // false (and nothing done) when a uuid is absent.
    bool update(Uuid* remoteStreamer, const Uuid* remoteStitchedVideo, Config::CameraRigSettings* rig) override;
    // The "Remote Zirodava" and "Remote Entity" choices; asks for the list of
    // the streamer's stitched videos every 100 ms while it is drawn.
    void drawPanel(Uuid* remoteStreamer, Uuid* remoteStitchedVideo) override;

    // The panel's actions: ask for the list now, and choose a remote video
    // (nil: none); a video chosen is asked for its rig by the next update.
    void requestAvailableEntities(const Uuid& remoteStreamer);
    void chooseRemoteEntity(Uuid* remoteStitchedVideo, const Uuid& choice);

    const std::vector<Config::RemoteEntityAvailableEntity>& availableEntities() const;
    bool needsConfiguration() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
