// Entity tree: both trees kept in step through add, add-after, detach,
// relocation and queued removal; the refusals that destroy nothing; transforms
// against a product computed apart; disabled and eye filters; the factory with
// its placeholders.

#include <gtest/gtest.h>

#include <cmath>

#include "entity/entity.h"
#include "entity/entity_factory.h"
#include "math/matrix.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

using SceneTest::check_settings_pointers;
using SceneTest::make_record;
using SceneTest::record_names;
using SceneTest::tree_names;

// Counts draws and destructions.
struct Probe {
    i32 draws = 0;
    i32 destroyed = 0;
    // Names in the order the updates ran, so a test can check the order of the walk as well as who
    // was visited.
    std::vector<std::string> updates;
};

// Reports to a Probe it does not own. The destructor writes to it too, so the Probe must outlive
// every entity that holds it.
class ProbeEntity : public Entity {
public:
    ProbeEntity(SceneHost* host, Config::EntitySettings* s, Probe* probe) : Entity(host, s), probe_(probe) {}
    ~ProbeEntity() override { ++probe_->destroyed; }

protected:
    void doUpdate(UpdateParameters*, const Mat4*) override { probe_->updates.push_back(getName()); }
    void doDraw(DrawParameters*, const Mat4*, const Mat4*) override { ++probe_->draws; }

private:
    Probe* probe_;
};

// A root record with children a, b, c and the tree built from it.
struct TreeFixture : ::testing::Test {
    // The member order matters: tree is declared last and destroyed first, while the probe its
    // entities count into and the records they point at still exist.
    SceneTest::TestHost host;
    Probe probe;
    Config::EntitySettings root = make_record("root");
    std::unique_ptr<Entity> tree;

    void SetUp() override {
        for (const char* name : {"a", "b", "c"}) {
            // All records, a1 included, are added before any entity takes the address of one,
            // since a growing vector would move them.
            root.children.push_back(make_record(name));
        }
        root.children[0].children.push_back(make_record("a1"));
        // The root is a plain Entity, so it never shows up in the probe's counts. Only a, a1, b
        // and c do.
        tree = std::make_unique<Entity>(&host, &root);
        for (auto& r : root.children) {
            auto e = std::make_unique<ProbeEntity>(&host, &r, &probe);
            for (auto& g : r.children) {
                e->appendChild(std::make_unique<ProbeEntity>(&host, &g, &probe));
            }
            tree->appendChild(std::move(e));
        }
    }
    // Looks the child up anew on each call, so after a move the same index may name another
    // entity. Keep a pointer or uuid to follow one through a change.
    Entity* child(size_t i) { return tree->getChildren()[i].get(); }
    // Has no settings of its own; the add calls take its record as a separate argument.
    std::unique_ptr<Entity> fresh() { return std::make_unique<ProbeEntity>(&host, nullptr, &probe); }
    // Names are written as parent(child,child). The entity tree and the record tree are compared
    // with the same string, then the pointers from entities to records are checked. The parent
    // links are checked for the root's direct children only.
    void expectInStep(const char* names) {
        EXPECT_EQ(tree_names(tree.get()), names);
        EXPECT_EQ(record_names(root), names);
        EXPECT_EQ(check_settings_pointers(tree.get()), "");
        for (const auto& c : tree->getChildren()) {
            EXPECT_EQ(c->getParent(), tree.get());
        }
    }
};

TEST_F(TreeFixture, AddAndAddAfterKeepBothTreesInStep) {
    // Adding a record can move its siblings' records to new memory, so entities that were already
    // there need new pointers as well. expectInStep would catch a stale one.
    tree->addChild(fresh(), make_record("d"));
    expectInStep("root(a(a1),b,c,d)");
    ASSERT_TRUE(tree->addChildAfter(child(1), fresh(), make_record("x")));
    expectInStep("root(a(a1),b,x,c,d)");
    // A null sibling means the front of the list, not an error.
    ASSERT_TRUE(tree->addChildAfter(nullptr, fresh(), make_record("first")));
    expectInStep("root(first,a(a1),b,x,c,d)");
    // The grandchild still points at its own record after its parent's record moved.
    EXPECT_EQ(child(1)->getChildren()[0]->getName(), "a1");
}

