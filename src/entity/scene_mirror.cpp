/*
 * Shows another scene inside the one that owns the mirror. The link is a uuid in the entity's
 * settings that is looked up again on each update and draw, so no scene pointer is held between
 * frames. doUpdate turns an index setting into that uuid, doDrawGuiProperties lets the user pick
 * it, and doDraw resolves it and draws the scene's tree followed by its immediate-draw list. The
 * nesting check runs on each draw, so a mirror added to the target later stops the drawing at
 * once.
 */
#include "entity/scene_mirror.h"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entity/entity_factory.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/imgui_user.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"

namespace Kavo {

namespace {
constexpr const char* kSceneMirrorIcon = "\xee\xa3\x80"; // U+E8C0

// Null while the entity has no host; callers test the result before use.
SceneManager* scene_mirror_manager(const Entity& entity) {
    return entity.getHost() != nullptr ? entity.getHost()->getSceneManager() : nullptr;
}

// Depth-first search that counts the entity itself and stops at the first hit. The entity must not
// be null, since its children are read when the cast fails.
bool scene_mirror_found_in(Entity* entity) {
    if (dynamic_cast<SceneMirror*>(entity) != nullptr) {
        return true;
    }
    for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
        if (scene_mirror_found_in(child.get())) {
            return true;
        }
    }
    return false;
}
} // namespace

const char* SceneMirror::getIcon() { return kSceneMirrorIcon; }

Scene* SceneMirror::findMirroredScene() const {
    SceneManager* manager = scene_mirror_manager(*this);
    Config::EntitySettings* settings = getSettings();
    if (manager == nullptr || settings == nullptr) {
        return nullptr;
    }
    return manager->findSceneByUuid(settings->typeData.scene_mirror.master);
}

// Climbs to the topmost ancestor first, so a mirror in a sibling branch counts even when a lower
// entity is passed in. A null root gives false.
bool SceneMirror::treeHoldsMirror(Entity* root) {
    return root != nullptr && scene_mirror_found_in(get_root_entity(root));
}

void SceneMirror::doUpdate(UpdateParameters* /*params*/, const Mat4* /*world*/) {
    SceneManager* manager = scene_mirror_manager(*this);
    Config::EntitySettings* settings = getSettings();
    if (manager == nullptr || settings == nullptr || manager->getScenes().empty()) {
        return;
    }
    Config::SceneMirrorSettings& mirror = settings->typeData.scene_mirror;
    Scene* found = manager->findSceneByUuid(mirror.master);
    if (mirror.master.isNil() && mirror.scene >= 0) {
        // The scene list was found non-empty above, so last is at least 0 and the clamp has a
        // valid range. With 3 scenes, a stored index of 7 becomes 2.
        const i32 last = static_cast<i32>(manager->getScenes().size()) - 1;
        mirror.scene = std::clamp(mirror.scene, 0, last);
        const std::unique_ptr<Scene>& chosen = manager->getScenes()[static_cast<size_t>(mirror.scene)];
        if (chosen != nullptr && chosen->isValid() && found == nullptr) {
            mirror.master = chosen->getUuid();
        }
        // Cleared even when the chosen scene was null or not valid, so the conversion is tried
        // once and not on each update.
        mirror.scene = -1;
    }
}

void SceneMirror::doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) {
    Scene* scene = findMirroredScene();
    Entity* root = scene != nullptr && scene->isValid() ? scene->getRootEntity() : nullptr;
    if (root == nullptr || treeHoldsMirror(root)) {
        return;
    }
    root->draw(params, *model, *viewProjection);
    ImDraw* list = scene->getImDraw();
    ImDrawRenderer* renderer = getHost() != nullptr ? getHost()->getImDrawRenderer() : nullptr;
    if (list != nullptr && renderer != nullptr && !list->batches.empty()) {
        ImDrawViewport viewport;
        viewport.absent = 0;
        viewport.rect = params->viewport;
        ImDraw::render(renderer, list, *viewProjection, viewport);
    }
}

void SceneMirror::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    SceneHost* host = getHost();
    EntityRegister* reg = host != nullptr ? host->getEntityRegister() : nullptr;
    SceneManager* manager = scene_mirror_manager(*this);
    if (settings == nullptr || reg == nullptr) {
        return;
    }
    // Every scene but the one holding this mirror (nil when it is in none).
    Scene* own = manager != nullptr ? manager->findSceneContaining(this) : nullptr;
    const Uuid ownUuid = own != nullptr ? own->getUuid() : Uuid{};
    const std::vector<EntityRegister::Item> items =
        reg->sceneSelectorItems([ownUuid](const Uuid& uuid) { return uuid != ownUuid; });
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const EntityRegister::Item& item : items) {
        names.push_back(item.first);
    }
    Uuid& master = settings->typeData.scene_mirror.master;
    // The names are copied in item order, so a combo index also addresses items and leads back to
    // the uuid.
    i32 current = EntityRegister::selectedIndex(items, master);
    if (KavoComboStrings("Scene To Mirror", &current, names) && current >= 0 &&
        current < static_cast<i32>(items.size())) {
        master = items[static_cast<size_t>(current)].second;
    }
}

void register_scene_mirror_entity_kind() {
    register_entity_kind(Config::EntityType::scene_mirror, [](SceneHost* host, Config::EntitySettings* settings) {
        return std::make_unique<SceneMirror>(host, settings);
    });
}

} // namespace Kavo
