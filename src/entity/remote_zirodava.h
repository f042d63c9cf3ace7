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
// Recording: the entity owns a raw recorder (HasRawRecorder) that the
// recording manager or the panel's "Raw Recording (solo)" section starts; it
// writes the received coded frames (file 1), the streamer statistics
// (file 1) and the extended link statistics (file 3).
//
// Playback: an entity created with a `recording_path` replays a recording
// instead of receiving: the main capture reads the video from that `.qraw`
// file and reader threads replay, at their recorded times on the shared
// playback clock, the streamer statistics (same file), the received audio
// (`audio_recording_path`) and the extended link statistics
// (`extended_stats_recording_path`). Relative paths are taken from the
// project's folder. The mode is fixed when the entity is made.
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
#include "graphics/texture/texture.h"
#include "network/zirodava_feedback.h"
#include "types/frame_metadata.h"

namespace Kavo {

class ExtendedLinkStatsSet;
class FrameCacheManager;
class ImDraw;
class NetworkManagerThreadedApi;
class RawRecorder;
class RealtimeAudioLinkThreadedPlaybackApi;
class VideoCaptureLltp;
class VideoCaptureRawRecording;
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

// The entity's audio to and from the streamer (remote_zirodava_audio.h makes
// one on the realtime audio link). Render thread, except the playback
// interface, which the recording reader feeds from its thread.
class RemoteZirodavaAudio {
public:
    virtual ~RemoteZirodavaAudio() = default;
    virtual void update(const Config::RealtimeAudioSettings& settings) = 0;
    // The panel section's title with its fixed id.
    virtual std::string getGuiLabel() = 0;
    virtual void drawGui(Config::RealtimeAudioSettings& settings) = 0;
    // Where recorded audio datagrams go (null outside playback).
    virtual RealtimeAudioLinkThreadedPlaybackApi* getPlaybackApi() = 0;
    // Starts sending (receiving) with settings when it is not, stops it when
    // it is and enable is false; nothing otherwise.
    virtual void setSending(bool enable, const Config::RealtimeAudioSettings& settings) = 0;
    virtual void setReceiving(bool enable, const Config::RealtimeAudioSettings& settings) = 0;
};
// Makes the audio of one entity: live with the entity's network (sending and
// receiving what the settings ask at once), or, with a null network, playing
// what a recording pushes. recorder (live only, else null): the entity's raw
// recorder, which keeps every received audio datagram while it records.
using RemoteZirodavaAudioMaker = std::function<std::unique_ptr<RemoteZirodavaAudio>(
    NetworkManagerThreadedApi* network, const Config::RealtimeAudioSettings& settings, RawRecorder* recorder)>;

// What the program gives every remote streamer entity; each member may be empty.
struct RemoteZirodavaServices {
    RemoteZirodavaChannels* channels = nullptr;
    // The player's render size (the automatic packing viewport); without it
    // the host window's render size, else 1920 x 1080.
    std::function<Vec2i()> renderSize;
    // The audio link; without it the entity has no audio (and a recording's
    // audio is not replayed).
    RemoteZirodavaAudioMaker makeAudio;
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

// The properties panel's video header: "Video (-)###_video" until a picture
// was uploaded into a valid texture, then its size and rate ("-" for the
// rate once the transfer reports no interval).
std::string remote_zirodava_video_label(bool textureValid, Vec2i size, bool pictureArrived, r32 frameInterval);

// How much of a cropped packed video the streamer leaves out on each side,
// in percent of its source rectangle: left, top, right, bottom (0 for a
// side whose source extent is empty or negative).
Vec4 packed_video_crop_percent(const PackedViewport& entry);

// Size of the preview tooltip of a texture with the cursor at `cursor` in a
// render area of `area`: at most `maxWidth` wide, not past the area's right
// edge less `margin`, not wider than the texture, and no higher than the
// room above or below the cursor; never negative.
Vec2 remote_zirodava_preview_size(Vec2i texture, Vec2 cursor, Vec2 area, r32 maxWidth, r32 margin);

// The streamer statistics as graph panels in the scene (the stream
// feedback's `show_graph`), in the local space of `model`: five panels of
// 3 x 1 centred at y 1.1, 0, -1.1, -2.2 and -3.3 (channel usage on a fixed
// scale of 1 with one grey line per sending link, packet loss, kB in
// flight, Mbit/s, round trip ms), each with its label, newest value and
// min/average/max, hiding what lies behind them.
void draw_zirodava_feedback_graphs(ImDraw& list, const Mat4& model, const ZirodavaFeedbackGraphs& graphs,
                                   const std::vector<LinkFeedbackState>& links);
// The values a graph panel plots for a history (oldest first): twice halved
// by averaging pairs and smoothed with its neighbours (1000 values give 250).
std::vector<r32> feedback_graph_line(const PodRingbuf<r32>& history);

class RemoteZirodava final : public Entity, public HasVideoCaptures, public HasRawRecorder {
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

    // --- HasRawRecorder ---
    // Made with the entity: the live capture pushes every coded frame into it
    // through the entity's frame cache manager while it records (file 1).
    RawRecorder* getRawRecorder() override;
    std::shared_ptr<FrameCacheManager> getFrameCacheManager();

    // The live capture (null in playback mode or without a capture engine).
    VideoCaptureLltp* getMainCapture();
    // The recording's video (null unless in playback mode with a capture engine).
    VideoCaptureRawRecording* getPlaybackCapture();
    bool isPlayback() const;
    // The audio link (null when the services make none).
    RemoteZirodavaAudio* getRealtimeAudioLink();
    // The per-link packet arrival records shown by the links panel (replayed
    // ones in playback mode).
    ExtendedLinkStatsSet& getExtendedLinkStats();
    // The texture the panel last showed (released 30 updates after it was
    // last drawn).
    const Texture& getPreviewTexture() const;
    std::vector<VideoCaptureRemoteZirodava*> getRemoteCaptures();
    NetworkManagerThreadedApi* getNetworkManagerThreadedApi();
    ZirodavaFeedback::Summary getFeedbackSummary() const;
    ZirodavaFeedback::Counters getFeedbackCounters() const;
    // Whether the last update found the received picture still changing (the
    // main capture's drop detector; false without one), as the stream
    // feedback was told.
    bool isSignalPresent() const;
    // The streamer statistics' histories (live or replayed).
    ZirodavaFeedbackGraphs getFeedbackGraphs() const;
    // Names of the packed videos as the streamer last announced them.
    const std::vector<Config::AlignmentData>& getAlignmentData() const;
    // The name shown for a packed video: the announced one, else its capture's.
    std::string getPackedVideoName(VideoCaptureRemoteZirodava& capture) const;

    // The list rebuilt by every update and drawn by doDraw (null before the
    // first update or without the host's shared immediate renderer).
    ImDraw* getDrawList();

    // The properties panel (an ImGui window must be current).
    void doDrawGuiProperties(GuiParameters* gui) override;
    // The packed videos' list of the player's automatic packing settings.
    void drawViewportsGui();

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    // The draw list, then each link's packet-arrival image on the entity
    // named for it (link_stats_entity_name; such an entity switches the link
    // statistics on).
    void doDraw(DrawParameters* params, const Mat4* world, const Mat4* viewProjection) override;

private:
    // Playback: the video capture and the readers of the recorded data.
    void startPlayback(Config::RemoteZirodavaSettings& rz);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