TEST_F(TreeFixture, AddAfterRefusesAChildThatHasAParentAndDestroysNothing) {
    Entity* owned = child(2);
    const i32 destroyedBefore = probe.destroyed;
    // A second owning pointer to an entity another parent owns.
    EXPECT_FALSE(tree->addChildAfter(child(0), std::unique_ptr<Entity>(owned), make_record("dup")));
    // c is still owned by the tree, so the refused call must give up its second pointer without
    // deleting. Otherwise c would be destroyed here and once more with the tree.
    EXPECT_EQ(probe.destroyed, destroyedBefore);
    EXPECT_EQ(child(2), owned);
    EXPECT_EQ(owned->getName(), "c");
    expectInStep("root(a(a1),b,c)");
}

TEST_F(TreeFixture, AddAfterAnUnknownSiblingChangesNothing) {
    Config::EntitySettings other = make_record("other");
    Entity stranger(&host, &other);
    // Unlike null, a sibling that is not a child of this parent is refused instead of being taken
    // as a position.
    EXPECT_FALSE(tree->addChildAfter(&stranger, fresh(), make_record("x")));
    expectInStep("root(a(a1),b,c)");
}

TEST_F(TreeFixture, DetachReturnsTheEntityWithItsRecordAndSubtree) {
    Entity::Detached d = tree->detachChild(child(0));
    ASSERT_NE(d.entity, nullptr);
    ASSERT_NE(d.settings, nullptr);
    EXPECT_EQ(d.entity->getParent(), nullptr);
    // The record leaves the root's vector together with its entity and is now owned by d, so the
    // entity must point there and no longer into the old slot. The same goes for a1 and its record
    // below.
    EXPECT_EQ(d.entity->getSettings(), d.settings.get());
    EXPECT_EQ(d.entity->getChildren()[0]->getSettings(), &d.settings->children[0]);
    expectInStep("root(b,c)");
    // a is no longer a child of the tree, so a second detach returns an empty pair and leaves d's
    // ownership alone.
    Entity::Detached none = tree->detachChild(d.entity.get());
    EXPECT_EQ(none.entity, nullptr);
    EXPECT_EQ(none.settings, nullptr);
}

TEST_F(TreeFixture, RelocateAfterAndInside) {
    // Read before the move, because child(0) is b afterwards.
    const Uuid uuidA = child(0)->getUuid();
    ASSERT_TRUE(Entity::relocateEntity(child(0), child(2), Entity::RelocateAfter));
    expectInStep("root(b,c,a(a1))");
    EXPECT_EQ(child(2)->getUuid(), uuidA);
    // The order is now b, c, a, so this puts b inside c.
    ASSERT_TRUE(Entity::relocateEntity(child(0), child(1), Entity::RelocateInside));
    expectInStep("root(c(b),a(a1))");
    // Into a target with children: first child.
    ASSERT_TRUE(Entity::relocateEntity(child(0), child(1), Entity::RelocateInside));
    // c went into a, ahead of a1, and took its own child b along.
    expectInStep("root(a(c(b),a1))");
    EXPECT_EQ(check_settings_pointers(tree.get()), "");
}

TEST_F(TreeFixture, RelocateRefusalsDestroyNothing) {
    // Separate from the fixture's tree, so a move into it would take the entity out of the tree
    // that expectInStep checks.
    Entity root2(&host, nullptr); // a parent without settings
    root2.appendChild(std::make_unique<ProbeEntity>(&host, nullptr, &probe));
    Entity* noSettingsParent = root2.getChildren()[0].get();

    struct Case {
        const char* what;
        Entity* entity;
        Entity* target;
        i32 mode;
    };
    // These pointers and those in the table are taken once. They stay valid for all cases only
    // because each refusal leaves the tree as it was.
    Entity* a = child(0);
    Entity* a1 = a->getChildren()[0].get();
    // Moving a into a1 would make a its own ancestor. The root has no parent, so it can neither
    // get a sibling nor be taken out of one. A parent without settings has no record to hold the
    // moved child's record.
    const Case cases[] = {
        {"bad mode", child(1), child(2), 7},
        {"into own subtree", a, a1, Entity::RelocateInside},
        {"onto itself", a, a, Entity::RelocateAfter},
        {"after the root", child(1), tree.get(), Entity::RelocateAfter},
        {"root has no parent", tree.get(), child(1), Entity::RelocateInside},
        {"new parent without settings", child(1), noSettingsParent, Entity::RelocateInside},
    };
    for (const Case& c : cases) {
        const i32 destroyed = probe.destroyed;
        EXPECT_FALSE(Entity::relocateEntity(c.entity, c.target, c.mode)) << c.what;
        EXPECT_EQ(probe.destroyed, destroyed) << c.what;
        expectInStep("root(a(a1),b,c)");
    }
}

