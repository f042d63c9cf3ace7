#pragma once
// Kavo::VideoCaptureRemoteZirodava: one video of a remote streamer's packed
// frame as a capture of its own. The streamer's auto packer places several
// videos (cropped, scaled, and for some videos extra high-resolution "focus
// region" tiles) into each frame and lists them as packed viewport entries in
// the frame's metadata. The remote streamer entity groups the entries by
// stream index every frame and hands each group to the capture of that
// index; the capture draws its video out of the decoded frame into a texture
// of its own, on the render thread, and is its own image transfer.
//
// Modes: Packed (the region as it is), FocusRegionComposite (the main entry
// stretched, the focus tiles blended over it at their place), FullExtent (the
// region at its place inside the whole video's extent, black around it),
// Inactive (nothing drawn; the last picture stays).
//
// The capture uuid is the remote streamer's stream uuid with the last byte
// replaced by the stream index, so other streams select it by a uuid that
// stays the same as long as the remote streamer's settings do. Render thread
// only.
#include <memory>
#include <vector>

#include "modules/video_capture/video_capture.h"
#include "types/frame_metadata.h"

namespace Kavo {

enum class RemoteStreamMode : i32 { Packed = 0, FocusRegionComposite = 1, FullExtent = 2, Inactive = 3 };

// The capture uuid of packed video `streamIndex` of the stream with uuid `stream`.
Uuid remote_capture_uuid(const Uuid& stream, u8 streamIndex);

// Output size of a focus region composite: the main entry's extent reduced to
// its smallest aspect p:q, scaled by the largest whole factor that fits the
// widest tile's extent (p:q itself when none fits); the tile's extent size
// when the main extent is empty.
Vec2i focus_composite_size(Vec2i mainExtentSize, Vec2i widestTileExtentSize);

class VideoCaptureRemoteZirodava final : public VideoCaptureBase {
public:
    // source: the remote streamer's decoded picture (not owned; replaced by setSource).
    static std::unique_ptr<VideoCaptureRemoteZirodava> create(CaptureEngine* engine, const Uuid& captureUuid,
                                                              Config::PanoramaVideoStream* stream,
                                                              ImageTransferApi* source, RemoteStreamMode mode,
                                                              i32 streamId);
    ~VideoCaptureRemoteZirodava() override;

    // Start of the owner's frame: the next texture read draws again; the
    // visible region reports of this frame replace the last frame's.
    void beginFrame(Config::PanoramaVideoStream* stream);
    // The owner's current decoded picture (its decoder may have been made again).
    void setSource(ImageTransferApi* source);
    ImageTransferApi* getSource() const;
    // Mode, main entry index into the metadata's entries, focus tile indices
    // and a copy of the metadata (absent: nothing is drawn).
    void setPacking(RemoteStreamMode mode, i32 mainIndex, std::vector<i32> focusTiles,
                    const OptionalFrameMetadata& metadata);
    RemoteStreamMode getMode() const;
    // The main entry, or none without metadata or with an index outside the list.
    Option<PackedViewport> getPackedViewport() const;
    Texture getTexture() const;

    // What the player shows of this video (renderers report it while drawing):
    // rectangle x_min, x_max, y_min, y_max in 1/65535 of the video and the
    // share of the screen it covers. The first report of a frame replaces,
    // later ones take the union and the larger share.
    void accumulateVisibleRegion(Vec4i rect, r32 occupation);
    Vec4i getVisibleRegion() const;
    r32 getScreenOccupation() const;

    // The request sent to the streamer's auto packer: changed when a region
    // value differs or the scale moves by more than 1e-5.
    void setVideoRequest(Vec4i region, r32 scale);
    Vec4i getVideoRequestRegion() const;
    r32 getVideoRequestScale() const;
    bool isVideoRequestChanged() const;
    void clearVideoRequestChanged();

    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    // Draws the picture again (also done by the first texture read of a frame).
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream*) override {}
    const char* getName() override;

    struct Impl;

private:
    VideoCaptureRemoteZirodava(CaptureEngine* engine, const Uuid& captureUuid, i32 streamId);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
