/*
 * Draws a sphere with the encoder_test shader, fed from the entity's settings and a clock of its
 * own. Updates add their dt to that clock, and each draw turns clock and settings into uniforms
 * before issuing the mesh. The settings are read from the record at every draw, so an edit in the
 * property rows shows in the next picture.
 */
#include "entity/encoder_test.h"

#include <imgui.h>

#include "entity/entity_factory.h"
#include "entity/entity_graphics.h"
#include "graphics/gl/global.h"
#include "graphics/shader/shader.h"
#include "math/matrix.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"

namespace Kavo {

namespace {
constexpr const char* kEncoderTestIcon = "\xee\xa0\x9d"; // U+E81D
} // namespace

// Scales speed alone: a speed of 50 becomes 0.5, while a noise of 50 stays 50, so the shader
// receives the two percentages on different scales.
EncoderTestUniforms encoder_test_uniforms(const Config::EncoderTestSettings& settings, r64 time) {
    EncoderTestUniforms u;
    u.time = KAVO_CAST(r32, time);
    u.speed = settings.speed * 0.01f;
    u.noiseAmount = settings.noise;
    u.noiseFrequency = settings.noise_frequency;
    return u;
}

struct EncoderTest::Impl {
    std::shared_ptr<MeshHandleBase> mesh;
    Shader shader;
    r64 time = 0.0;
};

std::unique_ptr<EncoderTest> EncoderTest::create(SceneHost* host, Config::EntitySettings* settings) {
    auto impl = std::make_unique<Impl>();
    // Without graphics the entity is still built; its mesh stays null and doDraw returns before
    // using the shader.
    if (ImageTransferHost* graphics = entity_graphics(host)) {
        impl->mesh = graphics->getMeshFactory().instanceVert("sphere");
        impl->shader = graphics->getShaderFactory().instanceVertFrag("encoder_test", {}, {});
    }
    return std::unique_ptr<EncoderTest>(new EncoderTest(host, settings, std::move(impl)));
}

EncoderTest::EncoderTest(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl)
    : Entity(host, settings), impl_(std::move(impl)) {}

// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
EncoderTest::~EncoderTest() = default;

const char* EncoderTest::getIcon() { return kEncoderTestIcon; }

r64 EncoderTest::getTime() const { return impl_->time; }

void EncoderTest::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    if (params != nullptr) {
        impl_->time += params->dt;
    }
}

void EncoderTest::doDraw(DrawParameters* /*params*/, const Mat4* model, const Mat4* projection) {
    Config::EntitySettings* entity = getSettings();
    if (entity == nullptr || impl_->mesh == nullptr || !impl_->shader.isValid()) {
        return;
    }
    const EncoderTestUniforms u = encoder_test_uniforms(entity->typeData.encoder_test, impl_->time);
    Shader& shader = impl_->shader;
    // These factors suit colour already multiplied by its alpha. Blending is switched off after
    // the draw, whatever its state was before.
    gl_set_blend(true, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    shader.setMat4("mvp", mat4_mul(*projection, *model));
    shader.setFloat("time", u.time);
    shader.setFloat("speed", u.speed);
    shader.setFloat("noise_amount", u.noiseAmount);
    shader.setFloat("noise_frequency", u.noiseFrequency);
    impl_->mesh->draw(shader);
    gl_set_blend(false, BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
}

void EncoderTest::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* entity = getSettings();
    if (entity == nullptr) {
        return;
    }
    Config::EncoderTestSettings& s = entity->typeData.encoder_test;
    // The rows edit the record in place; AlwaysClamp asks that typed values be held to the range
    // too.
    KavoDragFloat("Noise", &s.noise, 0.1f, 0.0f, 100.0f, "%.1f %%", ImGuiSliderFlags_AlwaysClamp);
    KavoDragFloat("Noise Frequency", &s.noise_frequency, 0.1f, 0.0f, 1000.0f, "%.1f Hz", ImGuiSliderFlags_AlwaysClamp);
    KavoDragFloat("Speed", &s.speed, 0.1f, 0.0f, 100.0f, "%.1f %%", ImGuiSliderFlags_AlwaysClamp);
}

void register_encoder_test_entity_kind() {
    register_entity_kind(Config::EntityType::encoder_test,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return EncoderTest::create(host, settings);
                         });
}

} // namespace Kavo
