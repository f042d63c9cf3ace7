#pragma once
// Kavo::Scene: one tree of entities with its selection state, its scene
// events, an id and a uuid, and a queue of entities waiting to be added. The
// scene manager owns every scene and updates all of them once per frame.
// Also here: entity path texts ("Name", "Scene@Name", a uuid text) and the
// import of entity settings (scene files) as a scene.
//
// Render thread only.

#include <memory>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "entity/entity.h"
#include "scene/scene_events.h"
#include "entity/update_parameters.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class Gizmo;
class ImDraw;
class SceneHost;

// A scene id: signed 32 bits, -1 for none.
struct SceneId {
    i32 value = -1;
    friend bool operator==(SceneId a, SceneId b) { return a.value == b.value; }
    friend bool operator!=(SceneId a, SceneId b) { return a.value != b.value; }
};

class Scene {
public:
    struct PendingEntity {
        std::string parentPath; // empty: under the root
        Config::EntitySettings settings;
        std::vector<PendingEntity> children;
        r64 waitingSince = -1.0; // first time its parent was looked for in vain
    };

    Scene() = default; // empty handle
    Scene(SceneHost* host, i32 id, const Uuid& uuid, Config::EntitySettings* rootSettings);
    ~Scene();
    Scene(Scene&&) noexcept;
    Scene& operator=(Scene&&) noexcept;

    bool isValid() const { return impl_ != nullptr; }

    // One frame: builds the update parameters, updates the tree from the root
    // with the identity transform, then advances the scene events. `active`:
    // this is the scene manager's active scene (its selection shows the gizmo).
    void update(r64 dt, r64 time, const RayRecord& cursorRay, u16 buttons, const RayRecord& viewRay,
                std::vector<DeferredCall>* deferredCalls, bool active);

    Entity* getRootEntity() const;
    Entity* getSelectedEntity() const;
    void setSelectedEntity(Entity* entity);
    bool hasSelection() const { return getSelectedEntity() != nullptr; }
    void clearSelection() { setSelectedEntity(nullptr); }
    GuiParameters& getGuiParameters();
    SceneEventsApi& getEvents();
    SceneEvents& getSceneEvents();
    const UpdateParameters& getUpdateParameters() const;
    // The transform gizmo of this scene (null for an empty handle).
    Gizmo* getGizmo() const;
    // The list the scene's entities drew into during the last update (null
    // before the first update); rendered after the entity tree.
    ImDraw* getImDraw() const;
    i32 getId() const;
    Uuid getUuid() const;
    // The root entity's name; "Scene " and the 1-based position in the
    // scene manager's list when the name is empty.
    std::string getDisplayName() const;

    // Replaces the tree by the entities of the settings and selects the first leaf.
    void loadEntities(Config::EntitySettings* settings);
    void setRootEntity(std::unique_ptr<Entity> root);

    // Queues a copy of the settings under the entity the path names (empty:
    // the root). A path equal to the uuid text of a queued entity attaches the
    // copy to that entity, so both appear in the same frame.
    void addEntityFromSettings(const char* parentPath, const Config::EntitySettings& settings);
    void removePendingEntity(const Uuid& uuid);
    std::vector<Uuid> getPendingEntityUuids() const;
    std::vector<PendingEntity>& pendingEntities();

    // Whether the project's records of this scene differ from the saved project's.
    bool hasUnsavedChanges() const;

    // --- GUI (scene_gui.cpp; inside a Dear ImGui frame) ---
    // The entity tree window's contents: the rows, dragging a row onto
    // another (relocation on release), the add/remove row of the selection.
    void drawEntityTree();
    // The properties window's contents for the selected entity; a delete
    // pressed there takes effect at once. fill: keep at least 200 (scaled)
    // of height; flag: stored in the GUI parameters for the entity kinds.
    void drawEntityProperties(bool fill, bool flag);

    bool wasRowActive() const;
    void setRowActive(bool active);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How long a queued entity waits for its parent before it is dropped.
constexpr r64 kPendingParentTimeoutSeconds = 3.0;

// Instantiates and inserts the queued entities of the scene, in queue order.
// Entries added leave the queue. At an entry whose parent is not there yet
// processing stops for this frame and the entry and those after it stay
// queued; an entry that has waited longer than the timeout is dropped with an
// error naming it. `now` is monotonic seconds.
void addEntitiesToScene(Scene& scene, r64 now);
void addEntitiesToScene(Scene& scene);

// The entity a path text names relative to the entity's tree, or null: a
// uuid text through the entity register, else "[scene@]name" searched
// depth-first from the root of the named scene (or of the entity's own tree).
Entity* find_entity_by_path(const char* text, Entity* entity);
// Splits "[scene@]name[:suffix]"; false for a null or empty text. The entity
// part is the name alone (without the scene part and the suffix).
bool split_entity_path(const char* text, std::string* scenePart, std::string* entityPart);

// Puts the settings into a scene (reusing a single empty scene); its id.
i32 add_entity_settings_as_scene(SceneHost* host, const Config::EntitySettings& settings);

class SceneManager;
// Every "uuid" and "capture_uuid" of the entities queued in the manager's
// scenes (they join the project in a later frame), queued children included.
std::vector<Uuid> collect_pending_entity_uuids(SceneManager& manager);

// Imports an entity tree (a scene file's) as a scene of the live project:
// every uuid of the tree that the project (or an entity still queued) already
// holds gets a new value, and the references inside the tree follow (clone
// streams included), so a file imported twice gives two trees with distinct
// uuids. Then add_entity_settings_as_scene; the scene id used.
i32 import_entity_settings(SceneHost* host, Config::EntitySettings settings);
// The same from a scene file (".qscene", ".qtrip") or from libconfig text.
// -1, with an error logged, when it does not load: the live scenes and the
// project are left as they were.
i32 import_entity_settings_file(SceneHost* host, const std::string& path);
i32 import_entity_settings_text(SceneHost* host, const std::string& text);

} // namespace Kavo
