#pragma once
// Kavo::CylindricalRenderer: the live scene as a cylindrical panorama inside
// a rectangle of the window. Each render captures the scene from the viewer's
// position into a cube map (the cube face renderer of src/graphics/environment)
// and draws one quad whose fragment stage ("cylindrical_renderer") spreads
// horizontal_angle_deg of yaw linearly over the rectangle's width and
// projects vertical_angle_deg through a pinhole over its height.
// Settings: `cylindrical_projection` of the window settings, read every
// render. Render thread, GL context current.

#include <memory>

#include "config/kavo_settings.h"
#include "graphics/environment/cubemap_renderer.h"
#include "graphics/shader/shader.h"
#include "math/vec.h"

namespace Kavo {

class Camera;
class CameraHost;
class MeshFactory;
class MeshHandleBase;

// Face sizes the renderer accepts; a settings value outside is clamped.
inline constexpr i32 kCylindricalMinCubeSize = 1;
inline constexpr i32 kCylindricalMaxCubeSize = 8192;

// The cube's face size for the settings (cubemap_resolution clamped).
i32 cylindrical_cube_side(const Config::CylindricalProjectionSettings& s);

// The world direction (the scene's axes, -Z ahead, +Y up, before the camera's
// pose) the output pixel (column, row from the rectangle's lower left) shows.
// The same steps as the fragment stage, for tests and CPU users.
Vec3 cylindrical_pixel_direction(Vec2i pixel, Vec2i size, r32 horizontalAngleDeg, r32 verticalAngleDeg);

class CylindricalRenderer {
public:
    // Null when the program or the quad is missing. The scene is captured
    // into `cubes` (shared with the other output projections; not owned,
    // outlives the renderer), or into a cube of its own when null.
    static std::unique_ptr<CylindricalRenderer> create(ShaderFactory& shaders, MeshFactory& meshes,
                                                       SharedCubemapRenderer* cubes = nullptr);
    ~CylindricalRenderer();

    // The scene as the host draws it for the camera: the background cube map
    // (turning with the camera, not moving with it), the entity tree, what
    // the entities drew immediately and the gizmo, captured from the camera's
    // position into the cube and drawn as the panorama into `rect` (x, y,
    // width, height; GL window pixels, origin lower left) of the bound framebuffer.
    void render(CameraHost& host, Camera& camera, Vec4i rect, const Config::CylindricalProjectionSettings& s);
    // Only `root`'s tree (an entity, or any drawable), captured from `cameraPose` (world matrix of the viewer).
    void render(const Mat4& cameraPose, Drawable* root, Vec4i rect, const Config::CylindricalProjectionSettings& s);
    // The panorama of an existing cube texture (the second half of render).
    void drawPanorama(const Texture& cube, Vec4i rect, const Config::CylindricalProjectionSettings& s);

    // "Cylindrical Renderer": cube map resolution and the two angles.
    static void drawGui(Config::CylindricalProjectionSettings& s);

    // The cube of the last render (empty before the first).
    Texture getCubeTexture() const;
    // How many cubes were made for this renderer's captures (the shared cube's
    // count when it uses one).
    i32 cubeRecreations() const { return cubes_->creations(); }

private:
    CylindricalRenderer() = default;
    // The cube for the settings (made again when its size or formats changed).
    CubemapRenderer* acquireCube(const Config::CylindricalProjectionSettings& s);
    // Captures with draw and draws the panorama, the viewport kept.
    void capture(const Mat4& pose, Vec4i rect, const Config::CylindricalProjectionSettings& s,
                 const CubemapRenderer::FaceDraw& draw);

    std::unique_ptr<SharedCubemapRenderer> ownCubes_; // when no shared one was given
    SharedCubemapRenderer* cubes_ = nullptr;
    std::shared_ptr<MeshHandleBase> quad_;
    Shader shader_;
};

} // namespace Kavo
