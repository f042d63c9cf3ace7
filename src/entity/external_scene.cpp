/*
 * Keeps the children of an entity in a separate scene file. Reading and applying are split:
 * readSceneFile only parks the loaded record, and doUpdate later removes the present children and,
 * once they are gone, adds those from the record. Saving goes the other way, writing the children
 * held in this entity's settings, either from the panel's button or when the project is saved with
 * auto save on. A path that failed to load is remembered and guards the file there against being
 * overwritten.
 */
#include "entity/external_scene.h"

#include <imgui.h>

#include <cerrno>

#include "entity/entity_clipboard.h"
#include "entity/entity_factory.h"
#include "config/reflection.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "modules/video_capture/video_capture.h"
#include "platform/fs.h"
#include "scene/scene.h"
#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

namespace {

constexpr const char* kExternalSceneIcon = "\xee\xa2\x84"; // U+E884
constexpr const char* kSceneFileExtension = ".qscene";

// Appends the extension unless the path already ends with it: "level" becomes "level.qscene",
// "level.qscene" is unchanged, and "level.txt" becomes "level.txt.qscene".
std::string with_scene_extension(const std::string& path) {
    return str_ends_with(path.c_str(), kSceneFileExtension) ? path : path + kSceneFileExtension;
}

} // namespace

struct ExternalScene::Impl {
    SceneHost* host = nullptr;
    GuiOpenFile picker;
    // Filled by readSceneFile and emptied by doUpdate when it is applied; while it holds a record,
    // the children are still to be replaced.
    Option<Config::EntitySettings> pendingScene;
    // The file that exists but did not load: never written over.
    std::string unreadablePath;
};

std::unique_ptr<ExternalScene> ExternalScene::create(SceneHost* host, Config::EntitySettings* settings) {
    auto impl = std::make_unique<Impl>();
    impl->host = host;
    std::unique_ptr<ExternalScene> scene(new ExternalScene(host, settings, std::move(impl)));
    if (settings != nullptr && !settings->typeData.external_scene.scene_path.empty()) {
        const std::string path = with_scene_extension(scene->resolvedScenePath());
        // A new scene file only where nothing is: a name taken by a pipe, a
        // device or a link to one is left alone (a save would replace what
        // the link leads to) and refused when read.
        platform::FileStatus status;
        // Only ENOENT leads to a new file. Any other result, success included, goes straight to
        // the read, which also decides the outcome if the save below fails.
        if (platform::file_status(path.c_str(), &status, false) == ENOENT) {
            Config::EntitySettings empty;
            empty.save(path.c_str(), false);
        }
        scene->readSceneFile(path);
    }
    return scene;
}

ExternalScene::ExternalScene(SceneHost* host, Config::EntitySettings* settings, std::unique_ptr<Impl> impl)
    : Entity(host, settings), impl_(std::move(impl)) {}

ExternalScene::~ExternalScene() = default;

const char* ExternalScene::getIcon() { return kExternalSceneIcon; }

bool ExternalScene::hasPendingScene() const { return static_cast<bool>(impl_->pendingScene); }

// Returns the path as stored, joined to the project folder, without adding the extension; that is
// left to the callers. Without settings the result is empty, which saveSceneFile refuses.
std::string ExternalScene::resolvedScenePath() const {
    const Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return std::string();
    }
    CaptureEngine* engine = impl_->host != nullptr ? impl_->host->getCaptureEngine() : nullptr;
    const std::string directory = engine != nullptr ? engine->getProjectPath() : std::string();
    return path_join(settings->typeData.external_scene.scene_path, directory);
}

bool ExternalScene::readSceneFile(const std::string& path) {
    // A failed load also discards a record that was still waiting. The present children stay,
    // since doUpdate replaces them only when a record is pending.
    impl_->pendingScene = Config::EntitySettings::New::load(path.c_str());
    if (!impl_->pendingScene) {
        impl_->unreadablePath = path;
        return false;
    }
    // Only a good read of the same path lifts the block: if A fails and B then loads, A is still
    // protected.
    if (impl_->unreadablePath == path) {
        impl_->unreadablePath.clear();
    }
    return true;
}