TEST_F(TreeFixture, QueuedRemovalErasesRecordOnceAndClearsSelectionsInside) {
    host.manager.init(&host);
    Scene& scene = *host.manager.getScenes().front();
    scene.setSelectedEntity(child(0)->getChildren()[0].get()); // a1, inside a
    Entity* a = child(0);
    // The same child is queued twice and null once: the repeat must not destroy a again, and null
    // must be ignored.
    tree->queueChildRemoval(a);
    tree->queueChildRemoval(a);
    tree->queueChildRemoval(nullptr);
    // Counted after queueing, so the two destructions below are shown to happen while the queue is
    // processed.
    const i32 destroyed = probe.destroyed;
    tree->processChildRemovals(nullptr);
    EXPECT_EQ(probe.destroyed, destroyed + 2); // a and a1, once
    // The selected a1 was destroyed along with its parent a, so a selection left in place would
    // point at freed memory.
    EXPECT_EQ(scene.getSelectedEntity(), nullptr);
    expectInStep("root(b,c)");
}

TEST_F(TreeFixture, RemovalDropsDeferredCallsOfTheRemovedEntity) {
    std::vector<DeferredCall> calls{{nullptr, nullptr, child(0)}, {nullptr, nullptr, child(1)}};
    tree->queueChildRemoval(child(0));
    // The list is filtered in place: the call owned by a goes and the one owned by b stays. A call
    // that outlived its owner would hold a dangling pointer.
    tree->processChildRemovals(&calls);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, child(0)); // b is now first
}

TEST(EntityTransform, LocalTransformIsRTRSOffset) {
    Config::EntitySettings s = make_record("t");
    s.position = Vec3{1, 2, 3};
    s.rotation = Rotation::fromEulerDeg(Vec3{0, 90, 0});
    s.pre_rotation = Rotation::fromEulerDeg(Vec3{30, 0, 10});
    s.scale = Vec3{2, 3, 4};
    Entity e(nullptr, &s);
    const Mat4 offset = Mat4::translation(Vec3{0.5f, -1, 0});
    e.setOffsetMatrix(offset);
    // Built from the leftmost factor on, so the factor multiplied in last acts on a point first.
    // The order counts, because rotations, the uneven scale and translations do not commute.
    Mat4 expected = quat_to_mat4(s.rotation.toQuat(s.rotation_order));
    expected = mat4_mul(expected, Mat4::translation(s.position));
    expected = mat4_mul(expected, quat_to_mat4(s.pre_rotation.toQuat(s.pre_rotation_order)));
    expected = mat4_mul(expected, Mat4::scale(s.scale));
    // The offset is applied before the scale and so is scaled itself: (0.5, -1, 0) times (2, 3, 4)
    // becomes (1, -3, 0) before any rotation.
    expected = mat4_mul(expected, offset);
    const Mat4 got = e.getLocalTransform();
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(got.m[i], expected.m[i], 1e-5f) << i;
    }
    // A point: scaled, pre-rotated, moved, then turned about the parent.
    Entity bare(nullptr, nullptr);
    bare.setOffsetMatrix(offset);
    // Without settings only the offset is left. Element 12 is the x translation of the
    // column-major matrix.
    EXPECT_EQ(bare.getLocalTransform().m[12], 0.5f);
}

TEST_F(TreeFixture, UpdateIsPreOrderAndSkipsDisabledSubtrees) {
    // Set on the record alone; the entities read the flag from there, so the tree need not be
    // rebuilt.
    root.children[0].disabled = true;
    UpdateParameters params;
    tree->update(&params, Mat4::identity());
    EXPECT_EQ(probe.updates, (std::vector<std::string>{"b", "c"}));
    // a1's own record is not disabled; it counts as disabled through its parent a.
    EXPECT_TRUE(child(0)->getChildren()[0]->isDisabled());
    EXPECT_FALSE(child(1)->isDisabled());
    root.children[0].disabled = false;
    probe.updates.clear();
    tree->update(&params, Mat4::identity());
    // A parent comes before its children, and a whole subtree before the next sibling.
    EXPECT_EQ(probe.updates, (std::vector<std::string>{"a", "a1", "b", "c"}));
}

