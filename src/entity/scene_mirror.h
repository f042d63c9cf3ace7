#pragma once
// Kavo::SceneMirror: draws another scene of the project, its entity tree and
// what its entities drew immediately, placed by the mirror's own transform.
// Mirrors do not nest: a scene that holds a scene mirror anywhere is never
// drawn through one, which rules out loops of any length. The settings'
// `scene` index form (older files) is turned into the `master` uuid by the
// first update that sees it. Render thread only.
//
// Entry points: register_scene_mirror_entity_kind, Kavo::SceneMirror.

#include "entity/entity.h"

namespace Kavo {

class Scene;

class SceneMirror : public Entity {
public:
    using Entity::Entity;

    const char* getTypeName() override { return "Scene Mirror"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

    // The scene named by `master`, or null.
    Scene* findMirroredScene() const;
    // Whether the entity tree of the root's topmost ancestor holds a scene mirror.
    static bool treeHoldsMirror(Entity* root);

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;
};

void register_scene_mirror_entity_kind();

} // namespace Kavo
