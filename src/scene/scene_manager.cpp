/*
 * Keeps the live scenes and the project's scene records as two parallel lists: the same position
 * in both means the same scene, and each root entity points into its record. Code that adds,
 * removes or swaps records therefore changes both lists and then repoints the roots. Scenes are
 * otherwise addressed by id, which survives reordering. Removals and changes of the active scene
 * are queued and take effect at the start of update(), which then updates the active scene, the
 * other scenes and finally the deferred calls.
 */
#include "scene/scene_manager.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include "utils/checked_cast.h"
#include "scene/scene_host.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// Scene records move (never copy) when the project's scene list grows, so the
// entities' pointers into the records' children stay valid.
static_assert(std::is_nothrow_move_constructible_v<Config::SceneSettings>);

// Starting the clock here makes the first frame time the time since construction, not the whole
// clock value.
SceneManager::SceneManager() : lastUpdateTime_(time_now_seconds()) {}

// Scenes are destroyed in the body, while the manager's other members still exist.
SceneManager::~SceneManager() { scenes_.clear(); }

// Needs the host, so init() has to run before anything that touches the records.
Config::ProjectSettings& SceneManager::project() { return host_->getProjectSettings(); }

void SceneManager::init(SceneHost* host) {
    host_ = host;
    addScene();
    // The copy is taken after the first scene was added, so that scene does not count as an
    // unsaved change.
    host_->getSavedProjectSettings() = host_->getProjectSettings();
}

// Must follow any change that moves records in memory. Erasing the first of three records, for
// example, slides the other two down one place, and without this their roots would keep pointing
// at the old places.
void SceneManager::repointRoots() {
    auto& records = project().scene_manager.scenes;
    KAVO_ASSERT(records.size() == scenes_.size());
    for (size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i]->isValid() && scenes_[i]->getRootEntity() != nullptr) {
            scenes_[i]->getRootEntity()->setSettings(&records[i].root_entity);
        }
    }
}

// Ids come from a counter stored in the project: with next_scene_id at 4 the new scene gets 4 and
// the counter becomes 5. The new scene becomes active at once, without going through a request.
i32 SceneManager::addScene() {
    Config::SceneManagerSettings& sm = project().scene_manager;
    const i32 id = sm.next_scene_id;
    sm.next_scene_id += 1;
    Config::SceneSettings record;
    record.scene_id = id;
    record.uuid = generate_uuid();
    record.root_entity = Config::EntitySettings{};
    record.root_entity.id = "";
    sm.scenes.push_back(std::move(record));
    scenes_.push_back(std::make_unique<Scene>(host_, id, sm.scenes.back().uuid, &sm.scenes.back().root_entity));
    activeId_ = id;
    (void)KAVO_CAST(i32, scenes_.size());
    // The push may have reallocated the record list, which moves the records of the older scenes
    // too.
    repointRoots();
    return id;
}

void SceneManager::removeScene(i32 id) {
    i32 position = -1;
    if (findSceneIndex(id, &position)) {
        // The scene goes before its record, because its entities point into that record until they
        // are destroyed.
        scenes_.erase(scenes_.begin() + position);
        auto& records = project().scene_manager.scenes;
        records.erase(records.begin() + position);
    }
    // The first remaining scene takes over, or -1 when none is left.
    if (activeId_ == id) {
        activeId_ = scenes_.empty() ? -1 : scenes_.front()->getId();
    }
    repointRoots();
}

// Drops only the live scenes; the project's records stay as they are.
void SceneManager::clearScenes() {
    scenes_.clear();
    activeId_ = -1;
}

// Appends to the live list, so that list must be empty beforehand for positions to match the
// records. With setActive the id counter is lifted past every loaded id (a record with id 7 and a
// counter of 5 gives 8) and the last scene becomes active; without it both stay untouched.
void SceneManager::buildScenesFromProject(bool setActive) {
    Config::SceneManagerSettings& sm = project().scene_manager;
    for (Config::SceneSettings& record : sm.scenes) {
        if (setActive && record.scene_id >= sm.next_scene_id) {
            sm.next_scene_id = record.scene_id + 1;
        }
        scenes_.push_back(std::make_unique<Scene>(host_, record.scene_id, record.uuid, nullptr));
        scenes_.back()->loadEntities(&record.root_entity);
    }
    if (setActive && !scenes_.empty()) {
        activeId_ = scenes_.back()->getId();
    }
}

void SceneManager::loadScenesFromProject() {
    if (project().scene_manager.scenes.empty()) {
        addScene();
    } else {
        buildScenesFromProject(true);
        getActiveSceneEvents().raise(SceneEventType::ResetView);
    }
    // From here on requestActiveScene accepts requests.
    inhibitChange_ = false;
}

