#include "engine/standins/services_standin.h"

#include <algorithm>

#include "utils/chrono.h"

namespace Kavo {

void ComChannelManager::removeLink(const Uuid& link) {
    links.erase(std::remove(links.begin(), links.end(), link), links.end());
}

void SceneManager::rebuildScenes(Config::ProjectSettings& project, const std::function<void()>& addDefaultScene) {
    scenes.clear();
    if (project.scene_manager.scenes.empty() && addDefaultScene) {
        addDefaultScene();
    }
    for (const Config::SceneSettings& scene : project.scene_manager.scenes) {
        scenes.push_back(std::make_unique<Scene>(scene.uuid, scene.scene_id));
    }
    active = scenes.empty() ? -1 : 0;
}

bool SceneManager::setActiveSceneByUuid(const Uuid& uuid) {
    for (size_t i = 0; i < scenes.size(); ++i) {
        if (scenes[i]->uuid == uuid) {
            active = static_cast<i32>(i);
            return true;
        }
    }
    return false;
}

void SceneManager::setActiveSceneIndex(i32 index) {
    if (index >= 0 && index < static_cast<i32>(scenes.size())) {
        active = index;
    }
}

void SceneManager::replaceProject(Config::ProjectSettings& live, Config::ProjectSettings requested,
                                  const std::function<void()>& prepare, const std::function<void()>& before,
                                  const std::function<void()>& after) {
    const Scene* selected = getActiveScene();
    const Uuid selectedUuid = selected != nullptr ? selected->uuid : Uuid{};
    if (prepare) {
        prepare();
    }
    clearScenes();
    if (before) {
        before();
    }
    live = std::move(requested);
    if (after) {
        after();
    }
    rebuildScenes(live, nullptr);
    setActiveSceneByUuid(selectedUuid);
}

void Statistics::markFrameStart() {
    const r64 now = time_now_seconds();
    ++frames_;
    if (windowStart_ < 0.0) {
        windowStart_ = now;
        windowFrames_ = 0;
        return;
    }
    ++windowFrames_;
    const r64 span = now - windowStart_;
    if (span >= 1.0) {
        frameRate_ = static_cast<r64>(windowFrames_) / span;
        windowStart_ = now;
        windowFrames_ = 0;
    }
}

} // namespace Kavo
