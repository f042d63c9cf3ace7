/*
 * Converts between video captures and the texts that select them, which are either a capture uuid
 * or a path of scene, entity and stream number. stream_selector_items() builds the paths, and
 * draw_stream_selector() offers them and stores the uuid of the one picked. The find functions
 * resolve both forms: uuids through the register, paths by walking a scene's entity tree. Listing
 * and lookup both take entity names from path_name(), and they must go on sharing it for listed
 * paths to resolve.
 */
#include "services/entity_register/stream_selector.h"

#include <cstdlib>
#include <iterator>
#include <vector>

#include "config/panorama_video_settings.h"
#include "entity/entity.h"
#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/kavo_assert.h"
#include "utils/str.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {

// The name a path gives an entity: its own, else its type name (an entity
// added without a name, such as a remote streamer a plug-in adds at run time).
std::string path_name(Entity* entity, HasVideoCaptures* owner) {
    // Both parameters must point to the same object: the name is read through its owner side, the
    // type name through its entity side.
    std::string name = owner->getName();
    return name.empty() ? std::string(entity->getTypeName()) : name;
}

// Depth first, the last child's subtree first and each entity after its
// children (the order every stream selector list uses); the last match wins.
void find_owner_named(Entity* entity, const std::string& name, HasVideoCaptures** found) {
    if (entity == nullptr) {
        return;
    }
    // For a root R with children A and B the visits run B, A, R. As later matches overwrite
    // earlier ones, R beats A and A beats B when names are equal.
    const auto& children = entity->getChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        find_owner_named(it->get(), name, found);
    }
    // Nothing is written without a match, so the caller has to set *found to null beforehand.
    if (auto* owner = dynamic_cast<HasVideoCaptures*>(entity); owner != nullptr && path_name(entity, owner) == name) {
        *found = owner;
    }
}

// Every entity of the tree that owns video captures, in the order above.
void collect_owners(Entity* entity, std::vector<Entity*>* out) {
    if (entity == nullptr) {
        return;
    }
    const auto& children = entity->getChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        collect_owners(it->get(), out);
    }
    if (dynamic_cast<HasVideoCaptures*>(entity) != nullptr) {
        out->push_back(entity);
    }
}

// Hands out a pointer into the item's own string, so the vector must stay alive and unchanged
// while the combo uses it.
bool selector_item_label(void* data, int index, const char** text) {
    const auto* items = static_cast<const std::vector<StreamSelectorItem>*>(data);
    *text = (*items)[KAVO_CAST(size_t, index)].label.c_str();
    return true;
}

} // namespace

std::vector<StreamSelectorItem> stream_selector_items(const std::vector<std::unique_ptr<Scene>>& scenes,
                                                      bool allowVirtualCameras, bool allowClones) {
    using Type = Config::PanoramaVideoStreamCaptureVideoType;
    std::vector<StreamSelectorItem> items;
    for (const auto& scene : scenes) {
        if (scene == nullptr || !scene->isValid()) {
            continue;
        }
        std::vector<Entity*> owners;
        collect_owners(scene->getRootEntity(), &owners);
        for (Entity* entity : owners) {
            auto* owner = dynamic_cast<HasVideoCaptures*>(entity);
            const std::string name = path_name(entity, owner);
            for (const VideoCaptureInfo& info : owner->getVideoCaptures()) {
                const Config::PanoramaVideoStream* stream = owner->getStreamSettings(info.streamId);
                // Only video streams are filtered by capture type. A capture without a stream
                // record, or with another stream type, goes straight on to the clone check.
                if (stream != nullptr && stream->type == Config::PanoramaVideoStreamType::video) {
                    const Type type = stream->typeData.video.capture.impl;
                    if (type == Type::unspecified || type == Type::encoder_test ||
                        (type == Type::virtual_camera && !allowVirtualCameras)) {
                        continue;
                    }
                }
                const std::string kind = info.kindName != nullptr ? info.kindName : "";
                // Clones are recognised by their kind name, so this text must match the one the
                // capture reports exactly.
                if (kind == "Clone" && !allowClones) {
                    continue;
                }
                StreamSelectorItem item;
                // Stream 2 of "Cam" in scene "Main" with kind "USB" gets the path "Main@Cam:2" and
                // the label "Main@Cam:2 (USB)". A null kind name leaves empty parentheses.
                item.path = scene->getDisplayName() + "@" + name + ":" + std::to_string(info.streamId);
                item.capture = info.captureUuid;
                item.label = item.path + " (" + kind + ")";
                items.push_back(std::move(item));
            }
        }
    }
    return items;
}