// Swaps the whole project under the manager while keeping the active id and, where possible, the
// selection. The live scenes must be gone before the assignment, since their entities point into
// the old records.
void SceneManager::replaceProject(Config::ProjectSettings newProject, const std::function<void()>& beforeClear,
                                  const std::function<void()>& afterClear, const std::function<void()>& afterCopy) {
    // Checked before anything changes, so an empty callback leaves scenes and project intact.
    if (!beforeClear || !afterClear || !afterCopy) {
        throw std::bad_function_call();
    }
    // The selection is remembered by uuid because the entity itself is destroyed below.
    Uuid selected;
    if (Scene* active = getActiveScene(); active != nullptr && active->getSelectedEntity() != nullptr) {
        selected = active->getSelectedEntity()->getUuid();
    }
    beforeClear();
    scenes_.clear();
    afterClear();
    project() = std::move(newProject);
    afterCopy();
    buildScenesFromProject(false);
    // The active id was not changed, so this finds the new scene with the same id, if there is
    // one. A uuid that is no longer in its tree clears the selection.
    if (Scene* active = getActiveScene(); active != nullptr && active->getRootEntity() != nullptr) {
        active->setSelectedEntity(selected.isNil() ? nullptr : active->getRootEntity()->findByUuid(selected));
    }
}

// The direction is an offset: position 2 with -1 swaps places 2 and 1. The active scene stays the
// same because it is held by id.
bool SceneManager::moveScene(i32 position, i32 direction) {
    const i32 other = position + direction;
    if (position < 0 || other < 0 || position >= static_cast<i32>(scenes_.size()) ||
        other >= static_cast<i32>(scenes_.size())) {
        return false;
    }
    std::swap(scenes_[static_cast<size_t>(position)], scenes_[static_cast<size_t>(other)]);
    auto& records = project().scene_manager.scenes;
    std::swap(records[static_cast<size_t>(position)], records[static_cast<size_t>(other)]);
    repointRoots();
    return true;
}

// Takes effect in the next update(); of several requests before it, the last one wins.
void SceneManager::requestActiveScene(i32 id) {
    if (!inhibitChange_) {
        requestPending_ = true;
        requestedId_ = id;
    }
}

// True means the position exists; whether the request is taken is decided by requestActiveScene.
bool SceneManager::requestActiveSceneByIndex(i32 position) {
    i32 id = -1;
    if (!getSceneIdAtIndex(position, &id)) {
        return false;
    }
    requestActiveScene(id);
    return true;
}

bool SceneManager::requestActiveSceneByUuid(const Uuid& uuid) {
    Scene* scene = findSceneByUuid(uuid);
    if (scene == nullptr) {
        return false;
    }
    requestActiveScene(scene->getId());
    return true;
}

Scene* SceneManager::getActiveScene() { return findSceneById(activeId_); }

Uuid SceneManager::getActiveSceneUuid() {
    Scene* scene = getActiveScene();
    return scene != nullptr ? scene->getUuid() : Uuid{};
}

SceneEventsApi& SceneManager::getActiveSceneEvents() {
    Scene* scene = getActiveScene();
    if (scene != nullptr && scene->isValid()) {
        return scene->getEvents();
    }
    return ownEvents_;
}

Scene* SceneManager::findSceneById(i32 id) {
    for (auto& owned : scenes_) {
        Scene& s = *owned;
        if (s.isValid() && s.getId() == id) {
            return &s;
        }
    }
    return nullptr;
}

Scene* SceneManager::findSceneByUuid(const Uuid& uuid) {
    for (auto& owned : scenes_) {
        Scene& s = *owned;
        if (s.isValid() && s.getUuid() == uuid) {
            return &s;
        }
    }
    return nullptr;
}

// Compares display names, so "Scene 2" finds an unnamed scene in second place. With equal names
// the first in the list wins.
Scene* SceneManager::findSceneByName(const std::string& name) {
    for (auto& owned : scenes_) {
        Scene& s = *owned;
        if (s.isValid() && getSceneName(s.getId(), false) == name) {
            return &s;
        }
    }
    return nullptr;
}

Scene* SceneManager::findSceneContaining(const Entity* entity) {
    for (auto& owned : scenes_) {
        Scene& s = *owned;
        Entity* root = s.getRootEntity();
        if (root != nullptr && (root == entity || root->isAncestorOf(entity))) {
            return &s;
        }
    }
    return nullptr;
}

// Leaves the position untouched when the id is not found.
bool SceneManager::findSceneIndex(i32 id, i32* position) const {
    for (size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i]->isValid() && scenes_[i]->getId() == id) {
            *position = KAVO_CAST(i32, i);
            return true;
        }
    }
    return false;
}

bool SceneManager::getSceneIdAtIndex(i32 position, i32* id) const {
    if (position < 0 || position >= static_cast<i32>(scenes_.size())) {
        return false;
    }
    *id = scenes_[static_cast<size_t>(position)]->getId();
    return true;
}

// A scene named "Studio" in second place gives "Studio", or "2: Studio" with the index. The "Scene
// 2" fallback already holds the number and gets no prefix.
std::string SceneManager::getSceneName(i32 id, bool withIndex) const {
    i32 position = -1;
    if (!findSceneIndex(id, &position)) {
        return std::string();
    }
    const Entity* root = scenes_[static_cast<size_t>(position)]->getRootEntity();
    const std::string name = root != nullptr ? root->getName() : std::string();
    if (name.empty()) {
        return "Scene " + std::to_string(position + 1);
    }
    return withIndex ? std::to_string(position + 1) + ": " + name : name;
}

