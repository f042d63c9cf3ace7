// Project file operations: save, load, reset, deferred changes, templates,
// recordings back to live, the recent-projects list.
#include <algorithm>
#include <cstring>

#include "config/entity_settings_helpers.h"
#include "config/template_settings.h"
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"
#include "utils/uuid.h"

namespace Kavo {

// The match is case-sensitive, so "A.QPROJ" does not end with ".qproj". The size test has to come
// first: for a text shorter than the suffix, the unsigned subtraction would wrap to a huge offset.
static bool ends_with(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Appends rather than replaces: "a" becomes "a.qproj", "a.qproj" stays as it is, and "a.txt"
// becomes "a.txt.qproj".
static std::string with_extension(const std::string& path, const char* extension) {
    return ends_with(path, extension) ? path : path + extension;
}

// Two projects count as equal when diff records no change between them, so whatever diff does not
// report is also invisible to hasUnsavedProjectChanges.
static bool has_changes(const Config::ProjectSettings& a, const Config::ProjectSettings& b) {
    std::vector<Config::Change> changes;
    a.diff(b, &changes);
    return !changes.empty();
}

// Keeps the list newest first, with one entry per path and at most ten entries. Paths are compared
// as plain text, so two spellings of the same file give two entries. The path is read again after
// the erase, so it must not refer to a string inside the list itself.
void Engine::Impl::addRecentProject(const std::string& path) {
    if (path.empty()) {
        return;
    }
    auto& list = settings.recently_opened_projects;
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const Config::RecentlyOpenedProject& entry) { return entry.project_path == path; });
    if (same != list.end()) {
        list.erase(same);
    }
    Config::RecentlyOpenedProject entry;
    entry.project_path = path;
    entry.last_open_time = time_stamp_iso();
    list.insert(list.begin(), std::move(entry));
    // With ten entries and a new path the insert makes eleven, and the oldest, at the back, is
    // dropped. A path already listed was erased above, so it only moves to the front. The loop
    // also trims a longer list that came in with the settings.
    while (list.size() > 10) {
        list.pop_back();
    }
}

// An empty path saves to the file the project already has. The path, the saved state and the
// recent list change only after the write succeeded, so a failed save leaves the project marked as
// unsaved. The ProjectSaved event goes out before the write, and therefore also when the write
// then fails.
bool Engine::saveProject(const std::string& path) {
    Impl& e = *impl;
    // Entities that keep files of their own (an external scene with auto
    // save) write them when they see the event.
    if (e.sceneManager) {
        e.sceneManager->getActiveSceneEvents().raise(SceneEventType::ProjectSaved);
    }
    const std::string target = with_extension(path.empty() ? e.projectPath : path, ".qproj");
    if (!e.projectSettings.save(target.c_str(), e.settings.create_full_project_files)) {
        KAVO_LOG_ERROR("Failed to save project file to path %s", target.c_str());
        return false;
    }
    e.projectPath = target;
    // This copy is what hasUnsavedProjectChanges compares against; from here on it reports no
    // changes until a record is edited.
    e.savedProjectSettings = e.projectSettings;
    e.addRecentProject(target);
    return true;
}

// Entities hold pointers into the records of the project their scenes were
// built from: the scenes go before that project is replaced, and the caller
// builds the new project's (rebuildScenes).
static void drop_scenes_of_the_open_project(Engine::Impl& e) {
    if (e.sceneManager) {
        e.sceneManager->clearScenes();
    }
}

