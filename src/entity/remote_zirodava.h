#pragma once
// Kavo::RemoteZirodava: the player's view of one remote streamer. It owns its
// own network manager (the links of its settings; a receiver link on 47000
// is added when the list is empty), the main LLTP capture of its one stream,
// and one Kavo::VideoCaptureRemoteZirodava per packed video that the
// streamer's frames list in their metadata, and it feeds the link
// statistics back to the streamer (Kavo::ZirodavaFeedback) every frame.
//
// Captures: the main capture has the stream's id and uuid; packed video i
// has the uuid of this entity with the last byte replaced by i (so a clone
// selects "packed video 1" of a remote streamer with that uuid as its
// selector text) and a stream id from 2 up. Each packed video is presented
// to other entities as a stream record of its own (getStreamSettings).
//
// Entity kind `remote_zirodava`: register_remote_zirodava_entity_kind makes
// instantiate_entity build this class. Captures are made with the scene
// host's capture engine; without one the entity only runs its links.
// Render thread only (its services run threads of their own).
#include <memory>
#include <string>
#include <vector>

#include "entity/entity.h"
#include "network/zirodava_feedback.h"
#include "types/frame_metadata.h"

namespace Kavo {

class NetworkManagerThreadedApi;
class VideoCaptureLltp;
class VideoCaptureRemoteZirodava;

// Registers the creation function of kind `remote_zirodava` (call once at start-up).
void register_remote_zirodava_entity_kind();

// Receive port of the link added to an entity without links.
inline constexpr i32 kRemoteZirodavaDefaultPort = 47000;

// One packed video of a frame: its kind (0 plain, 1 focus composite, 2 full
// extent), stream index, main entry and focus tile entries.
struct PackedVideoGroup {
    i32 kind = 0;
    u8 streamIndex = 0;
    i32 entryIndex = 0;
    std::vector<i32> focusEntries;
};
// The entries of a frame grouped by stream index, in order of appearance.
std::vector<PackedVideoGroup> group_packed_viewports(const std::vector<PackedViewport>& entries);

class RemoteZirodava final : public Entity, public HasVideoCaptures {
public:
    RemoteZirodava(SceneHost* host, Config::EntitySettings* settings);
    ~RemoteZirodava() override;

    const char* getTypeName() override { return "Remote Zirodava"; }
    const char* getIcon() override;

    // --- HasVideoCaptures ---
    // The main capture first, then the packed videos in order.
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return impl_ != nullptr; }
    Vec2i getStreamTextureSize(i32 streamId) override;
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;

    VideoCaptureLltp* getMainCapture();
    std::vector<VideoCaptureRemoteZirodava*> getRemoteCaptures();
    NetworkManagerThreadedApi* getNetworkManagerThreadedApi();
    ZirodavaFeedback::Summary getFeedbackSummary() const;
    ZirodavaFeedback::Counters getFeedbackCounters() const;

    // The properties panel (an ImGui window must be current).
    void drawPropertiesGui();
    // The packed videos' list of the player's automatic packing settings.
    void drawViewportsGui();

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
