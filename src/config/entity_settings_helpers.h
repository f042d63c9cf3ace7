#pragma once
// Functions over entity trees and project records: a pre-order walk over an
// entity tree, the lookup of a scene by id, projects built around given entity
// trees (the project files of raw recordings) and the plug-in path migration
// of loaded projects.
//
// None of them locks: they run on the thread that owns the records (the render
// thread for the live project, the raw recorder's thread for its own copies).

#include <vector>

#include "config/entity_settings.h"
#include "config/project_settings.h"
#include "config/template_settings.h"
#include "utils/types.h"

namespace Kavo {

// Pre-order walk: an entity before its children, children in stored order.
// It does not own the tree, which must not change while it is walked.
//
//     for (EntitySettingsIterator it(&root); it.current; it.next()) { ... }
struct EntitySettingsIterator {
    Config::EntitySettings* current = nullptr;  // null once the walk is over
    std::vector<Config::EntitySettings*> stack; // still to visit, last in first out

    explicit EntitySettingsIterator(Config::EntitySettings* root) : current(root) {}
    void next();
};

// A copy of `base` whose scenes are replaced by one scene holding `entity` as
// its root entity (scene id 0, a new uuid); marked as recorded. Written beside
// each stream of a raw recording.
Config::ProjectSettings make_project_from_entity(const Config::ProjectSettings& base,
                                                 Config::EntitySettings entity);

// The same with one scene per entity, in order, with scene ids 0, 1, 2, ...
Config::ProjectSettings make_project_from_entities(const Config::ProjectSettings& base,
                                                   std::vector<Config::EntitySettings> entities);

// The template record of an entity's transform and disabled flag, named by
// the entity's name or, when it has none, its uuid text.
Config::TemplateEntitySettings make_template_entity_settings(const Config::EntitySettings& entity);

// Moves a project's single plug-in library path into its list of paths (the
// list may then name it twice); an empty path leaves the project as it is.
void migrate_plugin_dll_path(Config::ProjectSettings& project);

} // namespace Kavo

namespace Kavo::Config {

// The first scene whose scene_id is sceneId, or null.
SceneSettings* find_scene_settings(ProjectSettings& project, i32 sceneId);

} // namespace Kavo::Config
