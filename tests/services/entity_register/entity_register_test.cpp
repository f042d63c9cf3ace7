// Entity register: lookups by uuid, captures and their owners, display names
// with one and two scenes, selector item order, unregistering mid-frame.

#include <gtest/gtest.h>

#include <map>

#include "entity/entity_factory.h"
#include "scene/scene_test_support.h"
#include "services/entity_register/entity_register.h"
#include "services/entity_register/stream_selector.h"
#include "config/panorama_video_settings.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

using SceneTest::CaptureEntity;

// The scene the tests share: the root "Main" holds "cam" and an unnamed capture entity, which in
// turn holds "below". That makes four entities and one capture, and the counts in the tests start
// from there.
struct RegisterFixture : ::testing::Test {
    SceneTest::TestHost host;
    // The order matters: the kind must be registered before loadEntities() creates entities from
    // the records, the records must be complete by then, and rebuild() comes last because it
    // collects what the scenes hold at that moment.
    void SetUp() override {
        register_entity_kind(Config::EntityType::remote_zirodava,
                             [](SceneHost* h, Config::EntitySettings* s) { return std::make_unique<CaptureEntity>(h, s); });
        host.manager.init(&host);
        auto& root = host.project.scene_manager.scenes[0].root_entity;
        root.id = "Main";
        root.children.push_back(make_record("cam"));
        root.children.push_back(make_record("", Config::EntityType::remote_zirodava));
        root.children[1].children.push_back(make_record("below"));
        host.manager.getScenes()[0]->loadEntities(&root);
        host.reg.rebuild(host.manager);
    }
    // Puts an empty factory back, since the registration is not part of the fixture and would
    // outlast it.
    void TearDown() override { register_entity_kind(Config::EntityType::remote_zirodava, {}); }
    Entity* rootEntity() { return host.manager.getScenes()[0]->getRootEntity(); }
    // Valid only while the capture entity is the second child: once a test has removed it, index 1
    // is past the end. The cast gives null if the child was not made by the factory registered in
    // SetUp().
    CaptureEntity* owner() { return dynamic_cast<CaptureEntity*>(rootEntity()->getChildren()[1].get()); }
};

TEST_F(RegisterFixture, LooksUpScenesEntitiesCapturesAndOwners) {
    Entity* cam = rootEntity()->getChildren()[0].get();
    EXPECT_EQ(host.reg.getEntity(cam->getUuid()), cam);
    // Main, cam, the capture entity and below; the capture has a uuid of its own but does not
    // count as an entity.
    EXPECT_EQ(host.reg.getEntities().size(), 4u);
    EXPECT_EQ(host.reg.findEntityByName("below"), rootEntity()->getChildren()[1]->getChildren()[0].get());
    // A name must match in full; a mere prefix finds nothing.
    EXPECT_EQ(host.reg.findEntityByName("belo"), nullptr);
    const Uuid capture = owner()->captureUuids[0];
    EXPECT_EQ(host.reg.getVideoCaptureOwner(capture), owner());
    EXPECT_EQ(host.reg.getEntity(capture), owner()); // a capture uuid gives its owner
    EXPECT_NE(host.reg.getVideoCapture(capture), nullptr);
    Scene* scene = host.manager.getScenes()[0].get();
    EXPECT_EQ(host.reg.findSceneOfEntity(capture), scene);
    EXPECT_EQ(host.reg.findSceneOfEntity(scene->getUuid()), scene);
    EXPECT_EQ(host.reg.getEntity(generate_uuid()), nullptr);
}

// The bare entity has null settings and is not counted, but the walk still goes on into its
// children: the 4 entities from SetUp() plus "kid" make 5.
TEST_F(RegisterFixture, AnEntityWithoutSettingsIsLeftOutButItsChildrenAreNot) {
    Config::EntitySettings rec = make_record("kid");
    auto bare = std::make_unique<Entity>(&host, nullptr);
    bare->appendChild(std::make_unique<Entity>(&host, &rec));
    rootEntity()->appendChild(std::move(bare));
    host.reg.rebuild(host.manager);
    EXPECT_EQ(host.reg.getEntities().size(), 5u);
    EXPECT_NE(host.reg.getEntity(rec.uuid), nullptr);
    EXPECT_EQ(host.reg.getEntity(Uuid{}), nullptr);
    // The kid points at rec, a local that dies before the fixture's host does, so the whole branch
    // has to leave the tree within this test.
    rootEntity()->queueChildRemoval(rootEntity()->getChildren().back().get());
    rootEntity()->processChildRemovals(nullptr);
}

