// Scenes: events, scenes built from project records (kinds, order, uuids, save
// gives the same record), entity paths, the queue of entities to add (with the
// missing-parent handling), and the scene manager's scene list.

#include <gtest/gtest.h>

#include "entity/entity_factory.h"
#include "scene/scene.h"
#include "scene/scene_events.h"
#include "scene/scene_manager.h"
#include "scene/scene_test_support.h"

namespace Kavo {
namespace {

using SceneTest::check_settings_pointers;
using SceneTest::make_record;
using SceneTest::record_names;
using SceneTest::tree_names;

// A raised kind sits in a waiting state until advanceFrame makes it visible, and the next
// advanceFrame clears it again. Every reader within one frame therefore gets the same answer,
// whatever order they run in.
TEST(SceneEvents, RaisedKindsAreSeenForOneFrameAfterTheAdvance) {
    SceneEvents events;
    events.raise(SceneEventType::Undo);
    EXPECT_FALSE(events.happened(SceneEventType::Undo));
    events.advanceFrame();
    EXPECT_TRUE(events.happened(SceneEventType::Undo));
    EXPECT_TRUE(events.happened(SceneEventType::Undo)); // testing does not consume
    events.advanceFrame();
    EXPECT_FALSE(events.happened(SceneEventType::Undo));

    // Twice in one frame and once in the next: two frames, not three.
    events.raise(SceneEventType::Redo);
    // The repeated raise merges with the first one, because a kind is a flag per frame and not a
    // count.
    events.raise(SceneEventType::Redo);
    events.advanceFrame();
    events.raise(SceneEventType::Redo);
    // Trace: the advance above has made the first two raises visible while the third still waits.
    // Pass 0 sees Redo, its advance brings in the waiting raise, pass 1 sees Redo again, and
    // passes 2 and 3 see nothing, so the sum is 2.
    int frames = 0;
    for (int i = 0; i < 4; ++i) {
        frames += events.happened(SceneEventType::Redo) ? 1 : 0;
        events.advanceFrame();
    }
    EXPECT_EQ(frames, 2);
    // These kinds are given as bare numbers and were not raised on this object, so the query has
    // to answer false for them, even for a number like 9.
    EXPECT_FALSE(events.happened(static_cast<SceneEventType>(2)));
    EXPECT_FALSE(events.happened(static_cast<SceneEventType>(9)));
}

// Raises a kind during its update and records what it saw.
class EventEntity : public Entity {
public:
    using Entity::Entity;
    // Holds one entry per update, in frame order, so its size also tells doUpdate which frame it
    // is in.
    std::vector<bool> sawReset;

protected:
    // Looks first and raises afterwards. The size is 1 only during the first update, so the event
    // is raised once and later entries show just its echo.
    void doUpdate(UpdateParameters* p, const Mat4*) override {
        sawReset.push_back(p->events->happened(SceneEventType::ResetView));
        if (sawReset.size() == 1) {
            p->events->raise(SceneEventType::ResetView);
        }
    }
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty project and
// its own manager and register.
struct SceneFixture : ::testing::Test {
    SceneTest::TestHost host;

