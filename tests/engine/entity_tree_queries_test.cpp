#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/entity_tree_queries.h"

namespace {

// The shape the live entity classes will have: a base with parent and owned
// children, a mixin interface beside it, and a derived kind.
class Node {
public:
    explicit Node(std::string name) : name(std::move(name)) {}
    virtual ~Node() = default;
    Node* add(std::unique_ptr<Node> child) {
        child->parent_ = this;
        children_.push_back(std::move(child));
        return children_.back().get();
    }
    Node* getParent() const { return parent_; }
    const std::vector<std::unique_ptr<Node>>& getChildren() const { return children_; }
    std::string name;

private:
    Node* parent_ = nullptr;
    std::vector<std::unique_ptr<Node>> children_;
};

class Captures {
public:
    virtual ~Captures() = default;
    virtual std::string captureName() const = 0;
};

class CaptureNode : public Node, public Captures {
public:
    using Node::Node;
    std::string captureName() const override { return name; }
};

class AlignmentNode : public Node {
public:
    using Node::Node;
};

std::vector<std::string> capture_names(const std::vector<Captures*>& found) {
    std::vector<std::string> names;
    for (Captures* c : found) {
        names.push_back(c->captureName());
    }
    return names;
}

TEST(EntityTreeQueries, LastChildFirstAndTheEntityLast) {
    CaptureNode root("R");
    Node* a = root.add(std::make_unique<CaptureNode>("A"));
    root.add(std::make_unique<CaptureNode>("B"));
    a->add(std::make_unique<CaptureNode>("A1"));
    EXPECT_EQ(capture_names(Kavo::collect_matching_entities<Captures>(static_cast<Node*>(&root))),
              (std::vector<std::string>{"B", "A1", "A", "R"}));
}

TEST(EntityTreeQueries, OtherKindsAreSkippedButSearched) {
    Node root("plain root");
    Node* group = root.add(std::make_unique<Node>("plain group"));
    Node* deep = group->add(std::make_unique<AlignmentNode>("alignment"));
    group->add(std::make_unique<CaptureNode>("capture"));
    EXPECT_EQ(capture_names(Kavo::collect_matching_entities<Captures>(&root)),
              std::vector<std::string>{"capture"});

    const auto alignments = Kavo::collect_matching_entities<AlignmentNode>(&root);
    ASSERT_EQ(alignments.size(), 1u);
    EXPECT_EQ(alignments[0]->name, "alignment");
    // From any entity of the tree, the whole tree.
    EXPECT_EQ(Kavo::collect_matching_entities_in_tree<AlignmentNode>(deep), alignments);
    EXPECT_EQ(Kavo::collect_matching_entities_in_tree<AlignmentNode>(group), alignments);

    Node leaf("leaf");
    EXPECT_TRUE(Kavo::collect_matching_entities<Captures>(&leaf).empty());
    EXPECT_TRUE(Kavo::collect_matching_entities<Captures>(static_cast<Node*>(nullptr)).empty());
}

TEST(EntityTreeQueries, SettingsRecordsByKind) {
    using Kavo::Config::EntitySettings;
    using Kavo::Config::EntityType;
    EntitySettings root;
    root.id = "root";
    auto make = [](const char* id, EntityType type) {
        EntitySettings e;
        e.id = id;
        e.type = type;
        return e;
    };
    EntitySettings group = make("group", EntityType::entity);
    group.children.push_back(make("video", EntityType::panorama_video));
    group.children.push_back(make("align", EntityType::output_alignment));
    root.children.push_back(group);
    root.children.push_back(make("cube", EntityType::cubemap));
    root.children.push_back(make("text", EntityType::text));

    std::vector<std::string> ids;
    for (EntitySettings* e : Kavo::collect_entities_with_video_captures(&root)) {
        ids.push_back(e->id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"cube", "video"}));
    const auto alignments = Kavo::collect_output_alignment_entities(&root);
    ASSERT_EQ(alignments.size(), 1u);
    EXPECT_EQ(alignments[0]->id, "align");
    EXPECT_TRUE(Kavo::collect_output_alignment_entities(static_cast<Kavo::Config::EntitySettings*>(nullptr)).empty());
}

} // namespace
