/*
 * Keeps one scene's entity tree and runs it each frame, and brings new entities and whole scenes
 * in from settings. Entities to add are not built at once: addEntityFromSettings queues them,
 * under their parent if that is still queued too, and addEntitiesToScene later builds them once
 * the parent can be found by path. Imports take another route: the record gets new uuids, is
 * stored in the project settings, and loadEntities builds the tree from that stored record. The
 * project's scene list and the manager's must therefore keep the same order.
 */
#include "scene/scene.h"

#include "config/change.h"
#include "config/reflection.h"
#include "config/entity_settings_helpers.h"
#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "gui/gizmo.h"
#include "utils/checked_cast.h"
#include "scene/scene_host.h"
#include "scene/scene_impl.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/str.h"
#include "window/window.h"

namespace Kavo {


Scene::Scene(SceneHost* host, i32 id, const Uuid& uuid, Config::EntitySettings* rootSettings)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = host;
    impl_->root = std::make_unique<Entity>(host, rootSettings);
    impl_->id = id;
    impl_->uuid = uuid;
    // A scene without a host gets a gizmo with a null renderer; update sets the renderer again
    // whenever the scene is active.
    impl_->gizmo = Gizmo::create(host != nullptr ? host->getImDrawRenderer() : nullptr);
}

Scene::~Scene() = default;
// Moving hands impl_ over and leaves the source with a null one, which is why several getters
// below test it. Those that return references do not, and must not be called on a moved-from
// scene.
Scene::Scene(Scene&&) noexcept = default;
Scene& Scene::operator=(Scene&&) noexcept = default;

void Scene::update(r64 dt, r64 time, const RayRecord& cursorRay, u16 buttons, const RayRecord& viewRay,
                   std::vector<DeferredCall>* deferredCalls, bool active) {
    KAVO_ASSERT(impl_ != nullptr);
    Impl& d = *impl_;
    std::vector<WindowEvent> events;
    if (d.host != nullptr && d.host->getWindow() != nullptr) {
        events = d.host->getWindow()->getEvents();
    }
    // Only the active scene's selection shows the gizmo. The manager says
    // which scene that is: looking it up here, once a scene, cost each frame
    // the square of the scene count (10,000 scenes: most of a second).
    Gizmo* gizmo = nullptr;
    if (active && d.host != nullptr) {
        gizmo = d.gizmo.get();
        gizmo->setRenderer(d.host->getImDrawRenderer());
    }
    // Made anew on each update, which destroys the previous one. Pointers from getImDraw or from
    // the update parameters therefore last only until the next update.
    d.imDraw = ImDraw::create(d.host != nullptr ? d.host->getImDrawRenderer() : nullptr,
                              Ray{cursorRay.origin, cursorRay.direction});
    // buttons packs two bytes that are passed on separately: 0x0201 gives 0x01 from the low byte
    // and 0x02 from the high one.
    d.updateParameters = UpdateParameters(dt, time, &d.events, d.imDraw.get(), cursorRay, static_cast<u8>(buttons & 0xff),
                                          static_cast<u8>(buttons >> 8), d.gui.selected, viewRay, gizmo,
                                          std::move(events), deferredCalls);
    if (d.root != nullptr) {
        d.root->update(&d.updateParameters, Mat4::identity());
    }
    // Comes after the tree has run, since the entities are handed this same events object through
    // the update parameters.
    d.events.advanceFrame();
}