// Makes `loaded`, read from `path`, the open project. With `savedAsRead`
// the saved state is the project as read; otherwise the caller records it
// once the scenes are built from it, and the previous one goes now. A
// project's records are copied once at most: each entity's record is about
// 10 KB, and a project may hold max_document_records of them.
static void open_loaded_project(Engine::Impl& e, const std::string& path, Config::ProjectSettings loaded,
                                bool savedAsRead) {
    drop_scenes_of_the_open_project(e);
    if (savedAsRead) {
        // Copied before the move below empties loaded, and before migrate_plugin_dll_path runs, so
        // anything the migration alters shows up as an unsaved change.
        e.savedProjectSettings = loaded;
    } else {
        e.savedProjectSettings = Config::ProjectSettings{};
    }
    e.projectSettings = std::move(loaded);
    // Set before the plug-ins and the recording are loaded, since both are looked up from the
    // folder of projectPath.
    e.projectPath = normalize_path(path.c_str());
    if (e.sceneManager) {
        e.sceneManager->getActiveSceneEvents().raise(SceneEventType::ResetView);
    }
    // The previous project's plug-ins go before loadProjectPlugins brings in the new project's.
    e.pluginManager->unloadProjectPlugins();
    if (e.projectSettings.force_feedback.enabled) {
        // The backend is made once and kept for later projects; only the ForceFeedback built on it
        // is renewed.
        if (!e.forceFeedbackBackend) {
            e.forceFeedbackBackend = evdev_force_feedback_backend();
        }
        e.forceFeedback = std::make_unique<ForceFeedback>(
            ForceFeedback::create(*e.forceFeedbackBackend, e.projectSettings.force_feedback));
    }
    e.playbackControls->reset();
    // Must run before loadProjectPlugins, which reads plugin_dll_paths from these same settings.
    migrate_plugin_dll_path(e.projectSettings);
    e.pluginManager->loadProjectPlugins(path_directory(e.projectPath), e.projectSettings.plugin_dll_paths,
                                        engine_program_plugin_folders(e), e.fileWatcher.get(), e.hotReloadEnabled);
    e.addRecentProject(e.projectPath);
    // Comes last because the plug-ins that play the recording have to be loaded by then.
    if (e.projectSettings.is_recorded) {
        e.pluginManager->playRecordingInGlobalEntities(path_directory(e.projectPath));
    }
}

// Reads the whole file before touching the open project, so a failed load leaves that project as
// it was. On success the project has no scenes yet: the caller has to build them with
// rebuildScenes.
bool Engine::loadProject(const std::string& path) {
    Option<Config::ProjectSettings> loaded = Config::ProjectSettings::New::load(path.c_str());
    if (!loaded) {
        KAVO_LOG_WARN("Failed to load project \"%s\"", path.c_str());
        return false;
    }
    open_loaded_project(*impl, path, std::move(*loaded), true);
    return true;
}

// Leaves an empty, unnamed project that equals its saved state, without scenes. The undo history
// is not renewed here; processProjectChangeRequest does that after it has rebuilt the scenes.
void Engine::resetProject() {
    Impl& e = *impl;
    drop_scenes_of_the_open_project(e);
    e.projectSettings = Config::ProjectSettings{};
    e.savedProjectSettings = Config::ProjectSettings{};
    e.projectPath.clear();
    e.forceFeedback.reset();
    e.pluginManager->unloadProjectPlugins();
    e.playbackControls->reset();
}

bool Engine::hasUnsavedProjectChanges() {
    return has_changes(impl->projectSettings, impl->savedProjectSettings);
}

// Only notes the wish; the work happens in the next processProjectChangeRequest, at a point where
// scenes may be torn down. A second request before then overwrites the path, so the last one wins.
void Engine::requestOpenProject(const std::string& path) {
    impl->openRequested = true;
    impl->requestedPath = path;
}

void Engine::requestNewProject() {
    impl->newRequested = true;
}

void Engine::requestProjectSettings(Config::ProjectSettings settings) {
    impl->replaceRequested = true;
    impl->requestedProjectSettings = std::move(settings);
}

