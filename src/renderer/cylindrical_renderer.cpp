/*
 * Turns a cube map capture of the scene into a cylindrical panorama. Both render overloads only
 * differ in what they draw into each cube face: they pass a callback to capture, which acquires
 * the cube, fills its faces and hands the texture to drawPanorama. The cube belongs either to the
 * renderer or to a shared holder that others may resize, so it is acquired anew for each capture
 * instead of being kept. cylindrical_pixel_direction repeats the per-pixel mapping on the CPU and
 * touches no GL state.
 */
#include "renderer/cylindrical_renderer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "camera/camera.h"
#include "camera/camera_host.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "math/matrix.h"
#include "gui/imgui_user.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// The shader's own value of pi, so the CPU steps match it.
constexpr r32 kCylindricalPi = 3.14159f;

// Angles (roll about X, pitch about Y, yaw about Z) as the shader turns vectors.
Vec3 cylindrical_rotate(Vec3 v, Vec3 angles) {
    // Half-angle sines and cosines build a unit quaternion (q, w) that applies roll first, then
    // pitch, then yaw. The vector is then turned as v + 2 q x (q x v + w v), which keeps its
    // length.
    const r32 cy = std::cos(angles.z * 0.5f), sy = std::sin(angles.z * 0.5f);
    const r32 cp = std::cos(angles.y * 0.5f), sp = std::sin(angles.y * 0.5f);
    const r32 cr = std::cos(angles.x * 0.5f), sr = std::sin(angles.x * 0.5f);
    const Vec3 q{cy * cp * sr - sy * sp * cr, sy * cp * sr + cy * sp * cr, sy * cp * cr - cy * sp * sr};
    const r32 w = cy * cp * cr + sy * sp * sr;
    const auto cross = [](Vec3 a, Vec3 b) {
        return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const Vec3 inner = cross(q, v);
    const Vec3 t = cross(q, Vec3{inner.x + w * v.x, inner.y + w * v.y, inner.z + w * v.z});
    return Vec3{v.x + 2.0f * t.x, v.y + 2.0f * t.y, v.z + 2.0f * t.z};
}

} // namespace

i32 cylindrical_cube_side(const Config::CylindricalProjectionSettings& s) {
    return std::clamp(s.cubemap_resolution, kCylindricalMinCubeSize, kCylindricalMaxCubeSize);
}

Vec3 cylindrical_pixel_direction(Vec2i pixel, Vec2i size, r32 horizontalAngleDeg, r32 verticalAngleDeg) {
    // Yaw is linear in the column: with 360 degrees over 1000 pixels, column 250 gives 90 - 180 =
    // -90 degrees, to the left.
    const r32 h = static_cast<r32>(pixel.x) / static_cast<r32>(size.x) * horizontalAngleDeg - 0.5f * horizontalAngleDeg;
    const r32 hRad = h * kCylindricalPi / 180.0f;
    // The pinhole's distance from the image in pixels, so that the full height spans the vertical
    // angle. For height 1000 and 90 degrees it is 500, and row 0 has c = -500, 45 degrees below
    // the horizon.
    const r32 b = 0.5f * static_cast<r32>(size.y) / std::tan(0.5f * verticalAngleDeg * kCylindricalPi / 180.0f);
    const r32 c = static_cast<r32>(pixel.y) - 0.5f * static_cast<r32>(size.y);
    // The added half turn makes the start vector face +Z; the sign flip at the end brings it back
    // to -Z. Row 0 of the example above, in the middle column, ends as (0, -0.707, -0.707), ahead
    // and down.
    const r32 vRad = std::atan2(c, b) + kCylindricalPi;
    Vec3 p = cylindrical_rotate(Vec3{0.0f, 0.0f, -1.0f}, Vec3{vRad, 0.0f, 0.0f});
    // Yaw has to come after the tilt, so that a column of pixels stays at one heading.
    p = cylindrical_rotate(p, Vec3{0.0f, hRad, 0.0f});
    // The cube stores world direction d at (d.x, -d.y, -d.z): undo the flip.
    return Vec3{p.x, -p.y, -p.z};
}

std::unique_ptr<CylindricalRenderer> CylindricalRenderer::create(ShaderFactory& shaders, MeshFactory& meshes,
                                                                 SharedCubemapRenderer* cubes) {
    std::unique_ptr<CylindricalRenderer> r(new CylindricalRenderer());
    r->quad_ = meshes.instanceVertTex("full_render_quad");
    r->shader_ = shaders.instanceVertFrag("cylindrical_renderer");
    if (r->quad_ == nullptr || !r->shader_.isValid()) {
        KAVO_LOG_ERROR("Failed to create the cylindrical renderer");
        return nullptr;
    }
    // cubes_ is set in both cases, so the other methods need not know who owns the cube.
    if (cubes == nullptr) {
        r->ownCubes_ = std::make_unique<SharedCubemapRenderer>();
        cubes = r->ownCubes_.get();
    }
    r->cubes_ = cubes;
    return r;
}

