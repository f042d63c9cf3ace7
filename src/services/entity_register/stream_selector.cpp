#include "services/entity_register/stream_selector.h"

#include <cstdlib>
#include <iterator>
#include <vector>

#include "entity/entity.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/str.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {

// Depth first, the last child's subtree first and each entity after its
// children (the order every stream selector list uses); the last match wins.
void find_owner_named(Entity* entity, const std::string& name, HasVideoCaptures** found) {
    if (entity == nullptr) {
        return;
    }
    const auto& children = entity->getChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        find_owner_named(it->get(), name, found);
    }
    if (auto* owner = dynamic_cast<HasVideoCaptures*>(entity); owner != nullptr && owner->getName() == name) {
        *found = owner;
    }
}

} // namespace

StreamSelector parse_stream_selector(const char* text) {
    StreamSelector selector;
    if (text == nullptr || text[0] == '\0') {
        return selector;
    }
    const std::vector<std::string> atParts = str_split(text, '@');
    std::string rest = text;
    if (atParts.size() == 2) {
        selector.scene = atParts[0];
        rest = atParts[1];
    }
    const std::vector<std::string> parts = str_split(rest.c_str(), ':');
    if (parts.size() != 2 || parts[1].empty()) {
        selector.scene.clear();
        return selector;
    }
    selector.entity = parts[0].empty() ? std::string("self") : parts[0];
    selector.streamIndex = static_cast<i32>(std::atol(parts[1].c_str()));
    selector.invalid = 0;
    return selector;
}

HasVideoCaptures* find_entity_by_selector(const EntityRegister& reg, SceneManager& scenes, HasVideoCaptures* asking,
                                          const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    Uuid uuid;
    if (parse_uuid(text, &uuid)) {
        return reg.getVideoCaptureOwner(uuid);
    }
    const StreamSelector selector = parse_stream_selector(text);
    if (selector.invalid != 0) {
        return nullptr;
    }
    if (selector.entity == "self") {
        return asking;
    }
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
    Uuid uuid;
    if (parse_uuid(text, &uuid)) {
        return reg.getVideoCapture(uuid);
    }
    HasVideoCaptures* owner = find_entity_by_selector(reg, scenes, asking, text);
    if (owner == nullptr) {
        return nullptr;
    }
    const StreamSelector selector = parse_stream_selector(text);
    return selector.invalid != 0 ? nullptr : owner->getVideoCapture(selector.streamIndex);
}

} // namespace Kavo
