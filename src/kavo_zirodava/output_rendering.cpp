/*
 * Draws the stream scene into the encoder's texture and shows that texture in the window. The
 * render thread creates one OutputObjects and hands it to each call; render_output fills the
 * texture, running the gray pass if asked, and present_output then draws it into an area such as
 * window_presentation_area returns. The full-screen passes switch the depth test off and leave it
 * on, whatever it was before.
 */
#include "kavo_zirodava/output_rendering.h"

#include <algorithm>

#include "gui/imgui_user.h"

#include "kavo_zirodava/viewer_camera.h"
#include "engine/engine.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"

namespace Kavo {

// target and grayTarget stay empty here and are built on first use, once the output size is known.
// The 1 x 1 gray texture is likewise replaced when the first output has another size.
OutputObjects OutputObjects::create(Engine& engine) {
    OutputObjects objects;
    objects.quad = engine.getMeshFactory()->instanceVertTex("full_render_quad");
    objects.outputShader = engine.getShaderFactory()->instanceVertFrag("zirodava_output", {}, {});
    objects.grayShader = engine.getShaderFactory()->instanceVertFrag("rgba_to_gray", {}, {});
    objects.grayTexture = Texture::create(Vec2i{1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                          TextureWrap::ClampToEdge);
    return objects;
}

static bool same_size(Vec2i a, Vec2i b) {
    return a.x == b.x && a.y == b.y;
}

// A texture cannot safely be sampled while it is being rendered to, so the pass draws into
// grayTexture and copies the result back. Size and format must therefore match the output.
void convert_output_to_gray(OutputObjects& objects, Texture outputTexture) {
    const Vec2i size = outputTexture.getSize();
    if (!objects.grayTexture.isValid() || !same_size(objects.grayTexture.getSize(), size) ||
        objects.grayTexture.getFormat() != outputTexture.getFormat()) {
        objects.grayTexture = Texture::create(size, TextureKind::Tex2d, outputTexture.getFormat(),
                                              TextureFilter::Linear, TextureWrap::ClampToEdge);
        // The old target still refers to the replaced texture, so it is dropped and rebuilt below.
        objects.grayTarget = RenderTarget();
    }
    if (!objects.grayTarget.isValid()) {
        objects.grayTarget = RenderTarget::create(objects.grayTexture, 0, TextureFormat::DepthStencil);
    }
    RenderTarget& pass = objects.grayTarget;
    pass.bind();
    // This target's depth is not cleared here, so a depth test could reject parts of the quad.
    gl_set_depth_test(false);
    objects.grayShader.setTexture("tex", outputTexture);
    objects.quad->draw(objects.grayShader);
    gl_set_depth_test(true);
    pass.unbind();
    outputTexture.copyFrom(objects.grayTexture);
}

Mat4 stream_scene_projection(r32 fovDegrees, r32 aspect) {
    return ViewerCamera::makeProjection(fovDegrees, aspect);
}

// An invalid texture returns false with nothing drawn. A missing scene also returns false, but
// only after the texture was cleared, so it then holds the plain background colour.
bool render_output(OutputObjects& objects, Engine& /*engine*/, ViewerCamera& camera, Scene* streamScene,
                   Texture outputTexture, Vec3 streamBackground, bool grayscale, const OutputRenderOptions& options) {
    if (!outputTexture.isValid()) {
        return false;
    }
    const Vec2i size = outputTexture.getSize();
    if (!objects.target.isValid() || !same_size(objects.target.getSize(), size)) {
        objects.target = RenderTarget();
        objects.target = RenderTarget(size, TextureKind::Tex2d, 0, TextureFormat::DepthStencil);
    }
    // Attached on every call, because the target is kept by size alone and the caller may pass
    // another texture of the same size.
    objects.target.attachColor(outputTexture, 0);
    objects.target.bind();
    objects.target.clear(Vec4{streamBackground.x, streamBackground.y, streamBackground.z, 1.0f});
    Mat4 separateProjection;
    const Mat4* viewProjection = nullptr;
    if (options.separateStreamScene) {
        // The cast comes before the division: 1920 x 1080 gives about 1.78, where integers would
        // give 1.
        separateProjection =
            stream_scene_projection(options.defaultFov, static_cast<r32>(size.x) / static_cast<r32>(size.y));
        viewProjection = &separateProjection;
    }
    if (streamScene == nullptr || !streamScene->isValid()) {
        objects.target.unbind();
        return false;
    }
    if (options.configuratorConnected) {
        const Vec4i viewport = window_presentation_area(size, options.besideGui);
        gl_set_viewport(viewport.x, viewport.y, viewport.z, viewport.w);
        camera.renderScene(Vec2i{viewport.z, viewport.w}, viewport, viewProjection);
        // Back to the full size, so that the passes after the scene are not confined to the area
        // beside the GUI.
        gl_set_viewport(0, 0, size.x, size.y);
        objects.target.unbind();
        if (grayscale) {
            convert_output_to_gray(objects, outputTexture);
        }
        // The GUI goes over the (grayscale) picture, in colour.
        objects.target.attachColor(outputTexture, 0);
        // The gray pass binds and unbinds its own target, so this one has to be bound again for
        // the GUI.
        objects.target.bind();
        if (options.renderGui) {
            options.renderGui();
        }
        objects.target.unbind();
        return true;
    }
    camera.renderScene(size, Vec4i{0, 0, size.x, size.y}, viewProjection);
    objects.target.unbind();
    if (grayscale) {
        convert_output_to_gray(objects, outputTexture);
    }
    return true;
}

// OpenGL counts y from the bottom, so y = 0 with a reduced height leaves the top free. With a
// sidebar of 400 and a bar of 30, 1920 x 1080 gives {400, 0, 1520, 1050}; a framebuffer 300 wide
// would give -100 and is held at 1.
Vec4i window_presentation_area(Vec2i framebuffer, bool besideGui) {
    if (!besideGui) {
        return Vec4i{0, 0, framebuffer.x, framebuffer.y};
    }
    const i32 left = static_cast<i32>(KavoGuiWideWidth());
    const i32 top = static_cast<i32>(KavoGuiRowHeight());
    return Vec4i{left, 0, std::max(framebuffer.x - left, 1), std::max(framebuffer.y - top, 1)};
}

void present_output(OutputObjects& objects, Texture texture, Vec4i area, Vec3 streamBackground,
                    Vec3 projectBackground) {
    gl_set_viewport(area.x, area.y, area.z, area.w);
    gl_set_clear_color(Vec4{streamBackground.x, streamBackground.y, streamBackground.z, 1.0f});
    gl_clear_all();
    if (!texture.isValid()) {
        return;
    }
    const Vec2i size = texture.getSize();
    objects.outputShader.setTexture("tex", texture);
    // No scaling is computed here: the shader receives the picture size and the area size and does
    // the fitting.
    objects.outputShader.setVec2("image_size", Vec2{static_cast<r32>(size.x), static_cast<r32>(size.y)});
    objects.outputShader.setVec2("screen_size", Vec2{static_cast<r32>(area.z), static_cast<r32>(area.w)});
    objects.outputShader.setVec4("background_color",
                                 Vec4{projectBackground.x, projectBackground.y, projectBackground.z, 1.0f});
    gl_set_depth_test(false);
    objects.quad->draw(objects.outputShader);
    gl_set_depth_test(true);
}

} // namespace Kavo
