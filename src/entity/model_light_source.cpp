/*
 * Turns an entity's world matrix and its light settings into the light that models read. Each
 * update computes the whole light anew, so an edit made in the panel takes effect with the next
 * update and needs no notification. Between updates getLight returns the copy stored last.
 */
#include "entity/model_light_source.h"

#include <cmath>

#include "entity/entity_factory.h"
#include "gui/imgui_user.h"

namespace Kavo {

ModelLight model_light_from_transform(const Config::ModelLightSourceSettings& settings, const Mat4& world) {
    const r32* m = world.m;
    ModelLight light;
    light.characteristic = static_cast<i32>(settings.light_characteristic);
    light.position = {m[12], m[13], m[14]};
    // The matrix is stored by columns, so the elements of one row lie four apart. With a uniform
    // scale of 2 and no rotation, row 2 has length 2 and m[10] is 2, which makes the direction's z
    // -2 / 2 = -1.
    const auto row = [m](int r) { return std::sqrt(m[r] * m[r] + m[4 + r] * m[4 + r] + m[8 + r] * m[8 + r]); };
    const r32 r0 = row(0), r1 = row(1), r2 = row(2);
    const Vec3 d{r0 > 0 ? -m[8] / r0 : 0.0f, r1 > 0 ? -m[9] / r1 : 0.0f, r2 > 0 ? -m[10] / r2 : 0.0f};
    // A row of length zero contributes 0 instead of a division by zero. If nothing is left of the
    // vector, -z stands in, since a zero vector cannot be normalised.
    light.direction = length(d) > 0 ? normalize(d) : Vec3{0, 0, -1};
    light.color = settings.color;
    light.intensity = settings.intensity;
    light.range = settings.range;
    light.spotInnerAngle = settings.spot_inner_cone_angle_rad;
    light.spotOuterAngle = settings.spot_outer_cone_angle_rad;
    return light;
}

ModelLightSource::ModelLightSource(SceneHost* host, Config::EntitySettings* settings) : Entity(host, settings) {}

void ModelLightSource::doUpdate(UpdateParameters* /*params*/, const Mat4* world) {
    // Without settings the light of the last update stays in place.
    if (getSettings() != nullptr) {
        light_ = model_light_from_transform(getSettings()->typeData.model_light_source, *world);
    }
}

void ModelLightSource::doDrawGuiProperties(GuiParameters* /*gui*/) {
    if (getSettings() == nullptr) {
        return;
    }
    Config::ModelLightSourceSettings& s = getSettings()->typeData.model_light_source;
    static const char* const kLightTypeNames[] = {"Directional", "Point", "Spot"};
    int type = static_cast<int>(s.light_characteristic);
    // The names must stay in the order of the enum's values 0, 1 and 2, because the combo index is
    // cast straight to it.
    if (KavoComboCStrings("Light Type", &type, kLightTypeNames, 3) && type >= 0 && type <= 2) {
        s.light_characteristic = static_cast<Config::ModelLightSourceCharacteristic>(type);
    }
    KavoDragVec3("Light Color", &s.color, 0.01f, 0.0f, 0.0f, "%.3f");
    KavoDragFloat("Light Intensity", &s.intensity, 0.01f, 0.0f, 0.0f, "%.3f");
    // The type is read again after the combo, so the fields follow a new choice in the same frame.
    // Hidden values are kept.
    if (s.light_characteristic != Config::ModelLightSourceCharacteristic::directional) {
        KavoDragFloat("Light Range", &s.range, 0.01f, 0.0f, 0.0f, "%.3f");
    }
    if (s.light_characteristic == Config::ModelLightSourceCharacteristic::spot) {
        KavoDragFloat("Spot Inner", &s.spot_inner_cone_angle_rad, 0.01f, 0.0f, 0.0f, "%.3f");
        KavoDragFloat("Spot Outer", &s.spot_outer_cone_angle_rad, 0.01f, 0.0f, 0.0f, "%.3f");
    }
}

void register_model_light_source_entity_kind() {
    register_entity_kind(Config::EntityType::model_light_source,
                         [](SceneHost* host, Config::EntitySettings* record) -> std::unique_ptr<Entity> {
                             return std::make_unique<ModelLightSource>(host, record);
                         });
}

} // namespace Kavo