CylindricalRenderer::~CylindricalRenderer() {
    shader_ = Shader();
    quad_.reset();
    ownCubes_.reset(); // a shared cube stays with its owner
}

Texture CylindricalRenderer::getCubeTexture() const {
    return cubes_->get() != nullptr ? cubes_->get()->getTexture() : Texture();
}

CubemapRenderer* CylindricalRenderer::acquireCube(const Config::CylindricalProjectionSettings& s) {
    return cubes_->acquire(cylindrical_cube_side(s), TextureFormat::RGBA, TextureFormat::DepthStencil);
}

void CylindricalRenderer::capture(const Mat4& pose, Vec4i rect, const Config::CylindricalProjectionSettings& s,
                                  const CubemapRenderer::FaceDraw& draw) {
    CubemapRenderer* cube = acquireCube(s);
    if (cube == nullptr) {
        return;
    }
    // Rendering the faces needs a viewport of their own size, so the caller's is saved around it.
    // drawPanorama then sets rect as the viewport and leaves it so; with an empty rect it returns
    // early and the restored one stays.
    const Vec4i viewport = gl_get_viewport();
    cube->renderFaces(pose, draw);
    gl_set_viewport_rect(viewport);
    drawPanorama(cube->getTexture(), rect, s);
}

void CylindricalRenderer::render(CameraHost& host, Camera& camera, Vec4i rect,
                                 const Config::CylindricalProjectionSettings& s) {
    const Mat4 pose = camera.getPose();
    // The background turns with the camera but stays centred on it.
    const Mat4 toCamera = Mat4::translation(Vec3{pose.m[12], pose.m[13], pose.m[14]});
    const i32 n = cylindrical_cube_side(s);
    capture(pose, rect, s, [&](i32, const Mat4& vp, RenderTarget& target) {
        // vp already takes the camera's position away; moving the background to that position
        // cancels this, leaving only the rotation.
        host.drawCubemapBackground(vp * toCamera);
        const CameraDrawParameters dp{Vec2i{n, n}, Vec4i{0, 0, n, n}, HmdMode::None, 0, &camera, false};
        host.drawEntityTree(dp, vp);
        host.drawSceneImDraw(dp, vp);
        // With the depth cleared, the gizmo is drawn over the scene instead of being hidden by it.
        target.clearDepth();
        host.drawGizmo(dp, vp);
    });
}

void CylindricalRenderer::render(const Mat4& cameraPose, Drawable* root, Vec4i rect,
                                 const Config::CylindricalProjectionSettings& s) {
    const i32 n = cylindrical_cube_side(s);
    capture(cameraPose, rect, s, [&](i32, const Mat4& vp, RenderTarget&) {
        // A null root draws nothing into the faces, but the panorama is still drawn.
        if (root != nullptr) {
            DrawParameters params(Vec2i{n, n}, Vec4i{0, 0, n, n}, 1, 0, nullptr, 1);
            root->draw(&params, Mat4::identity(), vp);
        }
    });
}

void CylindricalRenderer::drawPanorama(const Texture& cube, Vec4i rect, const Config::CylindricalProjectionSettings& s) {
    if (rect.z <= 0 || rect.w <= 0 || !cube.isValid()) {
        return;
    }
    shader_.setTexture("cube_tex", cube);
    shader_.setFloat("vertical_angle_deg", s.vertical_angle_deg);
    shader_.setFloat("horizontal_angle_deg", s.horizontal_angle_deg);
    shader_.setVec2("output_tex_size", Vec2{static_cast<r32>(rect.z), static_cast<r32>(rect.w)});
    // GL fragment coordinates count from the window's corner, not the viewport's, so the program
    // is given the rectangle's origin too.
    shader_.setVec2("output_tex_offset", Vec2{static_cast<r32>(rect.x), static_cast<r32>(rect.y)});
    gl_set_viewport_rect(rect);
    gl_set_clear_color(Vec4{0.0f, 0.0f, 0.0f, 1.0f});
    gl_clear_all();
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    gl_set_depth_test(false);
    quad_->draw(shader_);
    // Sets fixed values and does not restore the caller's: depth test on and blending off
    // afterwards.
    gl_set_depth_test(true);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

void CylindricalRenderer::drawGui(Config::CylindricalProjectionSettings& s) {
    if (!ImGui::TreeNode("Cylindrical Renderer")) {
        return;
    }
    KavoDragInt("Cubemap Res.", &s.cubemap_resolution, 0.5f, 512, 8192, "%d px", ImGuiSliderFlags_AlwaysClamp);
    // The upper limit stays clear of 180 degrees, where the tangent of the half angle in the
    // pinhole step has no finite value.
    KavoSliderFloat("Vertical Angle", &s.vertical_angle_deg, 1.0f, 150.0f, "%.1f \xc2\xb0", ImGuiSliderFlags_AlwaysClamp);
    KavoSliderFloat("Horizontal Angle", &s.horizontal_angle_deg, 1.0f, 360.0f, "%.1f \xc2\xb0",
                    ImGuiSliderFlags_AlwaysClamp);
    ImGui::TreePop();
}

} // namespace Kavo