Entity* Scene::getRootEntity() const { return impl_ != nullptr ? impl_->root.get() : nullptr; }
Entity* Scene::getSelectedEntity() const { return impl_ != nullptr ? impl_->gui.selected : nullptr; }
// The scene keeps a plain pointer and does not own the entity. loadEntities and setRootEntity
// clear it along with the old tree.
void Scene::setSelectedEntity(Entity* entity) {
    if (impl_ != nullptr) {
        impl_->gui.selected = entity;
    }
}
GuiParameters& Scene::getGuiParameters() { return impl_->gui; }
SceneEventsApi& Scene::getEvents() { return impl_->events; }
SceneEvents& Scene::getSceneEvents() { return impl_->events; }
const UpdateParameters& Scene::getUpdateParameters() const { return impl_->updateParameters; }
Gizmo* Scene::getGizmo() const { return impl_ != nullptr ? impl_->gizmo.get() : nullptr; }
ImDraw* Scene::getImDraw() const { return impl_ != nullptr ? impl_->imDraw.get() : nullptr; }

i32 Scene::getId() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->id;
}

Uuid Scene::getUuid() const {
    KAVO_ASSERT(impl_ != nullptr);
    return impl_->uuid;
}

// An unnamed scene is named after its place in the manager, counted from 1: index 2 gives "Scene
// 3". The name changes when the order does. Without a manager position stays -1 and the result is
// "Scene 0".
std::string Scene::getDisplayName() const {
    KAVO_ASSERT(impl_ != nullptr);
    const std::string name = impl_->root != nullptr ? impl_->root->getName() : std::string();
    if (!name.empty()) {
        return name;
    }
    SceneManager* manager = impl_->host != nullptr ? impl_->host->getSceneManager() : nullptr;
    i32 position = -1;
    if (manager != nullptr) {
        manager->findSceneIndex(impl_->id, &position);
    }
    return "Scene " + std::to_string(position + 1);
}

void Scene::loadEntities(Config::EntitySettings* settings) {
    Impl& d = *impl_;
    // An empty root takes the old tree's place first, so the old entities are destroyed before the
    // new ones are built.
    d.root = std::make_unique<Entity>(d.host, nullptr);
    // Drops the selection, which may point into the tree just destroyed.
    d.gui = GuiParameters{};
    const i32 appType = d.host != nullptr ? d.host->getApplicationType() : 0;
    std::unique_ptr<Entity> tree = instantiate_entity(d.host, settings, appType);
    // Settings that yield no entity still give the scene a root, a plain Entity on the same
    // settings.
    if (tree == nullptr) {
        tree = std::make_unique<Entity>(d.host, settings);
    }
    d.root = std::move(tree);
    Entity* leaf = d.root.get();
    // Follows the first child at each level and selects the last one reached. With children A and
    // B under the root and C under A, that is C; a root without children is selected itself.
    while (!leaf->getChildren().empty() && leaf->getChildren().front() != nullptr) {
        leaf = leaf->getChildren().front().get();
    }
    d.gui.selected = leaf;
}

// Takes ownership of root. A null root is accepted and leaves the scene without a tree, which
// update and getDisplayName allow for.
void Scene::setRootEntity(std::unique_ptr<Entity> root) {
    impl_->root = std::make_unique<Entity>(impl_->host, nullptr);
    impl_->gui = GuiParameters{};
    impl_->root = std::move(root);
}

