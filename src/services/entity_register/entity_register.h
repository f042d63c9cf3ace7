#pragma once
// Kavo::EntityRegister: the engine-wide uuid index of the open project's
// scenes, entities, video captures and capture owners. Rebuilt from the scene
// manager once per frame; destructors of scenes and entities unregister their
// own uuid at once, so no later lookup in the same frame returns a destroyed
// object. Nothing is owned. Render thread only, no locks.
//
// Entry points: rebuild, unregisterUuid, getEntity, getVideoCapture(Owner),
// findSceneOfEntity, findEntityByName, getDisplayName, the selector item lists.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graphics/texture/texture.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class Entity;
class HasVideoCaptures;
class Scene;
class SceneManager;
class VideoCaptureBase;
struct VideoCaptureInfo;

// Hash of the register's maps: the exclusive or of the two 64-bit halves.
struct UuidHalvesHash {
    size_t operator()(const Uuid& u) const noexcept { return static_cast<size_t>(u.low() ^ u.high()); }
};

class EntityRegister {
public:
    EntityRegister();
    ~EntityRegister();
    EntityRegister(EntityRegister&&) noexcept;
    EntityRegister& operator=(EntityRegister&&) noexcept;

    void rebuild(SceneManager& manager);
    // Removes the uuid from every container (descendants stay until their own turn).
    void unregisterUuid(const Uuid& uuid);

    const std::vector<Scene*>& getScenes() const;
    const std::vector<Entity*>& getEntities() const;
    const std::vector<VideoCaptureBase*>& getVideoCaptures() const;

    // The entity with the uuid, else the owner of the capture with the uuid, else null.
    Entity* getEntity(const Uuid& uuid) const;
    VideoCaptureBase* getVideoCapture(const Uuid& captureUuid) const;
    HasVideoCaptures* getVideoCaptureOwner(const Uuid& captureUuid) const;
    // The current texture of the capture's image transfer for its owner's
    // stream record; empty for the nil uuid or when anything is missing.
    Texture getCaptureTexture(const Uuid& captureUuid) const;
    Scene* findSceneOfEntity(const Uuid& uuid) const;
    Entity* findEntityByName(const char* name) const;
    std::string getDisplayName(const Uuid& uuid) const;

    // Items of the three selectors, (display name, uuid), in the order the
    // combos show them ("None" with the nil uuid included). Filters may be empty.
    using Item = std::pair<std::string, Uuid>;
    std::vector<Item> sceneSelectorItems(const std::function<bool(const Uuid&)>& filter) const;
    std::vector<Item> entitySelectorItems(const std::function<bool(Entity*)>& filter) const;
    std::vector<Item> videoCaptureSelectorItems(const std::function<bool(const Uuid&)>& filter) const;
    // Index of the last item whose uuid is the selection, or -1.
    static i32 selectedIndex(const std::vector<Item>& items, const Uuid& selection);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
