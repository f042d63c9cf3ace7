/*
 * Indexes the objects of all valid scenes by uuid and answers lookups, display names and selector
 * lists from that index. rebuild() walks the scene trees into the entity map, then asks the
 * entities found there for their captures, and finally derives the plain vectors from the maps.
 * Before the first rebuild() every lookup comes back empty. The index holds raw pointers, so an
 * object that dies between two rebuilds has to be taken out through unregisterUuid().
 */
#include "services/entity_register/entity_register.h"

#include <algorithm>

#include "entity/entity.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"

namespace Kavo {

// The entity and capture vectors are copies of the map values, hence one pointer per uuid in the
// map's unspecified order. The scene vector keeps the manager's order and also holds scenes with a
// nil uuid, which the scene map leaves out.
struct EntityRegister::Impl {
    std::unordered_map<Uuid, Scene*, UuidHalvesHash> scenesByUuid;
    std::vector<Scene*> scenes;
    std::unordered_map<Uuid, Entity*, UuidHalvesHash> entitiesByUuid;
    std::vector<Entity*> entities;
    std::unordered_map<Uuid, VideoCaptureInfo, UuidHalvesHash> capturesByUuid;
    std::unordered_map<Uuid, HasVideoCaptures*, UuidHalvesHash> ownersByUuid;
    std::vector<VideoCaptureBase*> captures;
};

namespace {

// An entity with a nil uuid is not indexed, but its children still are. When two entities share a
// uuid the one visited later wins, so a child replaces its parent.
void register_subtree(Entity* entity, std::unordered_map<Uuid, Entity*, UuidHalvesHash>& map) {
    if (entity == nullptr) {
        return;
    }
    const Uuid uuid = entity->getUuid();
    if (!uuid.isNil()) {
        map[uuid] = entity;
    }
    for (const auto& child : entity->getChildren()) {
        register_subtree(child.get(), map);
    }
}

} // namespace

EntityRegister::EntityRegister() : impl_(std::make_unique<Impl>()) {}
EntityRegister::~EntityRegister() = default;
EntityRegister::EntityRegister(EntityRegister&&) noexcept = default;
EntityRegister& EntityRegister::operator=(EntityRegister&&) noexcept = default;

// Each map is built in a local and moved in when complete, so a lookup made by code called during
// the walk meets the previous map and not a half-filled one.
void EntityRegister::rebuild(SceneManager& manager) {
    Impl& d = *impl_;
    decltype(d.scenesByUuid) sceneMap;
    decltype(d.entitiesByUuid) entityMap;
    std::vector<Scene*> sceneVector;
    for (auto& owned : manager.getScenes()) {
        Scene& scene = *owned;
        if (!scene.isValid()) {
            continue;
        }
        sceneVector.push_back(&scene);
        if (!scene.getUuid().isNil()) {
            sceneMap[scene.getUuid()] = &scene;
        }
        register_subtree(scene.getRootEntity(), entityMap);
    }
    d.scenes = std::move(sceneVector);
    d.scenesByUuid = std::move(sceneMap);
    d.entitiesByUuid = std::move(entityMap);

    decltype(d.capturesByUuid) captureMap;
    decltype(d.ownersByUuid) ownerMap;
    // Needs the entity map finished above. Owners with a nil uuid are not in it, so their captures
    // are not indexed either.
    for (const auto& [uuid, entity] : d.entitiesByUuid) {
        if (auto* owner = dynamic_cast<HasVideoCaptures*>(entity)) {
            for (const VideoCaptureInfo& info : owner->getVideoCaptures()) {
                captureMap[info.captureUuid] = info;
                // Both maps are written together, so if two owners report the same capture uuid,
                // the info and the owner still come from the same one.
                ownerMap[info.captureUuid] = owner;
            }
        }
    }
    d.capturesByUuid = std::move(captureMap);
    d.ownersByUuid = std::move(ownerMap);

    d.entities.clear();
    d.entities.reserve(d.entitiesByUuid.size());
    for (const auto& [uuid, entity] : d.entitiesByUuid) {
        d.entities.push_back(entity);
    }
    d.captures.clear();
    d.captures.reserve(d.capturesByUuid.size());
    for (const auto& [uuid, info] : d.capturesByUuid) {
        d.captures.push_back(info.capture);
    }
}

void EntityRegister::unregisterUuid(const Uuid& uuid) {
    Impl& d = *impl_;
    d.scenesByUuid.erase(uuid);
    // The predicate calls into every listed scene, so all of them, including the one being
    // unregistered, must still be usable at this point.
    d.scenes.erase(std::remove_if(d.scenes.begin(), d.scenes.end(),
                                  [&uuid](Scene* s) { return s->isValid() && s->getUuid() == uuid; }),
                   d.scenes.end());
    auto found = d.entitiesByUuid.find(uuid);
    if (found != d.entitiesByUuid.end()) {
        // The pointer is copied out because erasing invalidates the iterator. The vector is then
        // searched by comparing pointers only, which does not touch the entity and so works while
        // it is being destroyed.
        Entity* gone = found->second;
        d.entitiesByUuid.erase(found);
        d.entities.erase(std::remove(d.entities.begin(), d.entities.end(), gone), d.entities.end());
    }
    auto capture = d.capturesByUuid.find(uuid);
    if (capture != d.capturesByUuid.end()) {
        VideoCaptureBase* gone = capture->second.capture;
        d.capturesByUuid.erase(capture);
        d.captures.erase(std::remove(d.captures.begin(), d.captures.end(), gone), d.captures.end());
    }
    d.ownersByUuid.erase(uuid);
}

const std::vector<Scene*>& EntityRegister::getScenes() const { return impl_->scenes; }
const std::vector<Entity*>& EntityRegister::getEntities() const { return impl_->entities; }
const std::vector<VideoCaptureBase*>& EntityRegister::getVideoCaptures() const { return impl_->captures; }

Entity* EntityRegister::getEntity(const Uuid& uuid) const {
    auto it = impl_->entitiesByUuid.find(uuid);
    if (it != impl_->entitiesByUuid.end() && it->second != nullptr) {
        return it->second;
    }
    // Lets callers pass a capture uuid where an entity is expected. The owner is stored as
    // HasVideoCaptures, so reaching its Entity side takes a dynamic_cast, which yields null if it
    // has none.
    auto owner = impl_->ownersByUuid.find(uuid);
    return owner != impl_->ownersByUuid.end() ? dynamic_cast<Entity*>(owner->second) : nullptr;
}

VideoCaptureBase* EntityRegister::getVideoCapture(const Uuid& captureUuid) const {
    auto it = impl_->capturesByUuid.find(captureUuid);
    return it != impl_->capturesByUuid.end() ? it->second.capture : nullptr;
}

HasVideoCaptures* EntityRegister::getVideoCaptureOwner(const Uuid& captureUuid) const {
    auto it = impl_->ownersByUuid.find(captureUuid);
    return it != impl_->ownersByUuid.end() ? it->second : nullptr;
}

// Accepts a scene, entity or capture uuid. A capture leads to its owner through getEntity(), the
// owner to the top of its tree, and that top is compared with each scene's root; a tree that
// belongs to no listed scene gives null.
Scene* EntityRegister::findSceneOfEntity(const Uuid& uuid) const {
    auto scene = impl_->scenesByUuid.find(uuid);
    if (scene != impl_->scenesByUuid.end()) {
        return scene->second;
    }
    Entity* top = get_root_entity(getEntity(uuid));
    if (top == nullptr) {
        return nullptr;
    }
    for (Scene* s : impl_->scenes) {
        if (s->getRootEntity() == top) {
            return s;
        }
    }
    return nullptr;
}

// With equal names the first in the entity vector wins. That order comes from an unordered map, so
// which one it is may change after a rebuild.
Entity* EntityRegister::findEntityByName(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (Entity* e : impl_->entities) {
        if (e->getName() == name) {
            return e;
        }
    }
    return nullptr;
}

// With scenes "Main" and "Test" open, an entity "Cam" in "Main" reads "[Main] Cam". Its capture of
// kind "USB" on unnamed stream 2 of several reads "[Main] Cam:2 (USB)"; with a single scene open
// the bracketed part is dropped. A uuid that is not indexed gives an empty text.
std::string EntityRegister::getDisplayName(const Uuid& uuid) const {
    const Impl& d = *impl_;
    auto scene = d.scenesByUuid.find(uuid);
    if (scene != d.scenesByUuid.end()) {
        return scene->second->getDisplayName();
    }
    std::string text;
    if (d.scenes.size() > 1) {
        if (Scene* s = findSceneOfEntity(uuid)) {
            text = "[" + s->getDisplayName() + "] ";
        }
    }
    auto nameOf = [](Entity* e) {
        std::string name = e->getName();
        return name.empty() ? std::string(e->getTypeName()) : name;
    };
    auto entity = d.entitiesByUuid.find(uuid);
    if (entity != d.entitiesByUuid.end()) {
        return text + nameOf(entity->second);
    }
    // The entity map has already missed, so a hit here is the owner of a capture.
    if (Entity* owner = getEntity(uuid)) {
        text += nameOf(owner);
    }
    auto capture = d.capturesByUuid.find(uuid);
    auto owner = d.ownersByUuid.find(uuid);
    if (capture != d.capturesByUuid.end() && owner != d.ownersByUuid.end()) {
        const std::vector<std::pair<i32, std::string>> streams = owner->second->getStreams();
        const std::pair<i32, std::string>* stream = nullptr;
        for (const auto& s : streams) {
            if (s.first == capture->second.streamId) {
                stream = &s;
                break;
            }
        }
        std::string part;
        // A lone stream needs no number to tell it apart, so it shows only a name, if it has one.
        // Among several, the stream id stands in for a missing name.
        if (streams.size() == 1) {
            if (stream != nullptr && !stream->second.empty()) {
                part = stream->second;
            }
        } else if (streams.size() > 1) {
            part = stream != nullptr && !stream->second.empty() ? stream->second
                                                                : std::to_string(capture->second.streamId);
        }
        if (!part.empty()) {
            if (!text.empty()) {
                text += ":";
            }
            text += part;
        }
        text += " (";
        text += capture->second.kindName != nullptr ? capture->second.kindName : "";
        text += ")";
    }
    return text;
}

namespace {

// Compares character codes, so "Zoo" sorts before "alpha". Items with equal names end up in no
// particular order.
void sort_items(std::vector<EntityRegister::Item>& items) {
    std::sort(items.begin(), items.end(),
              [](const EntityRegister::Item& a, const EntityRegister::Item& b) { return a.first < b.first; });
}

} // namespace

std::vector<EntityRegister::Item> EntityRegister::sceneSelectorItems(
    const std::function<bool(const Uuid&)>& filter) const {
    std::vector<Item> items;
    for (Scene* s : impl_->scenes) {
        // An empty std::function tests false, so without a filter every scene passes.
        if (filter && !filter(s->getUuid())) {
            continue;
        }
        items.emplace_back(getDisplayName(s->getUuid()), s->getUuid());
    }
    sort_items(items);
    // Inserted after sorting so that it stays at the top whatever the scenes are called.
    items.insert(items.begin(), Item{"None", Uuid{}});
    return items;
}

std::vector<EntityRegister::Item> EntityRegister::entitySelectorItems(
    const std::function<bool(Entity*)>& filter) const {
    std::vector<Item> items;
    // Added before sorting, so it takes its alphabetical place, as in "Camera", "None", "Robot".
    // Find the nil item by its uuid, not at index 0.
    items.emplace_back("None", Uuid{});
    for (Entity* e : impl_->entities) {
        if (filter && !filter(e)) {
            continue;
        }
        items.emplace_back(getDisplayName(e->getUuid()), e->getUuid());
    }
    sort_items(items);
    return items;
}

std::vector<EntityRegister::Item> EntityRegister::videoCaptureSelectorItems(
    const std::function<bool(const Uuid&)>& filter) const {
    std::vector<Item> items;
    for (const auto& [uuid, info] : impl_->capturesByUuid) {
        if (filter && !filter(uuid)) {
            continue;
        }
        items.emplace_back(getDisplayName(uuid), uuid);
    }
    sort_items(items);
    items.insert(items.begin(), Item{"None", Uuid{}});
    return items;
}

// A nil selection finds "None", unless a later item carries the nil uuid too.
i32 EntityRegister::selectedIndex(const std::vector<Item>& items, const Uuid& selection) {
    i32 index = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].second == selection) {
            index = static_cast<i32>(i);
        }
    }
    return index;
}

} // namespace Kavo