namespace {

bool attach_to_pending_entity(std::vector<Scene::PendingEntity>& queue, const std::string& parentPath,
                              const Config::EntitySettings& settings) {
    // Searches depth first for a queued entity whose uuid text equals parentPath; a parent given
    // by name is not found here and is left to addEntitiesToScene. The child is stored with an
    // empty path, because its place in the queue already fixes its parent.
    for (Scene::PendingEntity& entry : queue) {
        if (uuid_to_string(entry.settings.uuid) == parentPath) {
            entry.children.push_back(Scene::PendingEntity{std::string(), settings, {}, -1.0});
            return true;
        }
        if (attach_to_pending_entity(entry.children, parentPath, settings)) {
            return true;
        }
    }
    return false;
}

// Gives only each entity's own uuid, parents before children. collect_queued_identity_uuids also
// finds the capture uuids inside the settings.
void collect_pending_uuids(const std::vector<Scene::PendingEntity>& queue, std::vector<Uuid>* out) {
    for (const Scene::PendingEntity& entry : queue) {
        out->push_back(entry.settings.uuid);
        collect_pending_uuids(entry.children, out);
    }
}

std::unique_ptr<Entity> instantiate_pending_entity(SceneHost* host, Scene::PendingEntity& entry,
                                                   Config::EntitySettings* record) {
    const i32 appType = host != nullptr ? host->getApplicationType() : 0;
    std::unique_ptr<Entity> entity = instantiate_entity(host, record, appType);
    // When the parent cannot be built, its queued children are not built either.
    if (entity == nullptr) {
        return nullptr;
    }
    for (Scene::PendingEntity& child : entry.children) {
        // A copy, so that the record can be moved into the parent together with the entity built
        // from it. A child that cannot be built is skipped and its siblings go on.
        Config::EntitySettings childRecord = child.settings;
        if (std::unique_ptr<Entity> made = instantiate_pending_entity(host, child, &childRecord)) {
            if (entity->getSettings() != nullptr) {
                entity->addChild(std::move(made), std::move(childRecord));
            }
        }
    }
    return entity;
}

} // namespace

void Scene::addEntityFromSettings(const char* parentPath, const Config::EntitySettings& settings) {
    // A null or empty path means the scene's root.
    const std::string path = parentPath != nullptr ? parentPath : "";
    if (!path.empty() && attach_to_pending_entity(impl_->pending, path, settings)) {
        return;
    }
    impl_->pending.push_back(PendingEntity{path, settings, {}, -1.0});
}

void Scene::removePendingEntity(const Uuid& uuid) {
    for (PendingEntity& entry : impl_->pending) {
        std::erase_if(entry.children, [&uuid](const PendingEntity& c) { return c.settings.uuid == uuid; });
    }
    // Removing an entry takes the children queued under it along.
    std::erase_if(impl_->pending, [&uuid](const PendingEntity& e) { return e.settings.uuid == uuid; });
}

std::vector<Uuid> Scene::getPendingEntityUuids() const {
    std::vector<Uuid> out;
    collect_pending_uuids(impl_->pending, &out);
    return out;
}

std::vector<Scene::PendingEntity>& Scene::pendingEntities() { return impl_->pending; }

bool Scene::hasUnsavedChanges() const {
    SceneHost* host = impl_->host;
    if (host == nullptr) {
        return false;
    }
    // Compares the project as it is now with the saved one, by scene id. A scene the saved project
    // lacks counts as changed; one found only in the saved project does not.
    Config::SceneSettings* now = Config::find_scene_settings(host->getProjectSettings(), impl_->id);
    Config::SceneSettings* saved = Config::find_scene_settings(host->getSavedProjectSettings(), impl_->id);
    if (saved == nullptr) {
        return true;
    }
    if (now == nullptr) {
        return false;
    }
    std::vector<Config::Change> changes;
    now->diff(*saved, &changes);
    return !changes.empty();
}

bool Scene::wasRowActive() const { return impl_->rowActive; }
void Scene::setRowActive(bool active) { impl_->rowActive = active; }