// Matches stored paths as well as uuids; isUuid keeps selected from being compared when the text
// did not parse as one. If several items share a path, the last is taken.
i32 stream_selector_current(const std::vector<StreamSelectorItem>& items, const std::string& selector) {
    Uuid selected;
    const bool isUuid = parse_uuid(selector.c_str(), &selected);
    i32 current = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].path == selector || (isUuid && items[i].capture == selected)) {
            current = KAVO_CAST(i32, i);
        }
    }
    return current;
}

bool draw_stream_selector(const std::vector<std::unique_ptr<Scene>>& scenes, std::string* selector,
                          bool allowVirtualCameras, bool allowClones) {
    KAVO_ASSERT(selector != nullptr);
    std::vector<StreamSelectorItem> items = stream_selector_items(scenes, allowVirtualCameras, allowClones);
    int current = stream_selector_current(items, *selector);
    // The selector is left untouched unless the combo reports a pick. A pick stores the uuid even
    // if a path was there before, and uuid lookups do not depend on scene or entity names.
    if (!KavoCombo("Source", &current, selector_item_label, &items, KAVO_CAST(int, items.size())) || current < 0) {
        return false;
    }
    *selector = uuid_to_string(items[KAVO_CAST(size_t, current)].capture);
    return true;
}

HasVideoCaptures* find_entity_by_selector(const EntityRegister& reg, SceneManager& scenes, HasVideoCaptures* asking,
                                          const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    Uuid uuid;
    // A uuid here means a capture, not an entity. An unknown one gives null at once and is not
    // tried as a path.
    if (parse_uuid(text, &uuid)) {
        return reg.getVideoCaptureOwner(uuid);
    }
    const StreamSelector selector = parse_stream_selector(text);
    if (selector.invalid != 0) {
        return nullptr;
    }
    // Tested before any scene is looked up, so the scene part has no effect for "self". The result
    // is null if asking is null.
    if (selector.entity == "self") {
        return asking;
    }
    // The active scene is the fallback when no display name equals the selector's scene part; if
    // several are equal, the last one is used.
    Scene* scene = scenes.getActiveScene();
    for (const auto& candidate : scenes.getScenes()) {
        if (candidate != nullptr && candidate->getDisplayName() == selector.scene) {
            scene = candidate.get();
        }
    }
    if (scene == nullptr) {
        return nullptr;
    }
    HasVideoCaptures* found = nullptr;
    find_owner_named(scene->getRootEntity(), selector.entity, &found);
    return found;
}

VideoCaptureBase* find_video_capture_by_selector(const EntityRegister& reg, SceneManager& scenes,
                                                 HasVideoCaptures* asking, const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    // Has to come before the owner lookup, which also accepts uuids but returns just the owner,
    // leaving no stream index to pick the capture by.
    Uuid uuid;
    if (parse_uuid(text, &uuid)) {
        return reg.getVideoCapture(uuid);
    }
    HasVideoCaptures* owner = find_entity_by_selector(reg, scenes, asking, text);
    if (owner == nullptr) {
        return nullptr;
    }
    // Parsed again because find_entity_by_selector() returns the owner without the stream index.
    const StreamSelector selector = parse_stream_selector(text);
    return selector.invalid != 0 ? nullptr : owner->getVideoCapture(selector.streamIndex);
}

} // namespace Kavo
