#pragma once
// Kavo::Cubemap ("Virtual Cubemap Camera"): renders the scene (or a chosen
// list of entities) into the six faces of a cube texture every frame, turns
// the cube into one flat image (a 3 x 2 atlas, an equirectangular or a
// cylindrical panorama) and offers it as a video capture (capture_uuid), as a
// read-back RGB image with a ray for each pixel, as a PNG file ("Save Image")
// and as a Spout share (`share_via_spout`, `spout_share_name`; without the
// Spout library sharing switches off with "Failed to init Spout"). The camera follows the entity's placement unless
// the settings give it its own position, rotation or view.
//
// Flat images, with (u, v) from the bottom-left corner: the atlas has the
// bottom row +x, -x, -y and the top row +y, -z (ahead), +z, each cell upright;
// the equirectangular image looks ahead at its centre, yaw -(u - 0.5) 2 pi and
// pitch (v - 0.5) pi; the cylindrical one spans cylindrical_extent degrees.
// Sizes from files are clamped to the panel's ranges (1..8192). A requested
// PNG waits for a read-back of the current size (at most a few dozen frames)
// and otherwise reports that nothing was written. Render thread only.

#include <memory>
#include <string>

#include "entity/entity.h"
#include "graphics/texture/texture.h"
#include "math/ray.h"
#include "modules/video_capture/video_capture_virtual_camera.h"
#include "utils/option.h"

namespace Kavo {

// The flat texture's size for the settings (side and cylindrical size clamped to 1..8192).
Vec2i cubemap_flat_size(const Config::CubemapSettings& settings);
// The camera pose: the settings' own position and rotation when any camera
// field is set (view mode, position, rotation), else the entity's world matrix.
Mat4 cubemap_camera_pose(const Config::CubemapSettings& settings, const Mat4& world);
// The ray of a pixel of the read-back image (x right, y up from the bottom
// row, in pixels of the flat size); none outside the image and for the atlas.
Option<Ray> cubemap_pixel_ray(const Config::CubemapSettings& settings, Vec2i flatSize, const Mat4& pose, Vec2 pixel);

// The read-back flat image: RGB rows of width x 3 bytes, bottom row first.
struct CubemapImage {
    const u8* data = nullptr;
    i32 width = 0;
    i32 height = 0;
};

class Cubemap : public Entity, public HasDownloader, public HasVideoCaptures {
public:
    static std::unique_ptr<Cubemap> create(SceneHost* host, Config::EntitySettings* settings);
    ~Cubemap() override;

    const char* getTypeName() override { return "Virtual Cubemap Camera"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

    // HasDownloader: the flat texture for selector 0.
    Texture getDownloadTexture(i32 selector) override;
    // Keeps the read-back running for four more frames; the image once one of
    // the current size is ready, else the empty image.
    CubemapImage getDownloadedImage();
    Option<Ray> getRayForDownloadedImageCoord(Vec2 pixel);

    // HasVideoCaptures
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32 streamId) override;
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;

    Texture getFlatTexture() const;
    Texture getCubeTexture() const;
    Mat4 getCameraPose() const;
    // Writes the next read-back of the flat image to the path (".png"
    // appended when missing); the outcome arrives within a few updates.
    void requestSaveImage(const std::string& path);
    // 0 nothing pending, 1 pending, 2 written, 3 failed (no read-back in time or a failed write).
    i32 getSaveState() const;
    // The flat texture is rebuilt at the next update (the panel's size edits).
    void requestRecreate();

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override;

private:
    Cubemap(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl);
    void recreate(const Config::CubemapSettings& settings);
    std::unique_ptr<Impl> impl_;
};

void register_cubemap_entity_kind();

} // namespace Kavo