// Works through the queue from the front and stops at the first entry still waiting for its
// parent, so later entries wait too and the order is kept. now must come from one clock across
// calls, as the waiting time is a difference between two of them.
void addEntitiesToScene(Scene& scene, r64 now) {
    if (!scene.isValid()) {
        return;
    }
    std::vector<Scene::PendingEntity>& queue = scene.pendingEntities();
    Entity* root = scene.getRootEntity();
    size_t done = 0;
    while (done < queue.size()) {
        Scene::PendingEntity& entry = queue[done];
        // Looked up afresh for each entry, so an entity added earlier in this same call can
        // already serve as parent.
        Entity* parent = entry.parentPath.empty() ? root : find_entity_by_path(entry.parentPath.c_str(), root);
        if (parent == nullptr || parent->getSettings() == nullptr) {
            // A negative value means the wait has not begun. If it begins at 10.0, the entry is
            // dropped at the first call where now exceeds 10.0 plus the timeout.
            if (entry.waitingSince < 0.0) {
                entry.waitingSince = now;
            }
            if (now - entry.waitingSince > kPendingParentTimeoutSeconds) {
                KAVO_LOG_ERROR("Error: Could not add entity \"%s\" (%s): parent entity \"%s\" not found",
                               entry.settings.id.c_str(), uuid_to_string(entry.settings.uuid).c_str(),
                               entry.parentPath.c_str());
                ++done; // dropped
                continue;
            }
            KAVO_LOG_ERROR("Error: Could not add entity, unable to find parent entity!");
            break;
        }
        // The settings may be moved out because the entry leaves the queue either way, also when
        // nothing could be built. Its children stay in place, as instantiate_pending_entity still
        // needs them.
        Config::EntitySettings record = std::move(entry.settings);
        SceneHost* host = root != nullptr ? root->getHost() : nullptr;
        if (std::unique_ptr<Entity> entity = instantiate_pending_entity(host, entry, &record)) {
            parent->addChild(std::move(entity), std::move(record));
        }
        ++done;
    }
    // Removes all handled entries at once, both added and dropped; entries from the first waiting
    // one on stay for the next call.
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(done));
}

void addEntitiesToScene(Scene& scene) { addEntitiesToScene(scene, time_now_seconds()); }

// "Hall@Wall:2" gives scene "Hall" and entity "Wall"; plain "Wall" gives an empty scene part.
// Either output may be null. Empty input returns false and leaves both outputs untouched.
bool split_entity_path(const char* text, std::string* scenePart, std::string* entityPart) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    std::string scene;
    std::string entity = text;
    const std::vector<std::string> atParts = str_split(text, '@');
    // Split only if there are exactly two parts: "a@b@c" has three and stays whole as the entity
    // part.
    if (atParts.size() == 2) {
        scene = atParts[0];
        entity = atParts[1];
    }
    // The suffix after a single ":" is cut from the entity part (not from the
    // whole text, which would keep the scene part in the name).
    const std::vector<std::string> colonParts = str_split(entity.c_str(), ':');
    if (colonParts.size() == 2) {
        entity = colonParts[0];
    }
    if (scenePart != nullptr) {
        *scenePart = scene;
    }
    if (entityPart != nullptr) {
        *entityPart = entity;
    }
    return true;
}

Entity* find_entity_by_path(const char* text, Entity* entity) {
    if (text == nullptr || text[0] == '\0') {
        return nullptr;
    }
    SceneHost* host = entity != nullptr ? entity->getHost() : nullptr;
    Uuid uuid;
    // Text that reads as a uuid is looked up in the register alone, without regard to the scene
    // and with no second try by name.
    if (parse_uuid(text, &uuid)) {
        EntityRegister* reg = host != nullptr ? host->getEntityRegister() : nullptr;
        return reg != nullptr ? reg->getEntity(uuid) : nullptr;
    }
    std::string scenePart;
    std::string name;
    split_entity_path(text, &scenePart, &name);
    // The search starts at the top of the given entity's own tree, and stays there when the text
    // names no scene or one that is not found.
    Entity* start = get_root_entity(entity);
    if (!scenePart.empty() && host != nullptr && host->getSceneManager() != nullptr) {
        if (Scene* scene = host->getSceneManager()->findSceneByName(scenePart)) {
            start = scene->getRootEntity();
        }
    }
    return start != nullptr ? start->findByName(name) : nullptr;
}

