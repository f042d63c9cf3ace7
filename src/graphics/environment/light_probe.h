#pragma once
// Kavo::LightProbe: the scene around one point as an environment cube texture
// and its diffuse irradiance cube texture, for models lit by the live scene.
// Each update renders one face of the environment (faces 1, 2, 3, 4, 5, 0,
// 1, ...) and recomputes the same face of the irradiance map, so both are
// fully refreshed every six updates. Program
// "light_probe_diffuse_irradiance" over "full_render_quad". Render thread.

#include <array>
#include <memory>

#include "graphics/environment/cubemap_renderer.h"
#include "graphics/graphics_host.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"

namespace Kavo {

// The irradiance the program computes for a uniform environment of `radiance`
// (its 52-sample sum, pi x sum / 52).
r32 light_probe_uniform_irradiance(r32 radiance);

class LightProbe {
public:
    // Size 32; graphics gives the shader and mesh factories.
    static std::unique_ptr<LightProbe> create(GraphicsHost* graphics, i32 size = 32);
    // One capture step of `entity` (the root of a tree) from the pose; a null
    // entity changes nothing, not even the face counter.
    void update(Drawable* entity, const Mat4& pose);
    bool isRendering() const { return rendering_; }
    Texture getIrradianceTexture() const { return irradiance_; }
    Texture getEnvironmentTexture() const { return cube_ != nullptr ? cube_->getTexture() : Texture(); }
    // The face the last update rendered (0..5); 0 before any.
    i32 lastFace() const { return static_cast<i32>(counter_); }
    bool isValid() const { return cube_ != nullptr && program_.isValid() && quad_ != nullptr; }

private:
    std::unique_ptr<CubemapRenderer> cube_;
    Texture irradiance_;
    std::array<RenderTarget, 6> targets_;
    Shader program_;
    std::shared_ptr<MeshHandleBase> quad_;
    u32 counter_ = 0;
    bool rendering_ = false;
};

} // namespace Kavo
