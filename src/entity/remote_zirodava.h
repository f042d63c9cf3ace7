#pragma once
// Kavo::RemoteZirodava: the player's view of one remote streamer. It owns its
// own network manager (the links of its settings; a receiver link on 47000
// is added when the list is empty), the main LLTP capture of its one stream,
// and one Kavo::VideoCaptureRemoteZirodava per packed video that the
// streamer's frames list in their metadata, and it feeds the link
// statistics back to the streamer (Kavo::ZirodavaFeedback) every frame.
//
// Captures: the main capture has the stream's id and uuid; packed video i
// has the stream's uuid with the last byte replaced by i (so a clone selects
// "packed video 1" of a remote streamer with that uuid as its selector text:
// the stream uuid's text with its last two hex digits "01") and a stream id
// from 2 up. Each packed video is presented to other entities as a stream
// record of its own (getStreamSettings).
//
// Entity kind `remote_zirodava`: register_remote_zirodava_entity_kind makes
// instantiate_entity build this class. Captures are made with the scene
// host's capture engine; without one the entity only runs its links.
// Render thread only (its services run threads of their own).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/alignment_settings.h"
#include "entity/entity.h"
#include "network/zirodava_feedback.h"
#include "types/frame_metadata.h"

namespace Kavo {

class NetworkManagerThreadedApi;
class VideoCaptureLltp;
class VideoCaptureRemoteZirodava;

// The com channels on which a remote streamer talks with its streamer: the
// engine's com channel manager behind a small interface (tests use a fake).
// Messages of one entity travel with the entity's uuid as link uuid.
class RemoteZirodavaChannels {
public:
    virtual ~RemoteZirodavaChannels() = default;
    virtual void addLink(const Uuid& networkManagerUuid, NetworkManagerThreadedApi* network,
                         const Uuid& linkUuid) = 0;
    virtual void removeLink(const Uuid& networkManagerUuid) = 0;
    virtual void sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size) = 0;
    // Messages of the name received before this frame.
    virtual i32 getMessageCount(const Uuid& linkUuid, const char* name) = 0;
    virtual std::vector<u8> getMessage(const Uuid& linkUuid, const char* name, i32 index) = 0;
};

// What the program gives every remote streamer entity; each member may be empty.
struct RemoteZirodavaServices {
    RemoteZirodavaChannels* channels = nullptr;
    // The player's render size (the automatic packing viewport); without it
    // the host window's render size, else 1920 x 1080.
    std::function<Vec2i()> renderSize;
};

// Registers the creation function of kind `remote_zirodava` (call once at
// start-up, after the services exist; they must outlive every such entity).
void register_remote_zirodava_entity_kind(RemoteZirodavaServices services = {});

// Com channel message names.
inline constexpr const char* kAlignmentMessageId = "ALIGNMENT_MESSAGE_ID";
inline constexpr const char* kAutoPackerVideoMessage = "AUTO_PACKER_VIDEO_MESSAGE";
inline constexpr const char* kAutoPackerViewportMessage = "AUTO_PACKER_VIEWPORT_MESSAGE";
inline constexpr const char* kAutoPackerFixedResolutionMessage = "AUTO_PACKER_FIXED_ZIRODAVA_RESOLUTION_MESSAGE";
inline constexpr const char* kAutoPackerResetMessage = "AUTO_PACKER_RESET_MESSAGE";

// The viewport the streamer's auto packer is asked to fill: the render size
// (at least 128 x 92), grown to a square when the videos' screen shares add
// up to more than the screen.
Vec2i auto_packer_viewport(Vec2i renderSize, const std::vector<r32>& occupations);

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
    RemoteZirodava(SceneHost* host, Config::EntitySettings* settings, RemoteZirodavaServices services = {});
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
    // Names of the packed videos as the streamer last announced them.
    const std::vector<Config::AlignmentData>& getAlignmentData() const;
    // The name shown for a packed video: the announced one, else its capture's.
    std::string getPackedVideoName(VideoCaptureRemoteZirodava& capture) const;

    // The properties panel (an ImGui window must be current).
    void drawPropertiesGui();
    // The packed videos' list of the player's automatic packing settings.
    void drawViewportsGui();

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    // Playback: the statistics reader over recording_path.
    void startPlaybackReaders(const Config::RemoteZirodavaSettings& rz);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