// host must not be null. Returns the id of the scene that now holds the settings.
i32 add_entity_settings_as_scene(SceneHost* host, const Config::EntitySettings& settings) {
    SceneManager* manager = host->getSceneManager();
    Config::ProjectSettings& project = host->getProjectSettings();
    auto& scenes = manager->getScenes();
    // A lone scene whose root has no children is filled instead of adding a second one, and it
    // keeps its id.
    if (scenes.size() == 1 && scenes.front()->isValid() && scenes.front()->getRootEntity() != nullptr &&
        scenes.front()->getRootEntity()->getChildren().empty()) {
        KAVO_ASSERT(project.scene_manager.scenes.size() == 1);
        Scene& scene = *scenes.front();
        // Replaces the old root before the record is overwritten, so no entity of the old tree is
        // left while its settings change.
        scene.setRootEntity(std::make_unique<Entity>(host, nullptr));
        project.scene_manager.scenes.front().root_entity = settings;
        // Passes the address of the project's own record, not of the settings parameter, which may
        // not outlive this call.
        scene.loadEntities(&project.scene_manager.scenes.front().root_entity);
        return scene.getId();
    }
    const i32 id = manager->addScene();
    i32 position = -1;
    // The one position indexes both the project's records and the manager's scenes.
    manager->findSceneIndex(id, &position);
    Config::SceneSettings& record = project.scene_manager.scenes[static_cast<size_t>(position)];
    record.root_entity = settings;
    manager->getScenes()[static_cast<size_t>(position)]->loadEntities(&record.root_entity);
    return id;
}

// Every "uuid" and "capture_uuid" of a queued entity and its queued children.
static void collect_queued_identity_uuids(const Scene::PendingEntity& pending, std::vector<Uuid>* out) {
    PodVec<Uuid> found;
    // collect_uuids takes a pointer it could write through, so it gets a copy and the queued
    // settings stay untouched.
    Config::EntitySettings copy = pending.settings;
    Config::collect_uuids(&copy, Config::EntitySettings::fieldTable(), &found);
    for (i32 i = 0; i < found.len; ++i) {
        out->push_back(found.data[i]);
    }
    for (const Scene::PendingEntity& child : pending.children) {
        collect_queued_identity_uuids(child, out);
    }
}

// Covers the queues of all scenes, not just the active one.
std::vector<Uuid> collect_pending_entity_uuids(SceneManager& manager) {
    std::vector<Uuid> out;
    for (auto& scene : manager.getScenes()) {
        for (const Scene::PendingEntity& pending : scene->pendingEntities()) {
            collect_queued_identity_uuids(pending, &out);
        }
    }
    return out;
}

i32 import_entity_settings(SceneHost* host, Config::EntitySettings settings) {
    SceneManager* manager = host->getSceneManager();
    // Queued entities are not in their scene's tree yet, so their uuids are gathered here and
    // passed along with the project settings. The new uuids have to be given before the record is
    // stored as a scene.
    const std::vector<Uuid> queued = manager != nullptr ? collect_pending_entity_uuids(*manager) : std::vector<Uuid>{};
    give_pasted_record_new_uuids(&settings, host->getProjectSettings(), queued);
    return add_entity_settings_as_scene(host, settings);
}

i32 import_entity_settings_file(SceneHost* host, const std::string& path) {
    // The file is read completely before anything is changed, so a failed import leaves the
    // project as it was and returns -1.
    Option<Config::EntitySettings> loaded = Config::EntitySettings::New::load(path.c_str());
    if (!loaded) {
        KAVO_LOG_ERROR("Failed to import the scene file \"%s\": it could not be read as a scene", path.c_str());
        return -1;
    }
    return import_entity_settings(host, std::move(*loaded));
}

i32 import_entity_settings_text(SceneHost* host, const std::string& text) {
    // Same path as the file import, with -1 on failure, but the log line leaves out the text.
    Option<Config::EntitySettings> loaded = Config::EntitySettings::New::loadFromMemory(text.c_str());
    if (!loaded) {
        KAVO_LOG_ERROR("Failed to import the scene text: it could not be read as a scene");
        return -1;
    }
    return import_entity_settings(host, std::move(*loaded));
}

} // namespace Kavo