TEST_F(TreeFixture, EyeFilter) {
    UpdateParameters up;
    tree->update(&up, Mat4::identity());
    struct Case {
        Config::StereoEye eye;
        i32 viewMode;
        i32 passEye;
        bool drawn;
    };
    // Left is drawn in view mode 1 with pass eye 0, but in view mode 2 it is drawn for pass eye 1
    // and not for 2. Right and both are drawn for pass eye 2.
    const Case cases[] = {
        {Config::StereoEye::none, 1, 0, false},  {Config::StereoEye::left, 1, 0, true},
        {Config::StereoEye::left, 2, 1, true},   {Config::StereoEye::left, 2, 2, false},
        {Config::StereoEye::both, 2, 2, true},   {Config::StereoEye::right, 2, 2, true},
    };
    for (const Case& c : cases) {
        root.children[1].eye = c.eye; // b
        probe.draws = 0;
        DrawParameters dp(Vec2i{1, 1}, Vec4i{0, 0, 1, 1}, c.viewMode, c.passEye, nullptr, 0);
        tree->draw(&dp, Mat4::identity(), Mat4::identity());
        // a, a1, c always drawn (eye both); b as the case says.
        EXPECT_EQ(probe.draws, 3 + (c.drawn ? 1 : 0)) << static_cast<int>(c.eye) << " " << c.viewMode;
    }
    // An entity with eye none still has its children drawn.
    root.children[0].eye = Config::StereoEye::none;
    // The last case left b on the right eye, so it is set back to make the count below depend on a
    // alone.
    root.children[1].eye = Config::StereoEye::both;
    probe.draws = 0;
    DrawParameters dp;
    tree->draw(&dp, Mat4::identity(), Mat4::identity());
    // a1, b and c: the filter drops a's own draw but not its subtree.
    EXPECT_EQ(probe.draws, 3);
}

TEST(EntityNames, RootAndChildTypeNames) {
    Entity root(nullptr, nullptr);
    EXPECT_STREQ(root.getTypeName(), "Root Entity");
    root.appendChild(std::make_unique<Entity>(nullptr, nullptr));
    // Both entities are made with null settings, so the name differs only because this one has a
    // parent.
    EXPECT_STREQ(root.getChildren()[0]->getTypeName(), "Entity");
}

TEST(EntityFactory, MirrorsTheRecordAndLeavesOutKindsWithoutEntity) {
    SceneTest::TestHost host;
    Config::EntitySettings rec = make_record("root");
    rec.children.push_back(make_record("text", Config::EntityType::text));
    rec.children.push_back(make_record("hmd", Config::EntityType::follow_hmd));
    rec.children[1].children.push_back(make_record("under-hmd", Config::EntityType::text));
    rec.children.push_back(make_record("comp", Config::EntityType::video_composition));
    rec.children[2].children.push_back(make_record("inner"));
    std::unique_ptr<Entity> e = instantiate_entity(&host, &rec, 2);
    ASSERT_NE(e, nullptr);
    // follow_hmd has no entity, and its child under-hmd is left out with it instead of moving up
    // to the root.
    EXPECT_EQ(tree_names(e.get()), "root(text,comp(inner))");
    EXPECT_EQ(rec.children.size(), 3u); // records stay
    EXPECT_STREQ(e->getChildren()[0]->getTypeName(), "Text");
    EXPECT_STREQ(e->getChildren()[1]->getTypeName(), "Video Composition");
    // Entity and record indices drift apart once a kind is skipped: entity child 1 belongs to
    // record child 2.
    EXPECT_EQ(e->getChildren()[1]->getSettings(), &rec.children[2]);
    // Two instantiations point at the same records.
    std::unique_ptr<Entity> again = instantiate_entity(&host, &rec, 2);
    EXPECT_EQ(again->getChildren()[0]->getSettings(), e->getChildren()[0]->getSettings());
    Config::EntitySettings none = make_record("x", Config::EntityType::texture_export);
    // When the top record itself is of a kind without an entity, the result is null.
    EXPECT_EQ(instantiate_entity(&host, &none, 2), nullptr);
}

TEST(EntityTemplate, ApplyAndToggleSwapWithTheStash) {
    Config::EntitySettings s = make_record("t");
    s.is_template = true;
    s.position = Vec3{1, 1, 1};
    Entity e(nullptr, &s);
    Config::TemplateEntitySettings t;
    t.position = Vec3{5, 6, 7};
    t.disabled = true;
    // Writes the template's values into the record and stashes the old ones, so s.position.x goes
    // from 1 to 5 and disabled becomes true. Toggling swaps the stash back in, giving 1 and false
    // again.
    e.applyTemplate(t);
    EXPECT_TRUE(e.isTemplateActive());
    EXPECT_EQ(s.position.x, 5.0f);
    EXPECT_TRUE(s.disabled);
    e.toggleTemplate();
    EXPECT_FALSE(e.isTemplateActive());
    EXPECT_EQ(s.position.x, 1.0f);
    EXPECT_FALSE(s.disabled);
}

} // namespace
} // namespace Kavo
