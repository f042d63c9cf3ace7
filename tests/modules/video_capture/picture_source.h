#pragma once
// Sources and owners for captures that show other captures' pictures, on
// real GL without a decoder: a capture whose picture is a texture the test
// fills (with metadata it sets), and a scene entity that owns captures and
// their stream records the way panorama videos do.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "entity/entity.h"
#include "modules/video_capture/video_capture.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer_api.h"

namespace Kavo::test {

// Texel (x, y) of a pattern picture: red = x mod 256, green = y mod 256, blue = (x + y) / 256.
std::vector<u8> pattern_rgba(Vec2i size);
Texture pattern_texture(Vec2i size);
// The RGBA read-back texel at (x, y) of a w-wide picture.
inline const u8* texel(const std::vector<u8>& rgba, i32 w, i32 x, i32 y) {
    return &rgba[(static_cast<size_t>(y) * w + x) * 4];
}

// A packed viewport entry (extent and region as x0, y0, x1, y1) and frame
// metadata listing entries.
PackedViewport packed_entry(u8 index, u8 flags, std::array<i16, 4> extent, std::array<i16, 4> region);
FrameMetadata packed_metadata(std::vector<PackedViewport> entries);

// The picture side of a PictureCapture.
class PictureTransfer final : public ImageTransferApi {
public:
    bool swapTextures(const ImageTransferSettings&, r64) override { return false; }
    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        ++textureReads;
        return secondary ? Texture() : picture;
    }
    i32 getWidth() override { return picture.isValid() ? picture.getWidth() : 0; }
    i32 getHeight() override { return picture.isValid() ? picture.getHeight() : 0; }
    Vec2i getSize() override { return picture.isValid() ? picture.getSize() : Vec2i{0, 0}; }
    ImageTransferStatistics getStatistics() override { return {}; }
    r32 getFrameInterval() override { return 1.0f / 30.0f; }
    r64 getLastPushTime() override { return 1.0; }
    r64 getLastUploadTime() override { return 2.0; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return metadata; }
    NewFrameSignal* getNewFrameSignal() override { return &signal; }
    i32 takeNewFrameCount() override { return 7; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return detector ? &detector : nullptr; }
    const char* getFormatName() override { return "Picture"; }

    Texture picture;
    std::unique_ptr<GpuDropDetector> detector; // none unless a test gives one
    OptionalFrameMetadata metadata;
    NewFrameSignal signal;
    i32 textureReads = 0;
};

class PictureCapture final : public VideoCaptureBase {
public:
    PictureCapture(CaptureEngine* engine, const Config::PanoramaVideoStream& stream, const char* name = "Picture")
        : VideoCaptureBase(stream.id, stream.uuid, engine, nullptr), name_(name) {}
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream*) override { return &transfer; }
    const char* getName() override { return name_; }
    PictureTransfer transfer;

private:
    const char* name_;
};

// An entity owning captures, one per stream record, like a panorama video.
class CaptureOwnerEntity : public Entity, public HasVideoCaptures, public CaptureOwner {
public:
    CaptureOwnerEntity(SceneHost* host, Config::EntitySettings* settings) : Entity(host, settings) {
        video.streams.reserve(16); // stream records stay where they are while the test adds them
    }
    ~CaptureOwnerEntity() override { captures.clear(); }

    // A video stream record with the id (capture kind clone when asked).
    Config::PanoramaVideoStream& addStream(i32 id, bool clone);
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32) override { return Vec2i{0, 0}; }
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;
    void updateFrameCacheManagers() override {}
    Config::PanoramaVideoSettings* getPanoramaVideoSettings() override { return &video; }
    CaptureSourceFinder* getCaptureSourceFinder() override; // the scene host
    const char* getTypeName() override { return "Capture Owner"; }

    Config::PanoramaVideoSettings video; // streams and camera rig
    std::vector<std::unique_ptr<VideoCaptureBase>> captures; // index i serves video.streams[i]
};

} // namespace Kavo::test
