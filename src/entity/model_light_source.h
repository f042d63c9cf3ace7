#pragma once
// Kavo::ModelLightSource: the scene entity of kind `model_light_source`
// ("Model Light Source"). Draws nothing; each update it publishes a light
// (directional, point or spot) placed at its world position and pointing
// along its local -z axis with the scale taken out, which glTF models light
// themselves with (getLight). Registration:
// register_model_light_source_entity_kind() once at start-up. Render thread.

#include "entity/entity.h"

namespace Kavo {

// One light as models read it; zero until the light source's first update.
struct ModelLight {
    i32 characteristic = 0; // 0 directional, 1 point, 2 spot
    Vec3 position{0, 0, 0};
    Vec3 direction{0, 0, 0}; // unit length, world space
    Vec3 color{0, 0, 0};
    r32 intensity = 0.0f;
    r32 range = 0.0f;
    r32 spotInnerAngle = 0.0f; // radians
    r32 spotOuterAngle = 0.0f;
};

// The light of an entity with world transform M: position its translation,
// direction -(third column) with each component divided by the length of the
// matching row of M's 3 x 3 part, normalised.
ModelLight model_light_from_transform(const Config::ModelLightSourceSettings& settings, const Mat4& world);

class ModelLightSource : public Entity {
public:
    ModelLightSource(SceneHost* host, Config::EntitySettings* settings);
    const char* getTypeName() override { return "Model Light Source"; }
    const char* getIcon() override { return "\xEE\xA3\x8F"; }
    ModelLight getLight() const { return light_; }
    void doDrawGuiProperties(GuiParameters* gui) override;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    ModelLight light_;
};

void register_model_light_source_entity_kind();

} // namespace Kavo
