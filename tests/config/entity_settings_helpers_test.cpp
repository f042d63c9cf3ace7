// Entity tree walk, scene lookup and the plug-in path migration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/entity_settings_helpers.h"

namespace Kavo {
namespace {

Config::EntitySettings named(const char* id) {
    Config::EntitySettings e;
    e.id = id;
    return e;
}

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
    EXPECT_EQ(Config::find_scene_settings(project, 7), &project.scene_manager.scenes[1]);
    EXPECT_EQ(Config::find_scene_settings(project, 4), &project.scene_manager.scenes[0]);
    EXPECT_EQ(Config::find_scene_settings(project, -1), nullptr);
}

TEST(MigratePluginDllPath, MovesThePathIntoTheListEvenWhenListed) {
    Config::ProjectSettings project;
    project.plugin_dll_path = "plugins/a.so";
    project.plugin_dll_paths = {"plugins/a.so"};
    migrate_plugin_dll_path(project);
    EXPECT_EQ(project.plugin_dll_path, "");
    EXPECT_EQ(project.plugin_dll_paths, (std::vector<std::string>{"plugins/a.so", "plugins/a.so"}));

    migrate_plugin_dll_path(project);
    EXPECT_EQ(project.plugin_dll_paths.size(), 2u);
}

} // namespace
} // namespace Kavo
