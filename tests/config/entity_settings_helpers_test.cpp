// Entity tree walk, scene lookup and the plug-in path migration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/entity_settings_helpers.h"

namespace Kavo {
namespace {

// Sets the id alone; everything else, the uuid included, is left as default construction made it.
// The tests below tell entities apart by this id.
Config::EntitySettings named(const char* id) {
    Config::EntitySettings e;
    e.id = id;
    return e;
}

// Records ids in visiting order until the iterator's current is null. The iterator works on the
// caller's tree through a pointer, so root must outlive the walk.
std::vector<std::string> walk(Config::EntitySettings* root) {
    std::vector<std::string> visited;
    for (EntitySettingsIterator it(root); it.current; it.next()) {
        visited.push_back(it.current->id);
    }
    return visited;
}

TEST(EntitySettingsIterator, SingleEntityIsVisitedOnce) {
    Config::EntitySettings root = named("root");
    EXPECT_EQ(walk(&root), std::vector<std::string>{"root"});
}

TEST(EntitySettingsIterator, VisitsParentsBeforeChildrenInStoredOrder) {
    Config::EntitySettings root = named("root");
    Config::EntitySettings a = named("A");
    // Children are held by value, so A's subtree has to be finished before it is copied into the
    // root. C gets its child afterwards, through the stored copy at index 2.
    a.children = {named("A1"), named("A2")};
    a.children[1].children = {named("A2a")};
    root.children = {a, named("B"), named("C")};
    root.children[2].children = {named("C1")};
    EXPECT_EQ(walk(&root), (std::vector<std::string>{"root", "A", "A1", "A2", "A2a", "B", "C", "C1"}));
}

TEST(EntitySettingsIterator, NextAfterTheEndStaysAtTheEnd) {
    Config::EntitySettings root = named("root");
    EntitySettingsIterator it(&root);
    it.next();
    EXPECT_EQ(it.current, nullptr);
    // The tree has one entity, so the first step already ended the walk. This second step starts
    // from a null current and has to leave it null.
    it.next();
    EXPECT_EQ(it.current, nullptr);
}

TEST(FindSceneSettings, FirstSceneWithTheIdOrNull) {
    Config::ProjectSettings project;
    EXPECT_EQ(Config::find_scene_settings(project, 0), nullptr);
    Config::SceneSettings first;
    first.scene_id = 4;
    Config::SceneSettings second;
    second.scene_id = 7;
    Config::SceneSettings duplicate;
    duplicate.scene_id = 7;
    project.scene_manager.scenes = {first, second, duplicate};
    // Ids 7 and 7 sit at indexes 1 and 2, and the lower index wins. Comparing addresses also shows
    // that the result points into the project's own vector and is no copy.
    EXPECT_EQ(Config::find_scene_settings(project, 7), &project.scene_manager.scenes[1]);
    EXPECT_EQ(Config::find_scene_settings(project, 4), &project.scene_manager.scenes[0]);
    EXPECT_EQ(Config::find_scene_settings(project, -1), nullptr);
}

TEST(MakeProjectFromEntities, OneSceneEachWithIdsInOrderAndRecordedFlag) {
    Config::ProjectSettings base;
    base.stereo_convergence_distance = 3.0f;
    // Both the counter 9 and the two existing scenes must be replaced: three entities give scenes
    // 0, 1 and 2 and a next id of 3.
    base.scene_manager.next_scene_id = 9;
    base.scene_manager.scenes.resize(2);
    std::vector<Config::EntitySettings> entities = {named("a"), named("b"), named("c")};
    entities[1].children = {named("b1")};
    // Has to be read before the entities are moved into the call below; it shows later that
    // building a project keeps the uuids of nested entities.
    const Uuid childUuid = entities[1].children[0].uuid;

    const Config::ProjectSettings project = make_project_from_entities(base, std::move(entities));
    EXPECT_FLOAT_EQ(project.stereo_convergence_distance, 3.0f);
    EXPECT_TRUE(project.is_recorded);
    EXPECT_EQ(project.scene_manager.next_scene_id, 3);
    ASSERT_EQ(project.scene_manager.scenes.size(), 3u);
    for (i32 i = 0; i < 3; ++i) {
        const Config::SceneSettings& scene = project.scene_manager.scenes[static_cast<size_t>(i)];
        EXPECT_EQ(scene.scene_id, i);
        EXPECT_TRUE(scene.options.empty());
        // Compares each scene with the ones before it, so for i = 2 with scenes 0 and 1, which
        // covers every pair once.
        for (i32 j = 0; j < i; ++j) {
            EXPECT_NE(scene.uuid, project.scene_manager.scenes[static_cast<size_t>(j)].uuid);
        }
    }
    EXPECT_EQ(project.scene_manager.scenes[2].root_entity.id, "c");
    ASSERT_EQ(project.scene_manager.scenes[1].root_entity.children.size(), 1u);
    EXPECT_EQ(project.scene_manager.scenes[1].root_entity.children[0].uuid, childUuid);
    EXPECT_EQ(base.scene_manager.scenes.size(), 2u);
}

TEST(MakeProjectFromEntity, SingleSceneZero) {
    Config::ProjectSettings base;
    const Config::ProjectSettings project = make_project_from_entity(base, named("stream"));
    ASSERT_EQ(project.scene_manager.scenes.size(), 1u);
    EXPECT_EQ(project.scene_manager.scenes[0].scene_id, 0);
    EXPECT_EQ(project.scene_manager.scenes[0].root_entity.id, "stream");
    EXPECT_EQ(project.scene_manager.next_scene_id, 1);
    EXPECT_TRUE(project.is_recorded);
}

TEST(MigratePluginDllPath, MovesThePathIntoTheListEvenWhenListed) {
    Config::ProjectSettings project;
    project.plugin_dll_path = "plugins/a.so";
    project.plugin_dll_paths = {"plugins/a.so"};
    // The path is appended without looking for an equal entry, so one listed path becomes two, and
    // the single field is emptied.
    migrate_plugin_dll_path(project);
    EXPECT_EQ(project.plugin_dll_path, "");
    EXPECT_EQ(project.plugin_dll_paths, (std::vector<std::string>{"plugins/a.so", "plugins/a.so"}));

    // With the single field now empty there is nothing to move: a second run adds no empty entry
    // and the size stays 2.
    migrate_plugin_dll_path(project);
    EXPECT_EQ(project.plugin_dll_paths.size(), 2u);
}

} // namespace
} // namespace Kavo
