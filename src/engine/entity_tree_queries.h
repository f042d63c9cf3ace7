#pragma once
// Queries over a scene's entity tree: every entity that owns video captures,
// and every output alignment entity.
//
// Order of a result, for an entity with children c1 ... cn: the result of cn's
// subtree, then that of cn-1, ..., then c1's, and the entity itself last when
// it matches (the last child's subtree first, the same rule inside each part).
// The stream selector, the capture panels, the render loop (one output
// alignment per scene) and the remote entity server rely on that order.
//
// The collectors are templates over the tree's node type, so the live entity
// classes and the settings records share one walk:
//   - a live entity tree: Node has getChildren() (a container of raw or smart
//     pointers to Node) and, for the *_in_tree variant, getParent() (null at
//     the root); a node matches when dynamic_cast to the wanted interface
//     succeeds (collect_matching_entities<Kavo::HasVideoCaptures>(root));
//   - the settings records (Config::EntitySettings), matched by their type.
// Results are non-owning pointers valid while the tree is unchanged.
//
// Thread: the thread that owns the tree (the render thread). No locks.

#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

#include "config/entity_settings.h"

namespace Kavo {

namespace detail {

template <typename P> auto* entity_child_pointer(P& child) {
    if constexpr (std::is_pointer_v<std::remove_cvref_t<P>>) {
        return child;
    } else {
        return child.get(); // std::unique_ptr, std::shared_ptr
    }
}

template <typename Match, typename Node, typename Test>
void collect_matching_into(Node* node, const Test& test, std::vector<Match*>* out) {
    auto&& children = node->getChildren();
    for (auto it = std::rbegin(children); it != std::rend(children); ++it) {
        collect_matching_into<Match>(entity_child_pointer(*it), test, out);
    }
    if (Match* match = test(node)) {
        out->push_back(match);
    }
}

} // namespace detail

// Every node of root's subtree for which test(node) gives a non-null Match*,
// in the order above.
template <typename Match, typename Node, typename Test>
std::vector<Match*> collect_matching_entities(Node* root, const Test& test) {
    std::vector<Match*> result;
    if (root != nullptr) {
        detail::collect_matching_into<Match>(root, test, &result);
    }
    return result;
}

// Every node of root's subtree that is a Match (run-time class test).
template <typename Match, typename Node> std::vector<Match*> collect_matching_entities(Node* root) {
    return collect_matching_entities<Match>(root, [](Node* node) { return dynamic_cast<Match*>(node); });
}

// The node without parent above any node of a tree (getParent()).
template <typename Node> Node* entity_tree_root(Node* node) {
    while (node != nullptr && node->getParent() != nullptr) {
        node = node->getParent();
    }
    return node;
}

// As collect_matching_entities, from the root of the tree that holds node.
template <typename Match, typename Node> std::vector<Match*> collect_matching_entities_in_tree(Node* node) {
    return collect_matching_entities<Match>(entity_tree_root(node));
}

// --- Over settings records ---

// Entity kinds whose entities own video captures: panorama video, remote
// zirodava, cubemap, persistence map, video composition and virtual camera.
bool entity_type_has_video_captures(Config::EntityType type);

// Records of root's subtree whose kind owns video captures.
std::vector<Config::EntitySettings*> collect_entities_with_video_captures(Config::EntitySettings* root);
// Records of root's subtree of kind output_alignment.
std::vector<Config::EntitySettings*> collect_output_alignment_entities(Config::EntitySettings* root);

// --- Over the live entity tree (defined with the engine, over src/entity) ---

class Entity;
class HasVideoCaptures;
class OutputAlignment;
std::vector<HasVideoCaptures*> collect_entities_with_video_captures(Entity* root);
std::vector<OutputAlignment*> collect_output_alignment_entities(Entity* root);

} // namespace Kavo