// Tells whether the stream scene has a valid choice of its own; this may be the same scene as the
// active one.
bool SceneManager::isStreamSceneSeparate() {
    return host_ != nullptr && host_->getApplicationType() == 2 && streamSceneControl_ &&
           findSceneById(streamSceneId_) != nullptr;
}

Scene* SceneManager::getDrawnScene() {
    return drawActiveScene_ ? getActiveScene() : getStreamScene();
}

Scene* SceneManager::getStreamScene() {
    if (host_ != nullptr && host_->getApplicationType() == 2 && streamSceneControl_) {
        if (Scene* scene = findSceneById(streamSceneId_)) {
            return scene;
        }
        // Stores the fallback, so the stream stays on this scene even when another one becomes
        // active later.
        streamSceneId_ = activeId_;
    }
    return getActiveScene();
}

// Call it while the entity is still alive, since its ancestry is queried here. Null clears
// nothing.
void SceneManager::clearSelectionsWithin(const Entity* entity) {
    for (auto& owned : scenes_) {
        Scene& s = *owned;
        auto within = [entity](const Entity* e) {
            return e != nullptr && (e == entity || (entity != nullptr && entity->isAncestorOf(e)));
        };
        if (within(s.getSelectedEntity())) {
            s.clearSelection();
        }
        // The tree window follows these pointers in its next frame.
        GuiParameters& gui = s.getGuiParameters();
        if (within(gui.dragged)) {
            gui.dragged = nullptr;
        }
        if (within(gui.hovered)) {
            gui.hovered = nullptr;
        }
    }
}

void SceneManager::update(const RayRecord* cursorRay, const RayRecord* viewRay, u16 buttons) {
    if (host_ != nullptr && host_->isMouseLookInhibited()) {
        getActiveSceneEvents().raise(SceneEventType::InhibitMouseLook);
    }
    std::vector<i32> removals;
    // Swapped out first, so ids queued while scenes are being removed wait for the next update
    // instead of changing the list under the loop.
    removals.swap(toRemove_);
    for (i32 id : removals) {
        removeScene(id);
    }
    // Comes after the removals, so an explicit request overrides the fallback that removeScene
    // picked.
    if (requestPending_) {
        activeId_ = requestedId_;
        requestPending_ = false;
        requestedId_ = -1;
    }
    // A scene that became the active or the streamed one makes a transition.
    Scene* streamed = getStreamScene();
    const i32 streamedId = streamed != nullptr ? streamed->getId() : -1;
    // Raised before the scenes update, so the advance at the end of this update makes it visible.
    // If one scene is both active and streamed, the second raise changes nothing.
    if (activeId_ != transitionActiveId_) {
        if (Scene* scene = getActiveScene()) {
            scene->getEvents().raise(SceneEventType::Transition);
        }
    }
    if (streamedId != transitionStreamId_ && streamed != nullptr) {
        streamed->getEvents().raise(SceneEventType::Transition);
    }
    transitionActiveId_ = activeId_;
    transitionStreamId_ = streamedId;
    const r64 now = time_now_seconds();
    frameTime_ = now - lastUpdateTime_;
    lastUpdateTime_ = now;

    RayRecord cursor;
    RayRecord view;
    // The rays count only as a pair; with either one missing, both stay at their defaults.
    if (cursorRay != nullptr && viewRay != nullptr) {
        cursor = *cursorRay;
        view = *viewRay;
    }
    deferredCalls_.clear();
    Scene* active = getActiveScene();
    if (active != nullptr && active->isValid()) {
        active->update(frameTime_, now, cursor, buttons, view, &deferredCalls_, true);
    }
    // By index: an entity may add a scene while the scenes update (a plug-in
    // importing a scene file).
    for (size_t i = 0; i < scenes_.size(); ++i) {
        Scene& s = *scenes_[i];
        // The active scene has already had its update. Scenes are held by pointer, so its address
        // stays valid even if the list grows during this loop.
        if (&s != active && s.isValid()) {
            s.update(frameTime_, now, cursor, buttons, view, &deferredCalls_, false);
        }
    }
    // Runs after all scenes have updated, so a call can change trees that no update is walking any
    // more. The swap keeps the loop valid if a call queues another one.
    std::vector<DeferredCall> calls;
    calls.swap(deferredCalls_);
    for (const DeferredCall& call : calls) {
        if (call.function != nullptr) {
            call.function(call.argument);
        }
    }
}

// Each scene has its own queue, so an entry waiting for its parent in one scene does not hold up
// the others.
void SceneManager::addQueuedEntities() {
    for (auto& owned : scenes_) {
        Scene& s = *owned;
        addEntitiesToScene(s);
    }
}

} // namespace Kavo
