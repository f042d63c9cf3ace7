#include "config/entity_settings_helpers.h"

#include "utils/checked_cast.h"

namespace Kavo {

Config::TemplateEntitySettings make_template_entity_settings(const Config::EntitySettings& entity) {
    Config::TemplateEntitySettings entry;
    entry.name = !entity.id.empty() ? entity.id : uuid_to_string(entity.uuid);
    entry.position = entity.position;
    entry.rotation = entity.rotation;
    entry.rotation_order = entity.rotation_order;
    entry.pre_rotation = entity.pre_rotation;
    entry.pre_rotation_order = entity.pre_rotation_order;
    entry.scale = entity.scale;
    entry.lock_scale = entity.lock_scale;
    entry.disabled = entity.disabled;
    return entry;
}

void EntitySettingsIterator::next() {
    if (current == nullptr) {
        return;
    }
    std::vector<Config::EntitySettings>& children = current->children;
    const i32 count = checked_cast<i32>(children.size(), __FILE__, __LINE__);
    if (count > 0) {
        for (i32 i = count - 1; i >= 1; --i) {
            stack.push_back(&children[static_cast<size_t>(i)]);
        }
        current = &children[0];
        return;
    }
    if (stack.empty()) {
        current = nullptr;
        return;
    }
    current = stack.back();
    stack.pop_back();
}

Config::ProjectSettings make_project_from_entity(const Config::ProjectSettings& base,
                                                 Config::EntitySettings entity) {
    std::vector<Config::EntitySettings> entities;
    entities.push_back(std::move(entity));
    return make_project_from_entities(base, std::move(entities));
}

Config::ProjectSettings make_project_from_entities(const Config::ProjectSettings& base,
                                                   std::vector<Config::EntitySettings> entities) {
    Config::ProjectSettings project = base;
    Config::SceneManagerSettings& manager = project.scene_manager;
    manager.next_scene_id = 0;
    manager.scenes.clear();
    manager.scenes.reserve(entities.size());
    for (Config::EntitySettings& entity : entities) {
        Config::SceneSettings scene;
        scene.scene_id = manager.next_scene_id++;
        scene.uuid = generate_uuid();
        scene.root_entity = std::move(entity);
        scene.options.clear();
        manager.scenes.push_back(std::move(scene));
    }
    entities.clear();
    project.is_recorded = true;
    return project;
}

void migrate_plugin_dll_path(Config::ProjectSettings& project) {
    if (project.plugin_dll_path.empty()) {
        return;
    }
    project.plugin_dll_paths.push_back(project.plugin_dll_path);
    project.plugin_dll_path.clear();
}

} // namespace Kavo

namespace Kavo::Config {

SceneSettings* find_scene_settings(ProjectSettings& project, i32 sceneId) {
    for (SceneSettings& scene : project.scene_manager.scenes) {
        if (scene.scene_id == sceneId) {
            return &scene;
        }
    }
    return nullptr;
}

} // namespace Kavo::Config
