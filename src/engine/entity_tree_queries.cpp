/*
 * Walks a tree of settings records from the last child to the first, children before their parent,
 * and collects pointers to the records whose type passes a test.
 */
#include "engine/entity_tree_queries.h"

namespace Kavo {

namespace {

using Config::EntitySettings;
using Config::EntityType;

template <typename Test>
void collect_settings_into(EntitySettings* node, const Test& test, std::vector<EntitySettings*>* out) {
    // For a root R with children A and B, and C below B, all matching, the result is C, B, A, R.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        collect_settings_into(&*it, test, out);
    }
    if (test(*node)) {
        out->push_back(node);
    }
}

template <typename Test>
std::vector<EntitySettings*> collect_settings(EntitySettings* root, const Test& test) {
    std::vector<EntitySettings*> result;
    if (root != nullptr) {
        collect_settings_into(root, test, &result);
    }
    return result;
}

} // namespace

// The live tree is matched by class instead, so this list has to agree with the classes that
// implement HasVideoCaptures. A type not listed here counts as owning no captures.
bool entity_type_has_video_captures(EntityType type) {
    switch (type) {
    case EntityType::panorama_video:
    case EntityType::remote_zirodava:
    case EntityType::cubemap:
    case EntityType::persistence_map:
    case EntityType::video_composition:
    case EntityType::virtual_camera:
        return true;
    default:
        return false;
    }
}

std::vector<EntitySettings*> collect_entities_with_video_captures(EntitySettings* root) {
    return collect_settings(root,
                            [](const EntitySettings& e) { return entity_type_has_video_captures(e.type); });
}

std::vector<EntitySettings*> collect_output_alignment_entities(EntitySettings* root) {
    return collect_settings(root,
                            [](const EntitySettings& e) { return e.type == EntityType::output_alignment; });
}

} // namespace Kavo