TEST_F(RegisterFixture, DisplayNamesWithOneAndTwoScenes) {
    Entity* cam = rootEntity()->getChildren()[0].get();
    const Uuid capture = owner()->captureUuids[0];
    EXPECT_EQ(host.reg.getDisplayName(cam->getUuid()), "cam");
    // With an empty id the entity is shown by the name of its kind; only the capture's name adds
    // the part in round brackets.
    EXPECT_EQ(host.reg.getDisplayName(owner()->Entity::getUuid()), "Capture Kind");
    // One stream without a name: no colon.
    EXPECT_EQ(host.reg.getDisplayName(capture), "Capture Kind (Fake Capture)");
    EXPECT_EQ(host.reg.getDisplayName(generate_uuid()), "");

    // With two scenes an entity's name starts with its scene in square brackets, while a scene's
    // own name gets no such prefix.
    host.manager.addScene();
    host.reg.rebuild(host.manager);
    EXPECT_EQ(host.reg.getDisplayName(cam->getUuid()), "[Main] cam");
    EXPECT_EQ(host.reg.getDisplayName(host.manager.getScenes()[1]->getUuid()), "Scene 2");

    // With two streams a colon and the stream follow the entity's name: stream 1 shows its name,
    // "left", and stream 2, which has none, shows its number.
    owner()->streams = {{1, "left"}, {2, ""}};
    owner()->tags[1] = 1;
    host.reg.rebuild(host.manager);
    EXPECT_EQ(host.reg.getDisplayName(owner()->captureUuids[0]), "[Main] Capture Kind:left (Fake Capture)");
    EXPECT_EQ(host.reg.getDisplayName(owner()->captureUuids[1]), "[Main] Capture Kind:2 (Fake Capture)");
}

TEST_F(RegisterFixture, SelectorItemOrder) {
    Config::EntitySettings& root = host.project.scene_manager.scenes[0].root_entity;
    // The ids change in the records after loading and no rebuild follows, so the items must take
    // the names from the settings at the time of the call.
    root.children[0].id = "Alpha";
    root.children[1].children[0].id = "zulu";
    auto entities = host.reg.entitySelectorItems({});
    std::vector<std::string> names;
    for (const auto& item : entities) {
        names.push_back(item.first);
    }
    // "None" takes its byte-order place among the entity names.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Capture Kind", "Main", "None", "zulu"}));
    // One capture plus "None". Unlike in the entity list, "None" stays in front here, although
    // "Capture Kind" sorts before it.
    auto captures = host.reg.videoCaptureSelectorItems({});
    ASSERT_EQ(captures.size(), 2u);
    EXPECT_EQ(captures.front().first, "None");
    // The nil uuid selects "None"; a uuid that is not in the list gives -1, so the two can be told
    // apart.
    EXPECT_EQ(EntityRegister::selectedIndex(captures, Uuid{}), 0);
    EXPECT_EQ(EntityRegister::selectedIndex(captures, generate_uuid()), -1);
    // The filter decides on entities only: "None" is added whatever it returns, hence 2 items for
    // one match.
    auto filtered = host.reg.entitySelectorItems([](Entity* e) { return e->getName() == "Alpha"; });
    EXPECT_EQ(filtered.size(), 2u);
    auto scenes = host.reg.sceneSelectorItems({});
    EXPECT_EQ(scenes.front().first, "None");
    EXPECT_EQ(scenes[1].first, "Main");
}