    // A project with two scenes of ids 3 and 9.
    void makeProject() {
        // Both scenes get the same child names on purpose: a lookup by name then shows which scene
        // it searched. make_record sets only the name and type, so each uuid comes from the
        // record's own construction.
        for (i32 id : {3, 9}) {
            Config::SceneSettings s;
            s.scene_id = id;
            // Scene 9 has a root without a name, which gives the tests a scene that cannot be
            // addressed by its root's name.
            s.root_entity = make_record(id == 3 ? "Front" : "");
            s.root_entity.children.push_back(make_record("cam"));
            s.root_entity.children.push_back(make_record("text", Config::EntityType::text));
            // Index 1 is the text record pushed just before, so "inner" becomes a grandchild of
            // the root.
            s.root_entity.children[1].children.push_back(make_record("inner"));
            s.root_entity.children.push_back(make_record("align", Config::EntityType::output_alignment));
            host.project.scene_manager.scenes.push_back(s);
        }
        // The stored counter lags behind the ids in use: 4 is below 9. Loading has to raise it, or
        // a later scene could be given an id that is already taken.
        host.project.scene_manager.next_scene_id = 4;
        // Attaching comes after the records are in place. Tests that need live scenes call
        // loadScenesFromProject themselves.
        host.manager.attach(&host);
    }
};

TEST_F(SceneFixture, EventsRaisedByAnEntityReachTheNextFrame) {
    host.manager.init(&host);
    Scene& scene = *host.manager.getScenes().front();
    // The tree takes ownership on the next line. The raw pointer is kept only to read the results,
    // and stays valid while the scene lives.
    auto* e = new EventEntity(&host, nullptr);
    scene.getRootEntity()->appendChild(std::unique_ptr<Entity>(e));
    for (int i = 0; i < 3; ++i) {
        host.manager.update(nullptr, nullptr, 0);
    }
    // Update 1 reads false and then raises, update 2 reads true, and update 3 reads false because
    // the event lasted one frame.
    EXPECT_EQ(e->sawReset, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(scene.getEvents().happened(SceneEventType::ResetView) == false);
}

TEST_F(SceneFixture, LoadedScenesMirrorTheProjectAndSaveBackUnchanged) {
    makeProject();
    // Taken before any entity exists, as the reference for the comparison after the edit below.
    std::string before;
    ASSERT_TRUE(host.project.scene_manager.scenes[0].root_entity.saveToMemory(&before, true));
    host.manager.loadScenesFromProject();
    auto& scenes = host.manager.getScenes();
    ASSERT_EQ(scenes.size(), 2u);
    // One above the highest loaded id, 9 + 1, and not the stored 4.
    EXPECT_EQ(host.project.scene_manager.next_scene_id, 10);
    // With two scenes loaded, the last one in the list becomes active, not the first.
    EXPECT_EQ(host.manager.getActiveSceneId(), 9);
    EXPECT_TRUE(host.manager.getActiveSceneEvents().happened(SceneEventType::ResetView) == false);
    host.manager.update(nullptr, nullptr, 0);

    Entity* root = scenes[0]->getRootEntity();
    EXPECT_EQ(tree_names(root), "Front(cam,text(inner),align)");
    EXPECT_STREQ(root->getChildren()[1]->getTypeName(), "Text");
    EXPECT_STREQ(root->getChildren()[2]->getTypeName(), "Output Alignment");
    const auto& records = host.project.scene_manager.scenes[0].root_entity.children;
    // Children are paired with records by position, so this checks the order as well as the uuids.
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(root->getChildren()[i]->getUuid(), records[i].uuid);
    }
    // The helper returns a description of the first mismatch, so an empty string means that all
    // pointers hold.
    EXPECT_EQ(check_settings_pointers(root), "");
    // The first leaf is selected.
    EXPECT_EQ(scenes[0]->getSelectedEntity()->getName(), "cam");

    // Edit through the entities, save, reload: the same tree.
    ASSERT_TRUE(Entity::relocateEntity(root->getChildren()[0].get(), root->getChildren()[1].get(),
                                       Entity::RelocateInside));
    std::string saved;
    ASSERT_TRUE(host.project.scene_manager.scenes[0].root_entity.saveToMemory(&saved, true));
    // The project is saved without any copying back from the entities. A difference here shows
    // that relocating an entity moved its record too.
    EXPECT_NE(saved, before);
    auto reloaded = Config::EntitySettings::New::loadFromMemory(saved.c_str());
    ASSERT_TRUE(reloaded.has_value());
    // RelocateInside puts the moved entity ahead of the existing children, hence "cam" before
    // "inner".
    EXPECT_EQ(record_names(*reloaded), "Front(text(cam,inner),align)");
    std::string again;
    ASSERT_TRUE(reloaded->saveToMemory(&again, true));
    // Comparing the text of a second save covers all fields that are written, not just the names
    // checked above.
    EXPECT_EQ(again, saved);
}

TEST_F(SceneFixture, EntityPaths) {
    makeProject();
    host.manager.loadScenesFromProject();
    host.reg.rebuild(host.manager);
    Entity* root9 = host.manager.getScenes()[1]->getRootEntity();
    Entity* root3 = host.manager.getScenes()[0]->getRootEntity();
    Entity* inner3 = root3->getChildren()[1]->getChildren()[0].get();
    Entity* inner9 = root9->getChildren()[1]->getChildren()[0].get();

    struct Case {
        const char* text;
        Entity* expected;
    };
    // Kept in a named variable because the table below stores only its c_str() pointer, which must
    // outlive the loop.
    const std::string uuidText = uuid_to_string(inner3->getUuid());
    // All searches start from a child of scene 9. A plain name stays in that scene, "Front@"
    // switches to scene 3, and an empty or unknown scene part falls back to the starting scene. An
    // empty name or a second "@" finds nothing. A number after ":" does not change the result, and
    // a uuid finds its entity even in the other scene.
    const Case cases[] = {
        {"inner", inner9},           {"Front@inner", inner3}, {"Front@inner:1", inner3},
        {"inner:2", inner9},         {"@inner", inner9},      {"inner@", nullptr},
        {"a@b@inner", nullptr},      {"Nowhere@inner", inner9}, {uuidText.c_str(), inner3},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_entity_by_path(c.text, root9->getChildren()[0].get()), c.expected) << c.text;
    }
    std::string scene;
    std::string name;
    // The number after the colon is left out of both parts: "Scene 2@Camera:1" gives "Scene 2" and
    // "Camera".
    ASSERT_TRUE(split_entity_path("Scene 2@Camera:1", &scene, &name));
    EXPECT_EQ(scene, "Scene 2");
    EXPECT_EQ(name, "Camera");
    EXPECT_FALSE(split_entity_path(nullptr, &scene, &name));
}

TEST_F(SceneFixture, QueuedEntitiesAttachToQueuedParentsAndWaitForMissingOnes) {
    host.manager.init(&host);
    Scene& scene = *host.manager.getScenes().front();
    Config::EntitySettings parent = make_record("parent");
    Config::EntitySettings child = make_record("child");
    Config::EntitySettings orphan = make_record("orphan");
    Config::EntitySettings later = make_record("later");
    // An empty parent text means the scene's root; the null pointer used for "later" below means
    // the same.
    scene.addEntityFromSettings("", parent);
    // The parent is itself still queued, so it has to be found in the queue and not in the tree.
    scene.addEntityFromSettings(uuid_to_string(parent.uuid).c_str(), child);
    scene.addEntityFromSettings("not-there-yet", orphan);
    scene.addEntityFromSettings(nullptr, later);
    // The list is flat, with a queued child straight after its queued parent.
    EXPECT_EQ(scene.getPendingEntityUuids(), (std::vector<Uuid>{parent.uuid, child.uuid, orphan.uuid, later.uuid}));

    // "parent" goes in together with "child". "orphan" then finds no parent and stops the queue,
    // so "later" waits too although its own parent is the root; this keeps the order of adding.
    addEntitiesToScene(scene, 100.0);
    Entity* root = scene.getRootEntity();
    EXPECT_EQ(tree_names(root), "(parent(child))");
    // The added entry left the queue; the waiting one and those after it stay.
    EXPECT_EQ(scene.getPendingEntityUuids(), (std::vector<Uuid>{orphan.uuid, later.uuid}));
    addEntitiesToScene(scene, 101.0);
    EXPECT_EQ(tree_names(root), "(parent(child))"); // not added twice

    // The parent appears: both go in.
    host.project.scene_manager.scenes[0].root_entity.children[0].id = "not-there-yet";
    // Only the record's name was changed above. That is enough, because entities read their names
    // from their records and a parent can be given by name as well as by uuid. "orphan" joins
    // behind "child", which frees "later" to follow.
    addEntitiesToScene(scene, 102.0);
    EXPECT_EQ(tree_names(root), "(not-there-yet(child,orphan),later)");
    EXPECT_TRUE(scene.getPendingEntityUuids().empty());
    EXPECT_EQ(check_settings_pointers(root), "");
}

// The waiting time is measured with the seconds passed in by the caller, so the test can step over
// the timeout without sleeping.
TEST_F(SceneFixture, AnEntryWhoseParentNeverAppearsIsDroppedAfterTheTimeout) {
    host.manager.init(&host);
    Scene& scene = *host.manager.getScenes().front();
    Config::EntitySettings orphan = make_record("orphan");
    Config::EntitySettings later = make_record("later");
    scene.addEntityFromSettings("missing", orphan);
    scene.addEntityFromSettings("", later);
    addEntitiesToScene(scene, 10.0);
    EXPECT_EQ(scene.getPendingEntityUuids().size(), 2u);
    // Dropping the expired entry and adding the one blocked behind it both happen in this single
    // call.
    addEntitiesToScene(scene, 10.0 + kPendingParentTimeoutSeconds + 0.5);
    EXPECT_TRUE(scene.getPendingEntityUuids().empty());
    EXPECT_EQ(tree_names(scene.getRootEntity()), "(later)");
}

TEST_F(SceneFixture, RemovePendingEntityLooksOneLevelDown) {
    host.manager.init(&host);
    Scene& scene = *host.manager.getScenes().front();
    Config::EntitySettings a = make_record("a");
    Config::EntitySettings b = make_record("b");
    scene.addEntityFromSettings("", a);
    scene.addEntityFromSettings(uuid_to_string(a.uuid).c_str(), b);
    // "b" is queued beneath "a" and is not an entry of its own at the top of the queue. Removing
    // it must leave "a" waiting.
    scene.removePendingEntity(b.uuid);
    EXPECT_EQ(scene.getPendingEntityUuids(), (std::vector<Uuid>{a.uuid}));
    scene.removePendingEntity(a.uuid);
    EXPECT_TRUE(scene.getPendingEntityUuids().empty());
}

TEST_F(SceneFixture, AddRemoveAndActivateScenes) {
    host.manager.init(&host);
    SceneManager& m = host.manager;
    EXPECT_FALSE(m.getScenes().front()->hasUnsavedChanges());
    // addScene returns the new scene's id and makes that scene active at once, unlike the requests
    // further down.
    const i32 second = m.addScene();
    const i32 third = m.addScene();
    EXPECT_EQ(m.getActiveSceneId(), third);
    EXPECT_EQ(m.getSceneName(second, true), "Scene 2");
    host.project.scene_manager.scenes[1].root_entity.id = "Front";
    // With a name on the root, the number moves in front of it. The search by name below uses the
    // bare "Front" without that prefix.
    EXPECT_EQ(m.getSceneName(second, true), "2: Front");
    EXPECT_EQ(m.findSceneByName("Front"), m.findSceneById(second));
    EXPECT_EQ(m.getScenes()[2]->getDisplayName(), "Scene 3");
    EXPECT_TRUE(m.getScenes()[1]->hasUnsavedChanges());

    // Requests take effect at the next update; inhibited requests are dropped.
    EXPECT_TRUE(m.requestActiveSceneByIndex(0));
    EXPECT_EQ(m.getActiveSceneId(), third);
    m.update(nullptr, nullptr, 0);
    EXPECT_EQ(m.getActiveSceneId(), 0);
    // An index past the end is refused immediately through the return value, with no update
    // needed.
    EXPECT_FALSE(m.requestActiveSceneByIndex(7));
    m.setInhibitChange(true);
    m.requestActiveScene(second);
    m.update(nullptr, nullptr, 0);
    EXPECT_EQ(m.getActiveSceneId(), 0);
    m.setInhibitChange(false);

    // Move the second scene up: the project's order follows.
    ASSERT_TRUE(m.moveScene(1, -1));
    EXPECT_EQ(host.project.scene_manager.scenes[0].scene_id, second);
    EXPECT_EQ(m.getScenes()[0]->getId(), second);
    // Reordering shifts the records in memory, so each live scene has to be pointed at its
    // record's new place. Checking ids alone would not notice a stale pointer.
    EXPECT_EQ(m.getScenes()[0]->getRootEntity()->getSettings(), &host.project.scene_manager.scenes[0].root_entity);

    // Removing the active scene activates the first remaining one.
    m.removeScene(0);
    // The argument of removeScene is an id and not a position: after the move, position 0 holds
    // `second`, yet that is the scene which stays.
    EXPECT_EQ(m.getActiveSceneId(), second);
    EXPECT_EQ(host.project.scene_manager.scenes.size(), 2u);
    m.queueSceneRemoval(second);
    m.queueSceneRemoval(third);
    m.update(nullptr, nullptr, 0);
    // An id of -1 means that no scene is active, a state the manager must handle without a scene
    // to fall back on.
    EXPECT_EQ(m.getActiveSceneId(), -1);
    EXPECT_TRUE(host.project.scene_manager.scenes.empty());
    // Events go to the manager's own registry, which never reports anything.
    m.getActiveSceneEvents().raise(SceneEventType::Undo);
    m.update(nullptr, nullptr, 0);
    EXPECT_FALSE(m.getActiveSceneEvents().happened(SceneEventType::Undo));
}

// A scene streamed apart from the active one is the streamer's only: the
// control on and the chosen scene present. The cameras draw the stream scene
// unless the window asks for the active one.
TEST_F(SceneFixture, SeparateStreamSceneAndTheSceneTheCamerasDraw) {
    struct Case {
        i32 appType;
        bool control;
        bool chosenExists;
        bool separate;
    };
    // The first row meets all three conditions, and each of the others breaks exactly one, so
    // every condition is shown to be necessary.
    const Case cases[] = {
        {2, true, true, true}, {2, false, true, false}, {2, true, false, false}, {1, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "app " << c.appType << " control " << c.control << " chosen "
                                        << c.chosenExists);
        // The application type is set in the host's constructor, so each case needs its own host;
        // the one in the fixture is not used here.
        SceneTest::TestHost h(c.appType);
        h.manager.init(&h);
        SceneManager& m = h.manager;
        const i32 first = m.getActiveSceneId();
        const i32 second = m.addScene(); // active
        // No scene has the id 99, which stands for a chosen scene that does not exist.
        m.setStreamSceneControl(c.control, c.chosenExists ? first : 99);
        EXPECT_EQ(m.isStreamSceneSeparate(), c.separate);
        Scene* stream = m.getStreamScene();
        // Without a separate stream scene, getStreamScene gives the active scene and not null.
        EXPECT_EQ(stream->getId(), c.separate ? first : second);
        EXPECT_EQ(m.getDrawnScene(), stream);
        m.setDrawActiveScene(true);
        EXPECT_EQ(m.getDrawnScene()->getId(), second);
        m.setDrawActiveScene(false);
        EXPECT_EQ(m.getDrawnScene(), m.getStreamScene());
    }
}

TEST_F(SceneFixture, ReplaceProjectKeepsTheSelectionByUuid) {
    makeProject();
    host.manager.loadScenesFromProject();
    Scene* active = host.manager.getActiveScene();
    Entity* text = active->getRootEntity()->getChildren()[1].get();
    active->setSelectedEntity(text);
    // Replacing the project destroys the old entities, so `text` must not be used after it. Only
    // the uuid carries over.
    const Uuid selected = text->getUuid();
    host.reg.rebuild(host.manager);

    Config::ProjectSettings next = host.project;
    // Removing "cam" shifts the text entity from index 1 to 0. A selection restored by position
    // would land on the wrong entity.
    next.scene_manager.scenes[1].root_entity.children.erase(next.scene_manager.scenes[1].root_entity.children.begin());
    std::vector<std::string> calls;
    host.manager.replaceProject(
        next, [&] { calls.push_back("before"); }, [&] { calls.push_back("cleared"); },
        [&] { calls.push_back("copied"); });
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "cleared", "copied"}));
    EXPECT_EQ(host.reg.getEntity(selected), nullptr); // the old entities unregistered themselves
    // Fetched again because the scenes were rebuilt and the earlier pointer no longer refers to a
    // live scene.
    active = host.manager.getActiveScene();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(tree_names(active->getRootEntity()), "(text(inner),align)");
    ASSERT_NE(active->getSelectedEntity(), nullptr);
    EXPECT_EQ(active->getSelectedEntity()->getUuid(), selected);
    // Replacing the project does not fill the register with the new entities; the caller rebuilds
    // it before looking anything up.
    host.reg.rebuild(host.manager);
    EXPECT_EQ(host.reg.getEntity(selected), active->getSelectedEntity());
    // The first callback is called without a check for emptiness, so an empty std::function
    // throws. Callers have to pass all three.
    EXPECT_THROW(host.manager.replaceProject(next, {}, [] {}, [] {}), std::bad_function_call);
}

