#pragma once
// Kavo::BorderRenderer: a coloured frame around a flat picture in the scene
// (image and virtual camera entities), `width` beyond the picture on every
// side as a fraction of its half-width, square or round corners, an edge as
// soft as `antialiasing` asks. The flat video draws its own border inside its
// screen program and shares the settings and draw_border_gui.
// Program "border" (resources/shaders). Render thread.

#include <memory>

#include "config/panorama_video_settings.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "renderer/renderer_env.h"

namespace Kavo {

// The border's opacity at picture coordinate f (the picture spans -1..1 on
// both axes; aspect = height / width): 0 outside the border (discarded).
r32 border_alpha(const Config::BorderSettings& border, Vec2 f, r32 aspect);

class BorderRenderer {
public:
    static std::unique_ptr<BorderRenderer> create(RendererEnv env);
    bool isValid() const { return program_.isValid() && quad_ != nullptr; }
    // In model space the picture spans -1..1 in x and -aspect..aspect in y.
    void draw(const Config::BorderSettings& border, Vec2 pictureSize, const Mat4& model, const Mat4& viewProjection);

private:
    std::shared_ptr<MeshHandleBase> quad_;
    Shader program_;
};

// "Border" and its "Border Settings" (a Dear ImGui frame must be open).
void draw_border_gui(Config::BorderSettings* border);

} // namespace Kavo