TEST_F(RegisterFixture, StreamSelectorComboItemsFiltersAndCurrentItem) {
    using Type = Config::PanoramaVideoStreamCaptureVideoType;
    const std::string scene = host.manager.getScenes()[0]->getDisplayName();
    auto paths = [&](bool virtualCameras, bool clones) {
        std::vector<std::string> out;
        for (const auto& item : stream_selector_items(host.manager.getScenes(), virtualCameras, clones)) {
            out.push_back(item.label);
        }
        return out;
    };
    // Two unnamed streams of one entity give two items, told apart by their numbers.
    owner()->streams = {{1, ""}, {2, ""}};
    EXPECT_EQ(paths(false, false), (std::vector<std::string>{scene + "@Capture Kind:1 (Fake Capture)",
                                                             scene + "@Capture Kind:2 (Fake Capture)"}));
    struct Case {
        const char* what;
        Type type;
        const char* kind;
        bool virtualCameras;
        bool clones;
        size_t items;
    };
    // The first stream passes in each row, so 1 item means that the second was dropped and 2 that
    // it was kept. The "allowed" rows set just the one flag they need, which shows that the flags
    // work independently.
    const Case cases[] = {
        {"encoder test never", Type::encoder_test, "Fake Capture", true, true, 1},
        {"unspecified never", Type::unspecified, "Fake Capture", true, true, 1},
        {"virtual camera refused", Type::virtual_camera, "Fake Capture", false, true, 1},
        {"virtual camera allowed", Type::virtual_camera, "Fake Capture", true, false, 2},
        {"clone refused", Type::clone, "Clone", true, false, 1},
        {"clone allowed", Type::clone, "Clone", false, true, 2},
        {"other kinds stay", Type::rtsp, "Fake Capture", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Type and kind are set for the second stream only: settings go by stream number, here 2,
        // and kinds by position.
        owner()->settings[2].typeData.video.capture.impl = c.type;
        owner()->kinds = {"Fake Capture", c.kind};
        EXPECT_EQ(paths(c.virtualCameras, c.clones).size(), c.items);
    }
    owner()->settings.clear();
    owner()->kinds.clear();

    const auto items = stream_selector_items(host.manager.getScenes(), false, false);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].capture, owner()->captureUuids[1]);
    // The stored path lacks the "(Fake Capture)" that ends the label, so the match cannot be a
    // plain comparison of the two texts.
    EXPECT_EQ(stream_selector_current(items, scene + "@Capture Kind:2"), 1) << "a stored path shows its item";
    EXPECT_EQ(stream_selector_current(items, uuid_to_string(owner()->captureUuids[0])), 0);
    EXPECT_EQ(stream_selector_current(items, "Main@Nobody:1"), -1);
    EXPECT_EQ(stream_selector_current(items, uuid_to_string(owner()->Entity::getUuid())), -1)
        << "an entity uuid names no capture";
}

// The uuids are copied first, because the objects they come from are destroyed on the way.
// queueChildRemoval() only marks the child; processChildRemovals() destroys it together with its
// subtree.
TEST_F(RegisterFixture, RemovedEntitiesAreGoneAtOnceTheirCapturesUntilTheNextRebuild) {
    const Uuid ownerUuid = owner()->Entity::getUuid();
    const Uuid capture = owner()->captureUuids[0];
    const Uuid below = rootEntity()->getChildren()[1]->getChildren()[0]->getUuid();
    rootEntity()->queueChildRemoval(owner());
    rootEntity()->processChildRemovals(nullptr);
    EXPECT_EQ(host.reg.getEntity(ownerUuid), nullptr);
    EXPECT_EQ(host.reg.getEntity(below), nullptr); // destroyed with its parent
    // Captures are dropped by rebuild() and not by the removal, so within the frame this lookup
    // still succeeds although the owner is gone.
    EXPECT_NE(host.reg.getVideoCapture(capture), nullptr);
    host.reg.rebuild(host.manager);
    EXPECT_EQ(host.reg.getVideoCapture(capture), nullptr);
    EXPECT_EQ(host.reg.getEntities().size(), 2u);
}

TEST_F(RegisterFixture, ALaterEntityWithTheSameUuidWins) {
    host.manager.addScene();
    auto& second = host.project.scene_manager.scenes[1].root_entity;
    // The copy keeps the uuid of "cam", so both scenes now hold an entity with the same one. The
    // second scene comes later in the rebuild and its entity replaces the first.
    Config::EntitySettings copy = host.project.scene_manager.scenes[0].root_entity.children[0];
    second.children.push_back(copy);
    host.manager.getScenes()[1]->loadEntities(&second);
    host.reg.rebuild(host.manager);
    EXPECT_EQ(host.reg.getEntity(copy.uuid), host.manager.getScenes()[1]->getRootEntity()->getChildren()[0].get());
}

} // namespace
} // namespace Kavo