// Imports a scene from inside its own update (as a plug-in entity calling
// the scene-file import does), once.
class ImportingEntity : public Entity {
public:
    using Entity::Entity;
    // Negative means not imported yet. A failed import also returns -1, so it would be tried again
    // on the next update.
    i32 imported = -1;
    int updates = 0;

protected:
    void doUpdate(UpdateParameters*, const Mat4*) override {
        ++updates;
        if (imported < 0) {
            imported = import_entity_settings_text(getHost(), "config = { id = \"Added\"; };");
        }
    }
};

// A scene added while the scenes update (the list of scenes grows under the
// loop): every scene still updates, the new one from the next frame on.
TEST_F(SceneFixture, AnEntityAddsASceneWhileTheScenesUpdate) {
    host.manager.init(&host);
    auto* importer = new ImportingEntity(&host, nullptr);
    host.manager.getScenes().front()->getRootEntity()->appendChild(std::unique_ptr<Entity>(importer));
    // The importer sits in the first scene, so three more scenes are still to be updated when the
    // list grows from 4 to 5.
    for (int i = 0; i < 3; ++i) {
        host.manager.addScene(); // the importer's scene is not the active one
    }
    host.manager.update(nullptr, nullptr, 0);
    ASSERT_GE(importer->imported, 0);
    EXPECT_EQ(host.manager.getScenes().size(), 5u);
    EXPECT_EQ(tree_names(host.manager.findSceneById(importer->imported)->getRootEntity()), "Added");
    host.manager.update(nullptr, nullptr, 0);
    // Two frames, two updates: growing the list during the loop must neither skip the importer nor
    // run it twice.
    EXPECT_EQ(importer->updates, 2);
}

