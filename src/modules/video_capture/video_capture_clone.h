#pragma once
// Kavo::VideoCaptureClone: a stream that shows the picture of another stream
// (of the same or another entity), named by the clone settings'
// `clone_stream` stream selector text. Shared mode hands out the source's
// own image transfer; copy mode (`use_texture`) draws the source picture, cut
// by `hard_crop`, into a texture of its own once per frame. In copy mode an
// LLTP source can be followed automatically: `auto_video_crop` sets the hard
// crop every frame to the packed video `auto_video_crop_id` of the remote
// streamer's frame, and keeps the stream's camera view fitted to the crop it
// was calibrated for (calibration sync).
//
// The source is looked up by its selector text through a CaptureSourceFinder
// (the owner's, an entity's scene host, unless one is given at creation), as
// the CaptureOwner given at creation sees it; the owner's
// getPanoramaVideoSettings gives the camera rig. A clone never uses itself as
// its source. Render thread only.
#include <memory>

#include "modules/video_capture/video_capture.h"

namespace Kavo {

class CaptureSourceFinder;

class VideoCaptureClone final : public VideoCaptureBase {
public:
    // owner may be null (no source is then found unless sources is given);
    // sources defaults to the owner's getCaptureSourceFinder.
    static std::unique_ptr<VideoCaptureClone> create(CaptureEngine* engine, Config::PanoramaVideoStream* stream,
                                                     CaptureOwner* owner, CaptureSourceFinder* sources = nullptr);
    ~VideoCaptureClone() override;

    // Null without stream or source; the clone's own transfer in copy mode,
    // else the source's transfer.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    // Writes the picture size into the stream, follows the focus region and
    // copies (now, or as a deferred draw step of params).
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "Clone"; }

    // The capture the settings name now (null when none, or when it is this clone).
    VideoCaptureBase* findSourceCapture(const Config::PanoramaVideoStream* stream);
    // Size of the source picture at the last copy (0 x 0 before the first).
    Vec2i getSourceSize() const;
    // Copy mode: takes the current packing as the reference crop of the
    // stream's calibration at the next copy ("Migrate to new version.").
    void requestMigration();
    // Calibration sync runs only when this is set (set at creation for a
    // stitched panorama video owner; the panel's automatic crop clears it).
    void setCalibrationSync(bool enabled);

    struct Impl;

private:
    VideoCaptureClone(CaptureEngine* engine, Config::PanoramaVideoStream* stream);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
