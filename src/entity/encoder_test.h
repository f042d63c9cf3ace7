#pragma once
// Kavo::EncoderTest ("Encoder Test"): a sphere around the entity filled with
// an animated, colourful noise pattern and optional flicker noise, a moving
// and detailed picture for trying the video encoder. Its clock advances by
// each update's frame delta. Render thread only.

#include <memory>

#include "entity/entity.h"

namespace Kavo {

// The program's uniform values for the settings and the clock.
struct EncoderTestUniforms {
    r32 time = 0.0f;
    r32 speed = 0.0f;          // the percentage x 0.01
    r32 noiseAmount = 0.0f;    // the percentage as stored
    r32 noiseFrequency = 0.0f; // Hz
};
EncoderTestUniforms encoder_test_uniforms(const Config::EncoderTestSettings& settings, r64 time);

class EncoderTest : public Entity {
public:
    static std::unique_ptr<EncoderTest> create(SceneHost* host, Config::EntitySettings* settings);
    ~EncoderTest() override;

    const char* getTypeName() override { return "Encoder Test"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;
    r64 getTime() const;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* projection) override;

private:
    EncoderTest(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

void register_encoder_test_entity_kind();

} // namespace Kavo