TEST_F(SceneFixture, ImportReusesASingleEmptyScene) {
    host.manager.init(&host);
    Config::EntitySettings imported = make_record("Imported");
    imported.children.push_back(make_record("x"));
    // The only scene is still empty, so it takes the imported tree and keeps its id. By the second
    // import it has content, so a new scene is made and activated.
    const i32 first = add_entity_settings_as_scene(&host, imported);
    EXPECT_EQ(first, host.manager.getScenes().front()->getId());
    EXPECT_EQ(host.manager.getScenes().size(), 1u);
    const i32 second = add_entity_settings_as_scene(&host, imported);
    EXPECT_NE(second, first);
    EXPECT_EQ(host.manager.getScenes().size(), 2u);
    EXPECT_EQ(tree_names(host.manager.findSceneById(second)->getRootEntity()), "Imported(x)");
    EXPECT_EQ(host.manager.getActiveSceneId(), second);
}

// Scene text imported ten times in a row into live scenes that keep
// updating: every import is a scene of its own with uuids no other tree
// holds, references inside each tree follow its own entities, and every
// entity of every scene still reads its own record (no pointer into a list
// that grew). Text that does not load changes nothing.
TEST_F(SceneFixture, TenImportsInARowGiveDistinctTreesOnTheirOwnRecords) {
    host.manager.init(&host);
    host.manager.getScenes().front()->getRootEntity()->appendChild(
        std::make_unique<Entity>(&host, nullptr)); // the first scene is not empty: no reuse
    // The mirror's master names the uuid of the text entity, which comes after it in the list.
    // Giving out new uuids therefore has to cope with a reference to an entity further on.
    const char* text = R"(config = {
id = "Site";
uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a01";
children = (
  { id = "Mirror"; uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a02"; type = "scene_mirror";
    master = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a03"; },
  { id = "Text"; uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a03"; type = "text"; text = "hello"; }
);
};
)";
    for (int i = 0; i < 10; ++i) {
        EXPECT_GE(import_entity_settings_text(&host, text), 0);
        // Updating between imports makes the live entities read through their record pointers
        // while the list of records keeps growing.
        host.manager.update(nullptr, nullptr, 0);
        host.manager.addQueuedEntities();
    }
    const auto& records = host.project.scene_manager.scenes;
    ASSERT_EQ(records.size(), 11u);
    ASSERT_EQ(host.manager.getScenes().size(), 11u);
    std::vector<Uuid> seen;
    // Starts at 1 because record 0 belongs to the scene made by init, which was not imported.
    for (size_t i = 1; i < records.size(); ++i) {
        const Config::EntitySettings& root = records[i].root_entity;
        ASSERT_EQ(root.children.size(), 2u);
        EXPECT_TRUE(root.children[0].typeData.scene_mirror.master == root.children[1].uuid) << i;
        // Each uuid is compared with all earlier ones, so the 10 trees of 3 entities must yield 30
        // different values.
        for (const Uuid& uuid : {root.uuid, root.children[0].uuid, root.children[1].uuid}) {
            for (const Uuid& other : seen) {
                EXPECT_FALSE(uuid == other) << i;
            }
            seen.push_back(uuid);
        }
        Entity* live = host.manager.getScenes()[i]->getRootEntity();
        // Compares addresses, not contents: a pointer to an old copy of the record would fail even
        // if the values were equal.
        EXPECT_EQ(live->getSettings(), &root);
        for (size_t c = 0; c < live->getChildren().size(); ++c) {
            EXPECT_EQ(live->getChildren()[c]->getSettings(), &root.children[c]);
        }
    }
    // The text breaks off in the middle of a child. The import reports -1, and both the scenes and
    // the records keep their count of 11.
    EXPECT_EQ(import_entity_settings_text(&host, "config = { children = ( { id = ; "), -1);
    EXPECT_EQ(host.manager.getScenes().size(), 11u);
    EXPECT_EQ(records.size(), 11u);
}

} // namespace
} // namespace Kavo
