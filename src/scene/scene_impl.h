#pragma once
// The state behind a Kavo::Scene handle, shared by the scene's own code
// (scene.cpp) and its tree and properties windows (scene_gui.cpp).

#include <memory>
#include <vector>

#include "entity/entity.h"
#include "entity/update_parameters.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/gizmo.h"
#include "math/vec.h"
#include "scene/scene.h"
#include "scene/scene_events.h"
#include "scene/scene_host.h"
#include "services/entity_register/entity_register.h"

namespace Kavo {

struct Scene::Impl {
    SceneHost* host = nullptr;
    UpdateParameters updateParameters;
    std::unique_ptr<Entity> root;
    GuiParameters gui;
    SceneEvents events;
    i32 id = -1;
    Uuid uuid;
    bool rowActive = false;
    // The tree window's drag state between frames.
    Vec2 lastMouse{0.0f, 0.0f};
    bool buttonWasDown = false;
    Entity* lastHovered = nullptr;
    Entity* pressTarget = nullptr; // the row under the mouse when button 0 went down; compared, never followed
    std::vector<PendingEntity> pending;
    std::unique_ptr<Gizmo> gizmo;
    // What the scene's entities drew immediately this frame; made anew by each update.
    std::unique_ptr<ImDraw> imDraw;

    ~Impl() {
        if (host != nullptr) {
            if (EntityRegister* reg = host->getEntityRegister()) {
                reg->unregisterUuid(uuid);
            }
        }
        pending.clear();
        gizmo.reset();
        imDraw.reset();
        root.reset();
    }
};

} // namespace Kavo
