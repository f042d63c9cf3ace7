/*
 * Draws a picture's border as one blended quad and offers the same opacity formula on the CPU.
 * BorderRenderer::create fetches the quad and program, draw hands the settings over as uniforms on
 * every call, and draw_border_gui edits those settings in place. Nothing is cached between draws,
 * so an edit shows at the next one.
 */
#include "renderer/border.h"

#include <algorithm>
#include <cmath>

#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "utils/kavo_assert.h"
#include "window/imgui_compat.h"

namespace Kavo {

r32 border_alpha(const Config::BorderSettings& b, Vec2 f, r32 aspect) {
    const r32 x = std::max(0.0f, (std::fabs(f.x) - 1.0f) / b.width);
    const r32 y = std::max(0.0f, (std::fabs(f.y) - 1.0f) / (b.width / aspect));
    const r32 d = b.round_corners ? x * x + y * y : std::max(x, y);
    if (!(d < 1.0f)) {
        return 0.0f;
    }
    // Between 0.99 and 1 the ramp would go negative: clamped so the edge never brightens what lies behind.
    return std::clamp((100.0f - 0.99f * b.antialiasing) * (0.99f - d), 0.0f, 1.0f) * b.color.w;
}

std::unique_ptr<BorderRenderer> BorderRenderer::create(RendererEnv env) {
    auto border = std::make_unique<BorderRenderer>();
    // Without graphics the object is still returned, but isValid is false and draw does nothing.
    if (env.graphics != nullptr) {
        border->quad_ = env.graphics->getMeshFactory().instanceVertTex("full_render_quad");
        border->program_ = env.graphics->getShaderFactory().instanceVertFrag("border");
    }
    return border;
}

void BorderRenderer::draw(const Config::BorderSettings& b, Vec2 pictureSize, const Mat4& model,
                          const Mat4& viewProjection) {
    // The negated comparisons also turn away NaN sizes and widths.
    if (!b.active || !isValid() || !(pictureSize.x > 0.0f) || !(pictureSize.y > 0.0f) || !(b.width > 0.0f)) {
        return;
    }
    program_.setMat4("mvp", viewProjection * model);
    program_.setVec2("imageSize", pictureSize);
    program_.setFloat("border", b.width);
    program_.setVec4("border_color", b.color);
    program_.setFloat("antialiasing", b.antialiasing);
    program_.setInt("round_corners", b.round_corners ? 1 : 0);
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    quad_->draw(program_);
    gl_set_blend(false, BlendFactor::One, BlendFactor::Zero);
}

void draw_border_gui(Config::BorderSettings* border) {
    KAVO_ASSERT(border != nullptr);
    ImGui::Checkbox("Border", &border->active);
    if (border->active && ImGui::TreeNode("Border Settings")) {
        ImGui::DragFloat("Border Width", &border->width, 0.0005f, 0.0f, 1.0f, "%.4f", ImGuiSliderFlags_AlwaysClamp);
        ImGui::ColorEdit4("Border Color", &border->color.x, 0x50000);
        ImGui::SliderFloat("Anti-Aliasing", &border->antialiasing, 0.0f, 100.0f, "%.1f %%");
        ImGui::Checkbox("Round Corners", &border->round_corners);
        ImGui::TreePop();
    }
}

} // namespace Kavo
