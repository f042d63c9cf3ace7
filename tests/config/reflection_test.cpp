// Reflection walks over the schema tables: collecting, regenerating and
// remapping UUIDs of a copied tree.
#include <gtest/gtest.h>

#include "config/reflection.h"
#include "config/test_records.h"

namespace Kavo::Config {
namespace {

Uuid id(u8 n) {
    Uuid uuid;
    uuid.bytes[15] = n;
    return uuid;
}

// A node 1 (capture 2, referring to 3 and to [3, 4]) with one child 3 whose
// unselected variant carries 5.
Node sample() {
    Node root;
    root.uuid = id(1);
    root.capture_uuid = id(2);
    root.target = id(3);
    root.clone_model = id(1);
    root.refs = {id(3), id(4)};
    Node child;
    child.uuid = id(3);
    child.kindData.square.uuid = id(5);
    root.children.push_back(child);
    return root;
}

TEST(SettingsReflection, CollectsIdentitiesButNotReferences) {
    Node root = sample();
    PodVec<Uuid> uuids;
    collect_uuids(&root, Node::fieldTable(), &uuids);
    ASSERT_EQ(uuids.len, 4);
    EXPECT_EQ(uuids.data[0], id(1));
    EXPECT_EQ(uuids.data[1], id(2));
    EXPECT_EQ(uuids.data[2], id(3));
    EXPECT_EQ(uuids.data[3], id(5)); // unselected variants are walked too
}

TEST(SettingsReflection, CollidingIdentitiesAreRegeneratedAndReferencesFollow) {
    Node copy = sample();
    PodVec<Uuid> used;
    used.push(id(3));
    used.push(id(5));
    PodVec<UuidRemap> remap;
    regenerate_uuids(&copy, Node::fieldTable(), &used, &remap);
    ASSERT_EQ(remap.len, 2);
    EXPECT_EQ(copy.uuid, id(1)); // not in use: kept
    EXPECT_FALSE(copy.children[0].uuid == id(3));
    EXPECT_FALSE(copy.children[0].kindData.square.uuid == id(5));
    EXPECT_EQ(remap.data[0].oldUuid, id(3));
    EXPECT_EQ(remap.data[0].newUuid, copy.children[0].uuid);

    remap_uuid_references(&copy, Node::fieldTable(), &remap);
    EXPECT_EQ(copy.target, copy.children[0].uuid);
    EXPECT_EQ(copy.refs[0], copy.children[0].uuid); // vector elements are references
    EXPECT_EQ(copy.refs[1], id(4));
    EXPECT_EQ(copy.clone_model, id(1)); // keeps naming what the copy came from
}

TEST(SettingsReflection, WalkSeesVectorElementsAsAnonymous) {
    Node root = sample();
    int anonymous = 0;
    walk_fields(
        &root, Node::fieldTable(),
        [](const FieldDescriptor& field, void*, void* count) {
            if (std::string(field.name) == "anonymous") {
                ++*static_cast<int*>(count);
            }
        },
        &anonymous);
    EXPECT_EQ(anonymous, 2); // the two refs; child nodes are walked field by field
}

} // namespace
} // namespace Kavo::Config