// Carries out the noted requests in a fixed order: a finished background read, then replacing the
// settings, a new project, and opening a file. Requests noted together all run, so with both new
// and open set the opened file is what remains. The callbacks may be empty. The value given to
// afterChange is true for an opened project, false for a new one or an imported scene, and
// zirodavaState for replaced settings.
void Engine::processProjectChangeRequest(std::function<void()> beforeChange, std::function<void(bool)> afterChange,
                                         std::function<void()> afterReset, bool zirodavaState) {
    Impl& e = *impl;
    auto call = [](const std::function<void()>& f) {
        if (f) {
            f();
        }
    };
    auto callAfter = [&](bool value) {
        if (afterChange) {
            afterChange(value);
        }
    };
    // Recording stops while the scenes still exist, because the recording manager walks their
    // entities when it stops. beforeChange therefore runs with the scenes already gone but the
    // channels still up.
    auto stopForChange = [&] {
        e.recordingManager->stopRecording();
        engine_renew_inference(e);
        e.sceneManager->clearScenes();
        call(beforeChange);
        e.comChannelManager->reset();
    };

    // Opens a project read from `path` (a file that did not read changes
    // nothing), then what every open does.
    auto openRead = [&](const std::string& path, Option<Config::ProjectSettings> read) {
        if (!read) {
            KAVO_LOG_WARN("Failed to load project \"%s\"", path.c_str());
        } else {
            stopForChange();
            // Passes false so the records are not copied into the saved state twice; the single
            // copy is made below.
            open_loaded_project(e, path, std::move(*read), false);
            rebuildScenes(afterReset);
            callAfter(true);
            // Taken after the scenes are built and afterChange has run, so what they fill into the
            // records does not count as a user's change.
            e.savedProjectSettings = e.projectSettings;
            // The old history describes edits of the previous project and must not be applied to
            // this one.
            e.changeHistory = UndoHistory::New::create();
        }
        Uuid nil{};
        // A nil startup_scene means the project names none, and the active scene is left alone.
        if (!(e.projectSettings.startup_scene == nil)) {
            setActiveSceneByUuid(e.projectSettings.startup_scene);
        }
        // Applied after the saved state was recorded, so values a template changes count as
        // unsaved changes.
        if (!e.settings.auto_apply_template_path.empty()) {
            importTemplate(e.settings.auto_apply_template_path);
        }
    };

    // A newer change of the project drops a project still being read.
    if (e.projectReadPending && (e.replaceRequested || e.newRequested || e.openRequested)) {
        e.projectReader.abandon();
        e.projectReadPending = false;
        KAVO_LOG_INFO("The project being read is not opened: a newer change of the project came first");
    }
    if (e.projectReadPending) {
        ++e.projectReadFrames;
        // The result stays empty while the file is still being read, and this block is then tried
        // again on the next call. A read that failed arrives here too, with empty settings, and
        // openRead reports it.
        if (std::optional<ProjectReader::Result> read = e.projectReader.take()) {
            e.projectReadPending = false;
            KAVO_LOG_INFO("Read the project \"%s\" in %.1f s beside the frames (%llu frames went on meanwhile)",
                          read->path.c_str(), read->seconds, static_cast<unsigned long long>(e.projectReadFrames));
            openRead(read->path, std::move(read->settings));
        }
    }

    if (e.replaceRequested) {
        e.replaceRequested = false;
        // The scene manager decides when each step runs. This block itself leaves projectPath,
        // savedProjectSettings and changeHistory alone, so the replaced settings are compared with
        // the last saved state.
        e.sceneManager->replaceProject(
            std::move(e.requestedProjectSettings),
            [&] {
                e.recordingManager->stopRecording();
                engine_renew_inference(e);
            },
            [&] {
                call(beforeChange);
                e.comChannelManager->reset();
            },
            [&] { callAfter(zirodavaState); });
        // Puts the moved-from settings back into a defined state and holds no records until the
        // next request.
        e.requestedProjectSettings = Config::ProjectSettings{};
    }

    if (e.newRequested) {
        // Cleared before any callback runs, so a new-project request made inside one is kept for
        // the next call instead of being lost.
        e.newRequested = false;
        stopForChange();
        resetProject();
        call(afterReset);
        rebuildScenes(afterReset);
        callAfter(false);
        e.savedProjectSettings = e.projectSettings;
        e.changeHistory = UndoHistory::New::create();
        // A rebuilt project without scenes yields no id, and no scene is then made active.
        i32 firstId = -1;
        if (e.sceneManager->getSceneIdAtIndex(0, &firstId)) {
            e.sceneManager->setActiveSceneId(firstId);
        }
    }

    if (e.openRequested) {
        e.openRequested = false;
        // A copy, because a callback may call requestOpenProject and overwrite requestedPath while
        // this open is still going on.
        const std::string path = e.requestedPath;
        platform::FileStatus status{};
        // Only files larger than the limit are read in the background; one of exactly
        // kProjectReadInFrameBytes is still read within the frame. If the status cannot be had,
        // the direct load below tries the file and reports the failure.
        if (ends_with(path, ".qproj") && platform::file_status(path.c_str(), &status) == 0 &&
            status.size > kProjectReadInFrameBytes) {
            // Read beside the frames; opened in the frame its reading ends.
            e.projectReader.start(path);
            e.projectReadPending = true;
            e.projectReadFrames = 0;
            KAVO_LOG_INFO("Reading the project \"%s\" (%llu bytes) beside the frames", path.c_str(),
                          static_cast<unsigned long long>(status.size));
            // The startup scene and the automatic template wait for openRead, which applies them
            // once the file has been read.
            return;
        }
        if (ends_with(path, ".qproj")) {
            // Parsed before anything is torn down: a broken file changes nothing.
            openRead(path, Config::ProjectSettings::New::load(path.c_str()));
            return;
        }
        if (ends_with(path, ".qscene") || ends_with(path, ".qtrip")) {
            // Parsed before anything is torn down: a damaged file changes nothing.
            Option<Config::EntitySettings> imported = Config::EntitySettings::New::load(path.c_str());
            if (!imported) {
                KAVO_LOG_ERROR("Failed to open the scene file \"%s\": it could not be read as a scene", path.c_str());
            } else {
                stopForChange();
                resetProject();
                call(afterReset);
                rebuildScenes(afterReset);
                callAfter(false);
                // Gives the project a new name beside the scene file, with a time stamp to keep
                // repeated imports apart. Nothing is written yet; a later saveProject with an
                // empty path writes there and leaves the scene file untouched.
                e.projectPath = path_directory(path) + path_stem(path) + "_converted_" + time_stamp_for_file_name() +
                                ".qproj";
                // A scene of its own: the live entities keep their records.
                import_entity_settings(&e.sceneHost, std::move(*imported));
                // The import adds entities after the scenes were rebuilt, so the register has to
                // be filled again to know them.
                e.entityRegister.rebuild(*e.sceneManager);
                e.savedProjectSettings = e.projectSettings;
                e.changeHistory = UndoHistory::New::create();
            }
        } else {
            KAVO_LOG_WARN("Attempt to load unrecognized file type: %s", path.c_str());
        }
        Uuid nil{};
        if (!(e.projectSettings.startup_scene == nil)) {
            setActiveSceneByUuid(e.projectSettings.startup_scene);
        }
        if (!e.settings.auto_apply_template_path.empty()) {
            importTemplate(e.settings.auto_apply_template_path);
        }
    }
}

