// The engine as plug-in host: the host interface of the plug-in manager, the
// plug-in entity kind of the scenes and the program's plug-in folders.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "entity/entity_factory.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "scene/scene.h"
#include "services/plugin_manager/plugin_panel.h"
#include "scene/scene_manager.h"
#include "utils/log.h"
#include "utils/window_utils.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// A scene entity of kind `plugin_entity`: one plug-in instance whose
// settings live in the entity's record (options written back when the
// plug-in changes them).
class PluginSceneEntity final : public Entity {
public:
    PluginSceneEntity(SceneHost* host, Config::EntitySettings* settings, PluginManager& manager)
        : Entity(host, settings), instance_(plugin_instance_settings_from_entity(*settings)) {
        runner_ = PluginEntity::create(manager, &instance_, false);
        storeSettings();
    }
    ~PluginSceneEntity() override { runner_.reset(); }

    const char* getTypeName() override {
        name_ = runner_ ? runner_->kindName() : std::string("Unknown Plugin Entity");
        return name_.c_str();
    }
    PluginEntity* runner() { return runner_.get(); }
    // Shuts the instance down now (its plug-in manager is going away).
    void release() { runner_.reset(); }

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override {
        if (!runner_) {
            return;
        }
        runner_->update(world->m, params->dt);
        storeSettings();
    }
    void doDraw(DrawParameters* params, const Mat4* /*model*/, const Mat4* projection) override {
        if (!runner_) {
            return;
        }
        const Mat4 world = getWorldMatrix();
        const i32 viewport[4] = {params->viewport.x, params->viewport.y, params->viewport.z, params->viewport.w};
        const i32 target[2] = {params->targetSize.x, params->targetSize.y};
        runner_->draw(world.m, projection->m, viewport, target);
    }
    void doDrawGuiProperties(GuiParameters* /*gui*/) override {
        if (runner_) {
            runner_->drawGui();
            storeSettings();
        }
    }

private:
    // The record follows what the plug-in wrote into its settings.
    void storeSettings() {
        Config::EntitySettings* record = getSettings();
        if (record == nullptr || instance_ == stored_) {
            return;
        }
        plugin_instance_settings_to_entity(instance_, record);
        stored_ = instance_;
    }

    PluginInstanceSettings instance_;
    PluginInstanceSettings stored_;
    std::unique_ptr<PluginEntity> runner_;
    std::string name_;
};

void visit_tree(Entity* entity, const std::function<void(PluginSceneEntity&)>& visit) {
    if (entity == nullptr) {
        return;
    }
    if (auto* plugin = dynamic_cast<PluginSceneEntity*>(entity)) {
        visit(*plugin);
    }
    for (const auto& child : entity->getChildren()) {
        visit_tree(child.get(), visit);
    }
}

void for_each_scene_plugin(Engine::Impl& e, const std::function<void(PluginSceneEntity&)>& visit) {
    if (!e.sceneManager) {
        return;
    }
    for (const auto& scene : e.sceneManager->getScenes()) {
        if (scene) {
            visit_tree(scene->getRootEntity(), visit);
        }
    }
}

} // namespace

// --- EnginePluginHost ------------------------------------------------------------

std::string EnginePluginHost::applicationName() { return impl->applicationName; }
i32 EnginePluginHost::applicationType() { return static_cast<i32>(impl->applicationType); }
bool EnginePluginHost::hasActiveScene() {
    return impl->sceneManager && impl->sceneManager->getActiveScene() != nullptr;
}
i32 EnginePluginHost::frameNumber() { return impl->updateCount; }
std::string EnginePluginHost::projectPath() { return impl->projectPath; }
bool EnginePluginHost::isClosing() { return impl->closing; }

bool EnginePluginHost::askCloseAfterPluginCrash(const std::string& caption, const std::string& text) {
    // Headless there is nobody to ask: the program goes on without the plug-in.
    const QuestionAnswer answer =
        impl->switches.headless ? QuestionAnswer::NotAsked : ask_error_question(caption.c_str(), text.c_str());
    if (answer == QuestionAnswer::Yes) {
        return true;
    }
    KAVO_LOG_ERROR("%s; the program goes on without it", caption.c_str());
    return false;
}

std::unique_ptr<PluginInstanceBase> EnginePluginHost::createGlobalInstance(PluginManager& manager,
                                                                           PluginInstanceSettings* settings,
                                                                           std::vector<u8> settingsBlock) {
    return PluginEntity::create(manager, settings, true, std::move(settingsBlock));
}

void EnginePluginHost::forEachSceneInstance(const std::function<void(PluginInstanceBase&)>& visit) {
    for_each_scene_plugin(*impl, [&](PluginSceneEntity& entity) {
        if (PluginEntity* runner = entity.runner()) {
            visit(*runner);
        }
    });
}

PlaybackControlsThreadedApi* EnginePluginHost::playbackControls() {
    return impl->playbackControls ? impl->playbackControls->getThreadedApi() : nullptr;
}

// --- Engine side ---------------------------------------------------------------------

void engine_register_plugin_entity_kind(Engine::Impl& e) {
    Engine::Impl* impl = &e;
    register_entity_kind(Config::EntityType::plugin_entity,
                         [impl](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             if (!impl->pluginManager) {
                                 return std::make_unique<PlaceholderEntity>(host, settings,
                                                                            Config::EntityType::plugin_entity);
                             }
                             return std::make_unique<PluginSceneEntity>(host, settings, *impl->pluginManager);
                         });
}

void engine_release_scene_plugins(Engine::Impl& e) {
    for_each_scene_plugin(e, [](PluginSceneEntity& entity) { entity.release(); });
    // Entities made from now on are placeholders: they outlive no manager.
    register_entity_kind(Config::EntityType::plugin_entity, {});
}

void Engine::drawPluginsPanel() {
    Impl& e = *impl;
    if (!e.pluginManager) {
        return;
    }
    PluginPanelInputs inputs;
    inputs.applicationName = e.applicationName;
    inputs.workingFolder = engine_program_plugin_folders(e).front();
    inputs.additionalPluginPath = &e.settings.additional_plugin_path;
    inputs.projectPath = e.projectPath;
    inputs.projectPaths = &e.projectSettings.plugin_dll_paths;
    inputs.projectFolder = e.projectDirectory();
    inputs.hotReloading = &e.settings.hot_reloading_enabled;
    inputs.hotReloadAtStart = e.hotReloadEnabled;
    draw_plugins_panel(*e.pluginManager, inputs, true);
    draw_global_entity_guis(*e.pluginManager);
}

std::vector<std::string> engine_program_plugin_folders(Engine::Impl& e) {
    std::vector<std::string> folders;
    std::string own = e.applicationDirectory.empty() ? std::string("./") : e.applicationDirectory;
    if (own.back() != '/') {
        own += '/';
    }
    folders.push_back(own);
    if (!e.settings.additional_plugin_path.empty()) {
        folders.push_back(e.settings.additional_plugin_path);
    }
    return folders;
}

} // namespace Kavo
