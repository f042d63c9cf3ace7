/*
 * Walks the manager's scenes and the active scene's entity tree to build flat lists for the GUI.
 * The entity lists hold plain pointers into the live tree, so they must not outlive it.
 */
#include "scene/scene_listing.h"

#include <memory>

#include "entity/entity.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"

namespace Kavo {

std::vector<SceneChoice> list_scene_choices(SceneManager* manager) {
    std::vector<SceneChoice> choices;
    if (manager == nullptr) {
        return choices;
    }
    for (const std::unique_ptr<Scene>& scene : manager->getScenes()) {
        if (scene == nullptr || !scene->isValid()) {
            continue;
        }
        // Without the index prefix, a scene whose root has no name is listed by position, such as
        // "Scene 2".
        choices.push_back(SceneChoice{manager->getSceneName(scene->getId(), false), scene->getUuid()});
    }
    return choices;
}

// If a plain root has streamer A with streamer child B, then streamer C, the result is A, B, C.
std::vector<Entity*> collect_remote_streamers(GuiHost& host, Entity* entity) {
    std::vector<Entity*> out;
    if (entity == nullptr) {
        return out;
    }
    if (host.isRemoteStreamer(*entity)) {
        out.push_back(entity);
    }
    for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
        const std::vector<Entity*> below = collect_remote_streamers(host, child.get());
        out.insert(out.end(), below.begin(), below.end());
    }
    return out;
}

std::vector<Entity*> active_scene_remote_streamers(GuiHost& host, SceneManager* manager) {
    Scene* scene = manager != nullptr ? manager->getActiveScene() : nullptr;
    if (scene == nullptr || !scene->isValid()) {
        return {};
    }
    return collect_remote_streamers(host, scene->getRootEntity());
}

} // namespace Kavo
