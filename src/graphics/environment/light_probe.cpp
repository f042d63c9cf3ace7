/*
 * Captures a scene into an environment cube and turns it into a diffuse irradiance cube, one face
 * per call. create sets up the capture renderer, six targets on the irradiance texture, the
 * program and the quad. update advances the face counter, renders that environment face, then
 * draws the quad into the irradiance target of the same index.
 */
#include "graphics/environment/light_probe.h"

#include <cmath>

#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"

namespace Kavo {

namespace {

constexpr r32 kProbePi = 3.14159f;

} // namespace

r32 light_probe_uniform_irradiance(r32 radiance) {
    // The 0.001 keeps the last steps inside the loop bounds: 12 x delta = 6.2812 <= 6.2832 and 3 x
    // delta = 1.5703 <= 1.5708, so 13 x 4 = 52 samples. Radiance 1 gives about 0.68.
    const r32 delta = (kProbePi - 0.001f) / 6.0f;
    r32 sum = 0.0f;
    i32 samples = 0;
    for (r32 phi = 0.0f; phi <= 2.0f * kProbePi; phi += delta) {
        for (r32 theta = 0.0f; theta <= 0.5f * kProbePi; theta += delta) {
            sum += radiance * std::cos(theta) * std::sin(theta);
            ++samples;
        }
    }
    return kProbePi * sum / static_cast<r32>(samples);
}

std::unique_ptr<LightProbe> LightProbe::create(GraphicsHost* graphics, i32 size) {
    auto probe = std::make_unique<LightProbe>();
    // This probe fails isValid, so update returns early on it.
    if (graphics == nullptr) {
        return probe;
    }
    probe->cube_ = CubemapRenderer::create(size);
    probe->irradiance_ = Texture::create({size, size}, TextureKind::TexCube, TextureFormat::RGBA,
                                         TextureFilter::Linear, TextureWrap::ClampToEdge);
    for (i32 k = 0; k < 6; ++k) {
        RenderTarget& t = probe->targets_[static_cast<size_t>(k)];
        t = RenderTarget::create(probe->irradiance_, k + 1, TextureFormat::DepthStencil);
        t.bind();
        // Gives the face defined, black content until update first reaches it.
        t.clear(Vec4{0, 0, 0, 1});
        t.unbind();
    }
    probe->program_ = graphics->getShaderFactory().instanceVertFrag("light_probe_diffuse_irradiance");
    probe->quad_ = graphics->getMeshFactory().instanceVertTex("full_render_quad");
    return probe;
}

void LightProbe::update(Drawable* entity, const Mat4& pose) {
    if (entity == nullptr || !isValid()) {
        return;
    }
    counter_ = counter_ + 1 == 6 ? 0 : counter_ + 1;
    const i32 face = static_cast<i32>(counter_);
    rendering_ = true;
    // Must precede the quad pass, which samples this cube; the other five faces still hold earlier
    // captures.
    cube_->render({entity}, pose, 0, face);
    RenderTarget& target = targets_[counter_];
    target.bind();
    target.clear(Vec4{0, 0, 0, 0});
    program_.setTexture("environment_cube_tex", cube_->getTexture());
    program_.setMat4("vp_mat", cube_face_view_projection(face));
    quad_->draw(program_);
    target.unbind();
    rendering_ = false;
}

} // namespace Kavo
