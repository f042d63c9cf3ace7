#pragma once
// Kavo::VirtualCamera: the entity (kind `virtual_camera`) that renders the
// scene from a camera of its own into a texture once per frame. The picture
// is offered as a video capture (Kavo::VideoCaptureVirtualCamera reads it
// through HasDownloader), shown on a flat screen at the entity's place,
// read back to the CPU with a ray per pixel, and sent to other programs by
// name through a texture-sharing sender.
//
// Per frame (render thread): doUpdate sets the camera pose and queues the
// render as a deferred call, which the scene manager runs after every scene
// was updated; the pass is drawn with y flipped, so row 0 of the picture is
// the top of the view. Entities drawn in the pass see DrawParameters with
// `offscreen` set, and no virtual camera draws itself into any picture.
//
// Registration: call register_virtual_camera_entity_kind() once at start-up.
// The property panel is in the same file (doDrawGuiProperties).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "entity/entity.h"
#include "graphics/gl/texture_format.h"
#include "modules/video_capture/video_capture_virtual_camera.h"

namespace Kavo {

class ImDrawRenderer;

// What the virtual camera needs of the program beyond the scene host. Its
// picture is shared through the Spout library (spout_library.h) when
// `share_via_spout` is on; without the library sharing switches off with
// "Failed to init Spout".
struct VirtualCameraServices {
    // Draws the plug-in host's global entities with the pass's view-projection.
    std::function<void(DrawParameters* params, const Mat4& viewProjection)> drawGlobalEntities;
    // Colour format of the pictures (the engine's render texture format).
    TextureFormat renderTextureFormat = TextureFormat::RGBA;
};

// --- The camera's geometry, shared by the entity, its panel and tests ---

// Whether the settings place the camera with `camera_position` and
// `camera_rotation` (older projects): a pose is set and the crop is not 1.
bool virtual_camera_uses_legacy_pose(const Config::VirtualCameraSettings& s);
// The projection of the settings: perspective with a horizontal field of
// view, reversed infinite depth (near 0.01), or orthographic.
Mat4 virtual_camera_projection(const Config::VirtualCameraSettings& s);
// The world ray through a pixel of the picture (origin top-left, pixels);
// none outside the picture. viewProjection is the camera's, without the flip.
struct VirtualCameraRay {
    Vec3 origin;
    Vec3 direction;
};
std::optional<VirtualCameraRay> virtual_camera_pixel_ray(const Mat4& viewProjection, Vec2i pictureSize, Vec2 pixel);
// The resolution editor: the edited pair, with keepAspect the other side
// follows (width edited: height = width / aspect; else width = height x
// aspect; truncated). Results outside the i32 range end the process.
Vec2i virtual_camera_edit_resolution(Vec2i current, Vec2i edited, bool keepAspect, r32 aspect);
// The viewer angles that look like the camera world matrix: yaw, pitch in
// radians of the forward axis -Z after removing each row's scale.
Vec2 virtual_camera_view_angles(const Mat4& cameraWorld);
// The entity's new position and main rotation that put it at the viewer's
// pose (position, yaw, pitch) under its parent: parentWorld = last world x
// inverse(own transform).
struct VirtualCameraPlacement {
    Vec3 position;
    Quat rotation;
};
VirtualCameraPlacement virtual_camera_placement_for_view(const Mat4& parentWorld, Vec3 viewerPosition, r32 yaw,
                                                         r32 pitch);

class VirtualCamera final : public Entity, public HasDownloader, public HasVideoCaptures {
public:
    VirtualCamera(SceneHost* host, Config::EntitySettings* settings, const VirtualCameraServices& services);
    ~VirtualCamera() override;

    const char* getTypeName() override { return "Virtual Camera"; }
    const char* getIcon() override { return "\xee\xa3\xac"; }

    // --- HasDownloader ---
    // 0: the picture (texture A), 1: the second attachment (texture C).
    Texture getDownloadTexture(i32 selector) override;
    // The right-eye picture of stereo projects.
    Texture getRightEyeTexture() const;

    // CPU read-back: every call keeps the read-back running for four more
    // renders; the RGB picture (top row first) once one of width x height x
    // 3 bytes is on offer, else empty.
    struct DownloadedImage {
        const u8* pixels = nullptr;
        i32 width = 0;
        i32 height = 0;
    };
    DownloadedImage getImage();
    std::optional<VirtualCameraRay> getRayForDownloadedImageCoord(Vec2 pixel) const;

    // --- HasVideoCaptures ---
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32 streamId) override;
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;

    // --- Setters of the plug-in API (nothing without settings) ---
    void setCameraPosition(Vec3 position);
    void setCameraRotation(Vec3 eulerRadians);
    void setFieldOfView(r32 degrees);
    void setResolution(Vec2i size);
    void setCircularCrop(r32 crop);
    Vec2i getResolution() const;

    // The camera's world matrix and view-projection as of the last render.
    Mat4 getCameraWorldMatrix() const;
    Mat4 getViewProjection() const;
    Vec2i getPictureSize() const;
    // Whether the wireframe camera model is drawn (panel state, not stored).
    void setDrawCameraModel(bool draw);

    // The render pass (the deferred call queued by doUpdate).
    void render();

    void doDrawGuiProperties(GuiParameters* gui) override;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    void resize(Vec2i size);
    void renderPass(i32 eye);
    std::unique_ptr<Impl> impl_;
};

// Makes instantiate_entity build Kavo::VirtualCamera for `virtual_camera` records.
void register_virtual_camera_entity_kind(VirtualCameraServices services = {});

} // namespace Kavo