bool ExternalScene::saveSceneFile(const std::string& path) {
    const Config::EntitySettings* settings = getSettings();
    if (path.empty() || settings == nullptr) {
        return false;
    }
    // The extension goes on before the comparison, so "level" is recognised as the blocked
    // "level.qscene".
    const std::string file = with_scene_extension(path);
    platform::FileStatus status;
    // Status 0 means something is still at that path. If the unreadable file has since been
    // deleted, there is nothing left to protect and the save goes ahead.
    if (!impl_->unreadablePath.empty() && file == impl_->unreadablePath &&
        platform::file_status(file.c_str(), &status, false) == 0) {
        KAVO_LOG_ERROR("Not saving the external scene over %s: the file did not load", file.c_str());
        return false;
    }
    // Starts from default settings and copies just the uuid and the children, so this entity's own
    // options, such as its scene path and auto save flag, stay in the project and out of the scene
    // file.
    Config::EntitySettings root;
    root.uuid = settings->uuid;
    root.children = settings->children;
    return root.save(file.c_str(), false);
}

void ExternalScene::doUpdate(UpdateParameters* params, const Mat4* /*world*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    if (impl_->pendingScene) {
        // The record stays pending through this branch, so the test repeats on later updates until
        // the child list is empty; only then does the other branch run.
        if (!getChildren().empty()) {
            // The file is the authority: the children go first, the file's
            // entities come in a later frame.
            for (const auto& child : getChildren()) {
                queueChildRemoval(child.get());
            }
        } else {
            Config::EntitySettings record = std::move(*impl_->pendingScene);
            // Moving the contents out does not by itself empty the option; without the reset the
            // next update would remove the new children and start again.
            impl_->pendingScene.reset();
            SceneHost* host = impl_->host;
            EntityRegister* entities = host != nullptr ? host->getEntityRegister() : nullptr;
            // Done while the record still carries the uuids from the file, before the step below
            // can replace them.
            if (entities != nullptr) {
                clone_streams_by_uuid(&record, *entities);
            }
            SceneManager* manager = host != nullptr ? host->getSceneManager() : nullptr;
            // The scene that holds this entity comes first, so the children land beside their
            // parent even when another scene is active; the active scene is the fallback.
            Scene* scene = manager != nullptr ? manager->findSceneContaining(this) : nullptr;
            if (scene == nullptr && manager != nullptr) {
                scene = manager->getActiveScene();
            }
            if (host != nullptr) {
                // Entities queued this frame (another copy of the same file)
                // count as taken too.
                const std::vector<Uuid> queued =
                    manager != nullptr ? collect_pending_entity_uuids(*manager) : std::vector<Uuid>{};
                give_pasted_record_new_uuids(&record, host->getProjectSettings(), queued);
            }
            if (scene != nullptr) {
                const std::string parent = uuid_to_string(settings->uuid);
                // Only the children of the file's root are added, attached to this entity by its
                // uuid; the root itself is not created as an entity.
                for (const Config::EntitySettings& child : record.children) {
                    scene->addEntityFromSettings(parent.c_str(), child);
                }
            }
        }
    }
    // Saves only in an update whose events report a project save; params and events may both be
    // null, which counts as no save.
    if (settings->typeData.external_scene.auto_save && params != nullptr && params->events != nullptr &&
        params->events->happened(SceneEventType::ProjectSaved)) {
        saveSceneFile(resolvedScenePath());
    }
}

void ExternalScene::doDrawGuiProperties(GuiParameters* /*gui*/) {
    Config::EntitySettings* settings = getSettings();
    if (settings == nullptr) {
        return;
    }
    Config::ExternalSceneSettings& s = settings->typeData.external_scene;
    KavoLabel("External Scene File");
    if (ImGui::IsItemHovered()) {
        KavoTooltip("Loads a Scene file. To create a new scene, provide it with a path.");
    }
    ImGui::SameLine();
    // The input edits the string in place, so a copy is needed to notice a change, whether typed
    // or picked.
    const std::string before = s.scene_path;
    KavoInputFilePath("##external_scene_path", "qscene", impl_->picker, &s.scene_path);
    if (s.scene_path != before) {
        const std::string path = resolvedScenePath();
        // Half-typed names usually match no file and are ignored, leaving the children alone.
        // Unlike create, this does not make a new file; the save button below does that.
        if (is_file(path)) {
            readSceneFile(path);
        }
    }
    if (ImGui::Button("Save Scene")) {
        // Stored back into the settings so that the panel and later loads name the file actually
        // written.
        s.scene_path = with_scene_extension(s.scene_path);
        saveSceneFile(resolvedScenePath());
    }
    KavoCheckbox("Auto Save", &s.auto_save);
    if (ImGui::IsItemHovered()) {
        KavoTooltip("If checked changes will be saved to the external scene file when the main project is saved");
    }
}

void register_external_scene_entity_kind() {
    // The lambda's explicit return type turns the ExternalScene pointer into the Entity pointer
    // that the registration works with.
    register_entity_kind(Config::EntityType::external_scene,
                         [](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             return ExternalScene::create(host, settings);
                         });
}

} // namespace Kavo
