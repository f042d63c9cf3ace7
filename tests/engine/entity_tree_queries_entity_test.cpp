// The collectors over the live entity tree: output alignment entities found
// by class, last child's subtree first.
#include <gtest/gtest.h>

#include "engine/entity_tree_queries.h"
#include "entity/entity_factory.h"
#include "entity/output_alignment.h"

namespace Kavo {
namespace {

TEST(EntityTreeQueriesLive, OutputAlignmentsLastChildFirst) {
    Config::EntitySettings root;
    for (const char* name : {"first", "second"}) {
        Config::EntitySettings a;
        a.id = name;
        a.type = Config::EntityType::output_alignment;
        root.children.push_back(a);
    }
    Config::EntitySettings text;
    text.type = Config::EntityType::text;
    root.children.push_back(text);
    std::unique_ptr<Entity> tree = instantiate_entity(nullptr, &root, 2);
    ASSERT_NE(tree, nullptr);
    const std::vector<OutputAlignment*> found = collect_output_alignment_entities(tree.get());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->getName(), "second");
    EXPECT_EQ(found[1]->getName(), "first");
    EXPECT_TRUE(collect_entities_with_video_captures(tree.get()).empty());
}

} // namespace
} // namespace Kavo