// Scene settings named by a template entry: uuid text matches by uuid only,
// other text by the root entity's id.
static Config::SceneSettings* find_template_scene(Config::ProjectSettings& project, const std::string& name) {
    Uuid uuid{};
    const bool byUuid = parse_uuid(name.c_str(), &uuid);
    for (Config::SceneSettings& scene : project.scene_manager.scenes) {
        if (byUuid ? scene.uuid == uuid : (!name.empty() && scene.root_entity.id == name)) {
            return &scene;
        }
    }
    return nullptr;
}

static Config::EntitySettings* find_template_entity(Config::EntitySettings& root, const std::string& name) {
    // Without this test an empty name would match the first entity that has no id.
    if (name.empty()) {
        return nullptr;
    }
    Uuid uuid{};
    const bool byUuid = parse_uuid(name.c_str(), &uuid);
    for (EntitySettingsIterator it(&root); it.current != nullptr; it.next()) {
        if (byUuid ? it.current->uuid == uuid : it.current->id == name) {
            return it.current;
        }
    }
    return nullptr;
}

// Copies the placement, scale and disabled values of a template onto entities of the open project.
// Entries that name an unknown scene or entity are skipped silently, so true means the file was
// read, not that something was changed. If two entries name the same entity, the later one wins.
bool Engine::importTemplate(const std::string& path) {
    Impl& e = *impl;
    const std::string full = path_join(path, path_directory(e.projectPath));
    Option<Config::TemplateProjectSettings> loaded = Config::TemplateProjectSettings::New::load(full.c_str());
    if (!loaded) {
        KAVO_LOG_ERROR("Failed to load template from: %s", path.c_str());
        return false;
    }
    for (const Config::TemplateSceneSettings& templateScene : loaded->scenes) {
        Config::SceneSettings* scene = find_template_scene(e.projectSettings, templateScene.name);
        if (scene == nullptr) {
            continue;
        }
        for (const Config::TemplateEntitySettings& entry : templateScene.entities) {
            Config::EntitySettings* entity = find_template_entity(scene->root_entity, entry.name);
            // Only entities marked as templates in the project accept values, so a template file
            // cannot move others even if it names them.
            if (entity == nullptr || !entity->is_template) {
                continue;
            }
            entity->position = entry.position;
            entity->rotation = entry.rotation;
            entity->rotation_order = entry.rotation_order;
            entity->pre_rotation = entry.pre_rotation;
            entity->pre_rotation_order = entry.pre_rotation_order;
            entity->scale = entry.scale;
            entity->lock_scale = entry.lock_scale;
            entity->disabled = entry.disabled;
        }
    }
    return true;
}

