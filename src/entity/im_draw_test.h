#pragma once
// Kavo::ImDrawTest ("ImDrawTest"): a developer entity that exercises the
// immediate drawing API. Every update it draws one of each shape kind into
// the scene's draw list, in its own space, and redraws the shape under the
// mouse in a highlight colour; with "Pillars" a fixed set of bars and balls
// instead. A small ring marks where the mouse ray meets the entity's XY plane.
// Its parameters live in the entity and are never stored. It owns a
// calibration sphere child (not stored either). Render thread only.
//
// Entry points: register_im_draw_test_entity_kind, Kavo::ImDrawTest.

#include <string>

#include "entity/entity.h"

namespace Kavo {

class ImDraw;

class ImDrawTest : public Entity {
public:
    ImDrawTest(SceneHost* host, Config::EntitySettings* settings);

    const char* getTypeName() override { return "ImDrawTest"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

    // The shapes, drawn into the list in the space of `world`.
    void drawShapes(ImDraw& list, const Mat4& world, const RayRecord& cursorRay);

    Vec4 hoverColor{1.0f, 0.196f, 0.196f, 1.0f};
    r32 torusCircleRadius = 7.0f;
    r32 torusTubeRadius = 1.0f;
    i32 torusCircleSegments = 12;
    i32 torusTubeSegments = 8;
    Vec3 torusPosition{0, 0, 0};
    Vec3 torusNormal{0, 1, 0};
    Vec4 torusColor{0.5f, 0.7f, 0.3f, 0.5f};
    Vec3 segmentPosition{0, 0, -2};
    r32 segmentRadius = 0.5f;
    r32 segmentFromAngle = -1.0f;
    r32 segmentToAngle = 0.05f;
    r32 segmentTubeRadius = 0.1f;
    Vec3 segmentNormal{0, 0, -1};
    Vec4 segmentColor{0.7f, 0.3f, 0.5f, 0.5f};
    i32 segmentSegments = 16;
    std::string text1 = "Hej!";
    std::string text2 = "Mer text!";
    r32 bbx = 2.0f;
    r32 bby = 1.0f;
    r32 th = 1.0f;
    bool pillars = false;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
};

void register_im_draw_test_entity_kind();

} // namespace Kavo