bool Engine::exportTemplate(const std::string& path) {
    Impl& e = *impl;
    const std::string target = with_extension(path, ".qtemplate");
    Config::TemplateProjectSettings out;
    for (Config::SceneSettings& scene : e.projectSettings.scene_manager.scenes) {
        Config::TemplateSceneSettings templateScene;
        // Mirrors find_template_scene: the root's id if it has one, otherwise the uuid as text,
        // which the lookup recognises by parsing it.
        templateScene.name = !scene.root_entity.id.empty() ? scene.root_entity.id : uuid_to_string(scene.uuid);
        for (EntitySettingsIterator it(&scene.root_entity); it.current != nullptr; it.next()) {
            const Config::EntitySettings& entity = *it.current;
            if (!entity.is_template) {
                continue;
            }
            templateScene.entities.push_back(make_template_entity_settings(entity));
        }
        // A scene without template entities would have nothing to import, so it is left out of the
        // file.
        if (!templateScene.entities.empty()) {
            out.scenes.push_back(std::move(templateScene));
        }
    }
    if (!out.save(target.c_str(), true)) {
        KAVO_LOG_ERROR("Failed to save template to path %s", target.c_str());
        return false;
    }
    return true;
}

// Turns a recorded entity tree back to live input by moving each video stream's capture_src into
// capture. Run it once per copy: capture_src is cleared on the way, so a second pass would put
// default captures in place of the live ones.
void restore_live_captures(Config::EntitySettings& entity) {
    if (entity.type == Config::EntityType::panorama_video) {
        for (Config::PanoramaVideoStream& stream : entity.typeData.panorama_video.pv.streams) {
            if (stream.type != Config::PanoramaVideoStreamType::video) {
                continue;
            }
            Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
            // Clone captures keep their settings and are not exchanged with capture_src.
            if (video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::clone) {
                continue;
            }
            video.capture = video.capture_src;
            video.capture_src = Config::PanoramaVideoStreamCaptureVideo{};
        }
    }
    for (Config::EntitySettings& child : entity.children) {
        restore_live_captures(child);
    }
}

// Works on a copy, so the open project, its path and its saved state stay as they are; the live
// version exists only in the file written.
bool Engine::convertRecordingToLive(const std::string& path) {
    KAVO_ASSERT(!path.empty());
    const std::string target = with_extension(path, ".qproj");
    Config::ProjectSettings copy = impl->projectSettings;
    for (Config::SceneSettings& scene : copy.scene_manager.scenes) {
        restore_live_captures(scene.root_entity);
    }
    // Otherwise opening the new file would start playing the recording again, as
    // open_loaded_project does for recorded projects.
    copy.is_recorded = false;
    if (!copy.save(target.c_str(), true)) {
        KAVO_LOG_ERROR("Failed to save the live project to path %s", target.c_str());
        return false;
    }
    return true;
}

} // namespace Kavo
