// The engine as plug-ins drive it: projects, scenes, entities, the streamer's
// run state, recording, playback, audio switches and input requests
// (Kavo::PluginApplication over the engine's services).
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "entity/entity_clipboard.h"
#include "entity/flexbox.h"
#include "entity/gltf_model.h"
#include "entity/output_alignment.h"
#include "entity/panorama_video/panorama_video.h"
#include "entity/panorama_video/stitched_video_ray.h"
#include "entity/remote_zirodava.h"
#include "entity/video_cube/geometry_provider.h"
#include "entity/video_cube/video_cube.h"
#include "entity/virtual_camera.h"
#include "utils/checked_cast.h"
#include "math/gizmo_math.h"
#include "math/rotation.h"
#include "services/device_discover/device_discover.h"
#include "services/fault_handler/fault_handler.h"
#include "services/ids_device_list/ids_device_list.h"
#include "modules/video_capture/video_capture.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "sync/image_transfer_api.h"
#include "window/window.h"
#include "scene/camera_control.h"
#include "scene/scene.h"
#include "scene/scene_events.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"
#include "services/playback_controls/playback_controls.h"
#include "services/recording_manager/recording_manager.h"
#include "utils/uuid.h"

namespace Kavo {

// Turns a plug-in's selector into an entity for nearly all calls below that take one. Text that
// parses as a uuid is looked up in the register, and `from` plays no part; if that uuid is unknown
// the result is null, with no second try as a name. Other text is a path, resolved relative to an
// entity. Callers must expect null, also for a uuid while there is no scene manager.
Entity* plugin_app_entity(Engine::Impl& e, const std::string& selector, const Uuid& from) {
    if (!e.sceneManager) {
        return nullptr;
    }
    Uuid uuid;
    if (parse_uuid(selector.c_str(), &uuid)) {
        return e.owner->getEntityRegister().getEntity(uuid);
    }
    // Names are looked up from the calling entity's tree, else the active scene's.
    Entity* relative = from.isNil() ? nullptr : e.owner->getEntityRegister().getEntity(from);
    // A nil `from` and one whose entity is no longer registered both end here, so a stale caller
    // uuid falls back to the active scene's root instead of failing.
    if (relative == nullptr) {
        Scene* active = e.sceneManager->getActiveScene();
        relative = active != nullptr ? active->getRootEntity() : nullptr;
    }
    return relative != nullptr ? find_entity_by_path(selector.c_str(), relative) : nullptr;
}

std::string EnginePluginApplication::projectDirectory() {
    const std::string folder = impl->owner->getProjectDirectory();
    // An empty folder stays empty, since adding a slash would turn it into the file system root.
    // "a/b" becomes "a/b/", and "a/b/" is returned as it is, so callers can append a file name
    // directly.
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}
void EnginePluginApplication::requestLoadProject(const std::string& path) { impl->owner->requestOpenProject(path); }
void EnginePluginApplication::requestCloseProject() { impl->owner->requestNewProject(); }
bool EnginePluginApplication::saveProject() { return impl->owner->saveProject(std::string()); }
bool EnginePluginApplication::projectHasUnsavedChanges() { return impl->owner->hasUnsavedProjectChanges(); }
bool EnginePluginApplication::importTemplate(const std::string& path) { return impl->owner->importTemplate(path); }

// A project file brings each of its scenes, a scene file its one entity
// tree; ids[0] keeps the smallest and ids[1] the largest scene id added.
bool EnginePluginApplication::importSceneFile(const std::string& path, i32* ids) {
    if (!impl->sceneManager) {
        return false;
    }
    // The file is tried as a project first. One that does not load as a project, or loads with no
    // scenes in it, is then tried as a single entity tree.
    Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(path.c_str());
    if (project.has_value() && !project->scene_manager.scenes.empty()) {
        for (Config::SceneSettings& scene : project->scene_manager.scenes) {
            const i32 id = import_entity_settings(&impl->sceneHost, std::move(scene.root_entity));
            // The range is folded into what the caller passed in, so ids[0] must start high and
            // ids[1] low. Starting from 1000 and -1, scenes added as 4, 5 and 6 leave 4 and 6. The
            // single-tree branch below overwrites both values instead.
            ids[0] = std::min(ids[0], id);
            ids[1] = std::max(ids[1], id);
        }
        return true;
    }
    const i32 id = import_entity_settings_file(&impl->sceneHost, path);
    // A negative id means the tree was not added; ids keeps the caller's values then.
    if (id < 0) {
        return false;
    }
    ids[0] = id;
    ids[1] = id;
    return true;
}

std::vector<i32> EnginePluginApplication::sceneIds() {
    std::vector<i32> ids;
    if (impl->sceneManager) {
        for (const std::unique_ptr<Scene>& scene : impl->sceneManager->getScenes()) {
            ids.push_back(scene->getId());
        }
    }
    return ids;
}
i32 EnginePluginApplication::activeSceneId() {
    return impl->sceneManager ? impl->sceneManager->getActiveSceneId() : -1;
}
bool EnginePluginApplication::requestActiveScene(i32 id) {
    // The id is checked here so that the plug-in gets false for an unknown scene; the request
    // itself reports nothing back.
    if (!impl->sceneManager || impl->sceneManager->findSceneById(id) == nullptr) {
        return false;
    }
    impl->sceneManager->requestActiveScene(id);
    return true;
}
std::string EnginePluginApplication::sceneName(i32 id) {
    // An unknown id gives an empty string, the same answer as when there is no scene manager.
    if (!impl->sceneManager || impl->sceneManager->findSceneById(id) == nullptr) {
        return std::string();
    }
    return impl->sceneManager->getSceneName(id, false);
}
void EnginePluginApplication::requestRemoveScene(i32 id) {
    if (impl->sceneManager) {
        impl->sceneManager->queueSceneRemoval(id);
    }
}
// Writes the id only when the entity belongs to a scene; on false the caller's value is unchanged.
bool EnginePluginApplication::sceneOfEntity(const Uuid& entity, i32* id) {
    Scene* scene = impl->owner->getEntityRegister().findSceneOfEntity(entity);
    if (scene == nullptr) {
        return false;
    }
    *id = scene->getId();
    return true;
}

bool EnginePluginApplication::entityExists(const std::string& selector, const Uuid& from) {
    return plugin_app_entity(*impl, selector, from) != nullptr;
}
const char* EnginePluginApplication::entityKindName(const std::string& selector, const Uuid& from) {
    Entity* entity = plugin_app_entity(*impl, selector, from);
    return entity != nullptr ? entity->getTypeName() : nullptr;
}
std::vector<Uuid> EnginePluginApplication::entityUuids() {
    std::vector<Uuid> uuids;
    for (Entity* entity : impl->owner->getEntityRegister().getEntities()) {
        uuids.push_back(entity->getUuid());
    }
    return uuids;
}
// Gives a pointer into the entity's live settings, not a copy: writes through it change the
// entity's record, and it must not be kept beyond the entity's life.
Config::RawRecorderSettings* EnginePluginApplication::rawRecorderSettings(const std::string& selector,
                                                                          const Uuid& from) {
    Entity* entity = plugin_app_entity(*impl, selector, from);
    Config::EntitySettings* settings = entity != nullptr ? entity->getSettings() : nullptr;
    // typeData holds a part per entity type, so the type has to match before plugin_entity is read
    // from it.
    if (settings == nullptr || settings->type != Config::EntityType::plugin_entity) {
        return nullptr;
    }
    return &settings->typeData.plugin_entity.raw_recorder_settings;
}

void EnginePluginApplication::setZirodavaRunning(bool run) {
    impl->frameState->setZirodavaState(run);
    // The bandwidth reset is tied to stopping; starting leaves the bandwidth state as it is.
    if (!run) {
        impl->frameState->requestBandwidthReset();
    }
}
bool EnginePluginApplication::zirodavaRunState() { return impl->frameState->getZirodavaState(); }
r32 EnginePluginApplication::zirodavaStateValue() { return impl->frameState->getZirodavaTiming(); }
void EnginePluginApplication::setBandwidthPreset(i32 preset) { impl->bandwidthModeStore.set(preset); }
i32 EnginePluginApplication::bandwidthPreset() { return impl->bandwidthModeStore.get(); }

bool EnginePluginApplication::startRecording() {
    if (!impl->recordingManager) {
        return false;
    }
    const bool everyStarted = impl->recordingManager->startRecording();
    // Two conditions must hold: the manager reports success and is recording afterwards. A false
    // result therefore does not prove that nothing is being recorded; isRecording answers that.
    return everyStarted && impl->recordingManager->isRecording();
}
void EnginePluginApplication::stopRecording() {
    if (impl->recordingManager) {
        impl->recordingManager->stopRecording();
    }
}
bool EnginePluginApplication::isRecording(const Uuid& entity) {
    if (!impl->recordingManager) {
        return false;
    }
    bool solo = false;
    // A recording of the whole project counts for every entity, whatever uuid is passed. Otherwise
    // the entity's solo recording decides, and there both the lookup must succeed and the flag it
    // fills must be set. With a nil uuid only the project-wide state is asked.
    return impl->recordingManager->isRecording() ||
           (!entity.isNil() && impl->recordingManager->getSoloRecording(entity, &solo) && solo);
}
std::string EnginePluginApplication::recordingDirectory() {
    return impl->recordingManager ? impl->recordingManager->getRecordingFolder() : std::string();
}

bool EnginePluginApplication::isPlaybackRunning() {
    return impl->playbackControls && impl->playbackControls->isPlaying();
}
void EnginePluginApplication::resumePlayback() {
    if (impl->playbackControls) {
        impl->playbackControls->play();
    }
}
void EnginePluginApplication::pausePlayback() {
    if (impl->playbackControls) {
        impl->playbackControls->pause();
    }
}
void EnginePluginApplication::playbackTimes(r64* start, r64* end, r64* current) {
    // The three outputs are written in either case; without playback controls they get the values
    // of a default-made PlaybackTimes, so callers need no check of their own.
    const PlaybackTimes times = impl->playbackControls ? impl->playbackControls->getTimes() : PlaybackTimes{};
    *start = times.startSeconds;
    *end = times.endSeconds;
    *current = times.positionSeconds;
}
void EnginePluginApplication::seekPlayback(r64 seconds) {
    if (impl->playbackControls) {
        impl->playbackControls->seek(seconds);
    }
}
void EnginePluginApplication::setPlaybackLoop(bool loop) {
    if (impl->playbackControls) {
        impl->playbackControls->setLoop(loop);
    }
}

// Switches one direction of audio: `sending` picks the direction and `enable` the new state. A
// non-empty selector addresses one remote entity, looked up from the active scene because no
// calling entity is passed; an empty one addresses the engine's own streamer through the frame
// state.
bool EnginePluginApplication::requestAudio(const std::string& selector, bool sending, bool enable) {
    if (!selector.empty()) {
        // A remote streamer's own audio link, switched at once with the
        // entity's audio settings (an entity without audio answers true too).
        auto* remote = dynamic_cast<RemoteZirodava*>(plugin_app_entity(*impl, selector, Uuid{}));
        Config::EntitySettings* settings = remote != nullptr ? remote->getSettings() : nullptr;
        // A selector that names nothing, or an entity of another kind, ends here with false, so it
        // is not mistaken for a request to the engine's own streamer.
        if (settings == nullptr) {
            return false;
        }
        if (RemoteZirodavaAudio* audio = remote->getRealtimeAudioLink()) {
            const Config::RealtimeAudioSettings& audioSettings =
                settings->typeData.remote_zirodava.realtime_audio_settings;
            if (sending) {
                audio->setSending(enable, audioSettings);
            } else {
                audio->setReceiving(enable, audioSettings);
            }
        }
        return true;
    }
    if (sending) {
        // The wanted state is stored before the change is requested, so whoever handles the
        // request finds the new value. The receive branch keeps the same order.
        impl->frameState->setAudioSendEnabled(enable);
        impl->frameState->requestAudioSendChange(true);
    } else {
        impl->frameState->setAudioReceiveEnabled(enable);
        impl->frameState->requestAudioReceiveChange(true);
    }
    return true;
}

void EnginePluginApplication::inhibitMouseLook() {
    // The event goes to the scene active at the time of the call; without one the request is
    // dropped silently.
    if (Scene* scene = impl->sceneManager ? impl->sceneManager->getActiveScene() : nullptr) {
        scene->getEvents().raise(SceneEventType::InhibitMouseLook);
    }
}
void EnginePluginApplication::setHmdFlag(bool value) { impl->cameraControl->setHmdFlag(value); }
void EnginePluginApplication::setForceFeedbackAngle(r32 angle) {
    // Both force feedback setters do nothing if the object is missing or empty, so a plug-in may
    // call them without a device being present.
    if (impl->forceFeedback && !impl->forceFeedback->isEmpty()) {
        impl->forceFeedback->setTargetAngle(angle);
    }
}
void EnginePluginApplication::setForceFeedbackForce(r32 force) {
    if (impl->forceFeedback && !impl->forceFeedback->isEmpty()) {
        impl->forceFeedback->setPluginForce(force);
    }
}

bool EnginePluginApplication::outputSize(i32* width, i32* height) {
    const Vec2i size = impl->frameState->getOutputSize();
    *width = size.x;
    *height = size.y;
    return true;
}
bool EnginePluginApplication::requestOutputSize(i32 width, i32 height) {
    impl->frameState->setFixedOutputSize(Vec2i{width, height});
    return true;
}
void EnginePluginApplication::requestScreenshot() { impl->guiHost.requestScreenshot(false); }

namespace {
// Lists the tree depth first, each parent before its children. For a root A with children B and C,
// where B has a child D, the order is A, B, D, C. The uuids are appended, so earlier contents of
// `out` remain.
void collect_entity_uuids(const Entity* entity, std::vector<Uuid>* out) {
    out->push_back(entity->getUuid());
    for (const std::unique_ptr<Entity>& child : entity->getChildren()) {
        collect_entity_uuids(child.get(), out);
    }
}
} // namespace

bool EnginePluginApplication::sceneEntityUuids(i32 id, std::vector<Uuid>* out) {
    Scene* scene = impl->sceneManager ? impl->sceneManager->findSceneById(id) : nullptr;
    if (scene == nullptr) {
        return false;
    }
    // A scene without a root still counts as found: the call returns true and adds nothing.
    if (const Entity* root = scene->getRootEntity()) {
        collect_entity_uuids(root, out);
    }
    return true;
}
// The result points at the entity's live settings and is null when the selector finds nothing.
Config::EntitySettings* EnginePluginApplication::entitySettings(const std::string& selector, const Uuid& from) {
    Entity* entity = plugin_app_entity(*impl, selector, from);
    return entity != nullptr ? entity->getSettings() : nullptr;
}
bool EnginePluginApplication::entityEnabled(const std::string& selector, const Uuid& from, bool* enabled) {
    const Entity* entity = plugin_app_entity(*impl, selector, from);
    if (entity == nullptr) {
        return false;
    }
    *enabled = true;
    // Reports the effective state, not just the entity's own switch: one disabled ancestor up to
    // the root makes the result false. An enabled entity under a disabled parent thus reads as
    // disabled, and setEntityEnabled on that entity alone does not change this.
    for (; entity != nullptr; entity = entity->getParent()) {
        *enabled = *enabled && !entity->isDisabled();
    }
    return true;
}
std::string EnginePluginApplication::defaultRecordingFolder() {
    return impl->recordingManager ? impl->recordingManager->getDefaultRecordingFolder() : std::string();
}
bool EnginePluginApplication::windowFocus() { return impl->window && impl->window->isFocused(); }
void EnginePluginApplication::focusWindow() {
    if (impl->window) {
        impl->window->focusWindow();
    }
}
void EnginePluginApplication::inhibitShortcuts() {
    if (Scene* scene = impl->sceneManager ? impl->sceneManager->getActiveScene() : nullptr) {
        scene->getEvents().raise(SceneEventType::InhibitShortcuts);
    }
}

bool EnginePluginApplication::entityUuid(const std::string& selector, const Uuid& from, Uuid* out) {
    const Entity* entity = plugin_app_entity(*impl, selector, from);
    if (entity == nullptr) {
        return false;
    }
    *out = entity->getUuid();
    return true;
}
bool EnginePluginApplication::parentUuid(const std::string& selector, const Uuid& from, Uuid* out) {
    const Entity* entity = plugin_app_entity(*impl, selector, from);
    // A scene's root has no parent, so it gives false just like an unknown selector, and `out`
    // stays as it was.
    if (entity == nullptr || entity->getParent() == nullptr) {
        return false;
    }
    *out = entity->getParent()->getUuid();
    return true;
}

// --- Entities plug-ins add and remove ----------------------------------------------

bool EnginePluginApplication::addEntity(Config::EntitySettings record, const char* parent, Uuid* uuid) {
    if (!impl->sceneManager) {
        return false;
    }
    SceneManager& scenes = *impl->sceneManager;
    // The active scene is the default target; a scene part in the parent path replaces it below.
    Scene* scene = scenes.findSceneById(scenes.getActiveSceneId());
    std::string scenePart;
    std::string entityPart;
    if (parent != nullptr && split_entity_path(parent, &scenePart, &entityPart)) {
        // "Root" is passed on as an empty entity path, so naming the root explicitly and naming no
        // entity lead to the same place.
        if (entityPart == "Root") {
            entityPart.clear();
        }
        if (!scenePart.empty()) {
            // An unknown scene name gives null here and the call fails below, rather than adding
            // the entity to the active scene by surprise.
            scene = scenes.findSceneByName(scenePart);
        }
    }
    if (scene == nullptr) {
        return false;
    }
    // Captures already running are shared, and every uuid of the project or
    // of a pending addition is replaced (with the references to it).
    EntityRegister& entities = impl->owner->getEntityRegister();
    // This step goes by the uuids the record arrived with, so it has to come before they are
    // replaced.
    clone_streams_by_uuid(&record, entities);
    std::vector<Uuid> pending;
    for (const std::unique_ptr<Scene>& each : scenes.getScenes()) {
        // Pending additions are collected from all scenes, not just the target, because a uuid
        // must be unique across the project and those entities are still waiting to be added.
        const std::vector<Uuid> some = each->getPendingEntityUuids();
        pending.insert(pending.end(), some.begin(), some.end());
    }
    // From here on the record carries its final uuids. The caller's output is filled after this
    // call, since the uuid it passed in with the record no longer names the entity.
    give_pasted_record_new_uuids(&record, impl->projectSettings, pending);
    *uuid = record.uuid;
    scene->addEntityFromSettings(entityPart.c_str(), record);
    return true;
}

// Handles two cases in turn: an entity already in a tree is queued for removal at its parent, and
// a uuid that names no such entity is tried among the additions still pending in a scene. The
// result tells the plug-in which case applied.
PluginApplication::RemoveResult EnginePluginApplication::removeEntity(const std::string& selector, const Uuid& from) {
    if (!impl->sceneManager) {
        return RemoveResult::unknown;
    }
    SceneManager& scenes = *impl->sceneManager;
    if (Entity* entity = plugin_app_entity(*impl, selector, from)) {
        Entity* parent = entity->getParent();
        // Removal goes through the parent's queue, so a root, which has no parent, is refused with
        // its own result.
        if (parent == nullptr) {
            return RemoveResult::root;
        }
        parent->queueChildRemoval(entity);
        // Nothing the scenes hold for the GUI may point at it any more.
        for (const std::unique_ptr<Scene>& scene : scenes.getScenes()) {
            if (scene->getSelectedEntity() == entity) {
                scene->clearSelection();
            }
            GuiParameters& gui = scene->getGuiParameters();
            // The addresses of the three pointers are walked so that each can be cleared in place.
            // Every scene is visited, as the entity may be held by one that is not active.
            for (Entity** held : {&gui.selected, &gui.hovered, &gui.dragged}) {
                if (*held == entity) {
                    *held = nullptr;
                }
            }
        }
        // The rebuild comes last, after the child is queued, so that the register is made from the
        // trees as this removal leaves them.
        impl->owner->getEntityRegister().rebuild(scenes);
        return RemoveResult::removed;
    }
    std::string scenePart;
    std::string entityPart;
    split_entity_path(selector.c_str(), &scenePart, &entityPart);
    Scene* scene = scenePart.empty() ? nullptr : scenes.findSceneByName(scenePart);
    if (scene == nullptr) {
        scene = scenes.getActiveScene();
    }
    Uuid uuid;
    // A pending addition can be found by uuid alone, so a selector that is a name ends here as
    // unknown.
    if (scene == nullptr || !parse_uuid(selector.c_str(), &uuid)) {
        return RemoveResult::unknown;
    }
    const std::vector<Uuid> before = scene->getPendingEntityUuids();
    scene->removePendingEntity(uuid);
    // The change in length tells whether something was removed: 3 pending before and 2 after means
    // pendingRemoved, while 3 and 3 means the uuid was not among them.
    return scene->getPendingEntityUuids().size() != before.size() ? RemoveResult::pendingRemoved
                                                                  : RemoveResult::unknown;
}

bool EnginePluginApplication::setExternalGeometry(const std::string& selector, const Uuid& from,
                                                  const r32* vertices, i32 count) {
    // Each cast narrows the one before: a panorama video, drawn by a cube renderer, that has an
    // external geometry provider. A null at one step carries through to the return below, which
    // then gives false.
    auto* video = dynamic_cast<PanoramaVideo*>(plugin_app_entity(*impl, selector, from));
    auto* cube = video != nullptr ? dynamic_cast<VideoCube*>(video->getVideoRenderer()) : nullptr;
    auto* external =
        cube != nullptr ? dynamic_cast<ExternalGeometry*>(cube->getGeometryProvider(GeometryType::external)) : nullptr;
    // `count` is the number of r32 values, not of vertices, as it becomes the length of the slice.
    // Zero and negative counts are refused before the slice is made.
    return external != nullptr && count > 0 &&
           external->setVertices(Slice<const r32>{vertices, count});
}

// --- Camera rigs, entity transforms, virtual cameras and faults -----------------------

Config::PanoramaVideoSettings* EnginePluginApplication::panoramaVideoSettings(const std::string& selector,
                                                                             const Uuid& from) {
    // Reading asks for the PanoramaVideoApi interface, whereas replacePanoramaVideoSettings needs
    // a PanoramaVideo because it must also rebuild it. The returned pointer is the live settings.
    auto* video = dynamic_cast<PanoramaVideoApi*>(plugin_app_entity(*impl, selector, from));
    return video != nullptr ? video->getPanoramaVideoSettings() : nullptr;
}

bool EnginePluginApplication::replacePanoramaVideoSettings(const std::string& selector, const Uuid& from,
                                                           const Config::PanoramaVideoSettings& settings) {
    auto* video = dynamic_cast<PanoramaVideo*>(plugin_app_entity(*impl, selector, from));
    Config::PanoramaVideoSettings* live = video != nullptr ? video->getPanoramaVideoSettings() : nullptr;
    if (live == nullptr) {
        return false;
    }
    *live = settings;
    // The rebuild follows the assignment so that it works from the new settings. A plug-in that
    // writes through panoramaVideoSettings instead gets no rebuild from that call.
    video->rebuild();
    return true;
}

bool EnginePluginApplication::entityName(const std::string& path, const Uuid& from, std::string* out) {
    const Entity* entity = plugin_app_entity(*impl, path, from);
    if (entity == nullptr) {
        return false;
    }
    *out = entity->getName();
    return true;
}

bool EnginePluginApplication::entityLocalMatrix(const std::string& path, const Uuid& from, r32 out[16]) {
    const Entity* entity = plugin_app_entity(*impl, path, from);
    if (entity == nullptr) {
        return false;
    }
    const Mat4 m = entity->getLocalTransform();
    // The 16 values are copied in the matrix's storage order, the same order setEntityLocalMatrix
    // reads, so a matrix taken here can be handed back there unchanged.
    std::copy(m.m, m.m + 16, out);
    return true;
}

// Splits the matrix into the position, rotation and scale that the entity's settings store. All
// checks come before the first write, so a refused matrix leaves the settings as they were.
bool EnginePluginApplication::setEntityLocalMatrix(const std::string& path, const Uuid& from, const r32 m[16]) {
    Entity* entity = plugin_app_entity(*impl, path, from);
    Config::EntitySettings* s = entity != nullptr ? entity->getSettings() : nullptr;
    if (s == nullptr) {
        return false;
    }
    Mat4 matrix;
    std::copy(m, m + 16, matrix.m);
    // Translation, then rotation, then scale: the entity's own rotation and
    // its pre-rotation order are left at identity and the pre-rotation holds it all.
    const Vec3 position = mat4_translation(matrix);
    const Vec3 scale = mat4_scale_magnitudes(matrix);
    const Quat rotation = mat4_to_quat(mat4_rotation_part(matrix));
    // An axis scaled to zero has no direction left from which a rotation could be read, and NaN in
    // the input would otherwise spread into the stored settings.
    if (vec3_has_nan(position) || vec3_has_nan(scale) || std::isnan(rotation.w) || scale.x == 0.0f ||
        scale.y == 0.0f || scale.z == 0.0f) {
        return false; // no transform of position, rotation and scale makes that matrix
    }
    // The entity's own rotation is cleared because the whole rotation goes into pre_rotation; an
    // old value left here would be applied on top of it.
    s->rotation = Rotation::identity();
    s->position = position;
    s->pre_rotation = Rotation::fromQuat(rotation);
    s->scale = scale;
    // The comparison is exact: a scale of 2, 2, 2 sets the lock and 2, 2, 1 clears it. Values that
    // differ by mere rounding also clear it.
    s->lock_scale = scale.x == scale.y && scale.y == scale.z;
    return true;
}

bool EnginePluginApplication::setEntityEnabled(const std::string& path, const Uuid& from, bool enabled) {
    Entity* entity = plugin_app_entity(*impl, path, from);
    if (entity == nullptr) {
        return false;
    }
    // Changes the entity's own switch alone; its parents keep theirs.
    entity->setDisabled(!enabled);
    return true;
}

PluginVirtualCamera* EnginePluginApplication::virtualCamera(const std::string& selector, const Uuid& from) {
    // One handle is reused for all virtual cameras. Each call points it at the new result, or at
    // null when the lookup fails, so a pointer from an earlier call must not be used after the
    // next one.
    virtualCamera_.camera = dynamic_cast<VirtualCamera*>(plugin_app_entity(*impl, selector, from));
    return virtualCamera_.camera != nullptr ? &virtualCamera_ : nullptr;
}

std::vector<i32> EnginePluginApplication::faultCodes() {
    if (!impl->faultHandler) {
        return {};
    }
    const Slice<const i32> faults = impl->faultHandler->getFaults();
    // The codes are copied into a vector of their own, so the caller does not depend on the
    // handler's storage.
    return std::vector<i32>(faults.begin(), faults.end());
}

Config::OutputAlignmentData* EnginePluginApplication::outputAlignmentData(const std::string& selector,
                                                                         const Uuid& from) {
    auto* video = dynamic_cast<PanoramaVideo*>(plugin_app_entity(*impl, selector, from));
    Config::PanoramaVideoSettings* s = video != nullptr ? video->getPanoramaVideoSettings() : nullptr;
    // Alignment data is given for a flat video that is a direct child of an OutputAlignment. The
    // null test has to stay first: it also covers `video`, which the last test dereferences.
    if (s == nullptr || s->type != Config::PanoramaVideoType::flat_video_config ||
        dynamic_cast<OutputAlignment*>(video->getParent()) == nullptr) {
        return nullptr;
    }
    return &s->typeData.flat_video_config.output_alignment_data;
}

// --- Captures and models listed by the scene parameters ------------------------------

bool EnginePluginApplication::captureLabel(const std::string& selector, const Uuid& from, i32 index, bool* found,
                                           std::string* out) {
    auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, selector, from));
    *found = owner != nullptr;
    // `found` is already set at this point, so the caller can tell a selector without captures
    // (false, found false) from an index that names no capture (false, found true).
    if (owner == nullptr || index < 0) {
        return false;
    }
    const std::vector<VideoCaptureInfo> captures = owner->getVideoCaptures();
    // The cast to size_t relies on the negative check above; -1 would otherwise become a huge
    // number. An entry in range can still hold no capture, hence the second test.
    if (static_cast<size_t>(index) >= captures.size() || captures[static_cast<size_t>(index)].capture == nullptr) {
        return false;
    }
    const VideoCaptureInfo& info = captures[static_cast<size_t>(index)];
    auto* remote = dynamic_cast<RemoteZirodava*>(owner);
    auto* remoteCapture = dynamic_cast<VideoCaptureRemoteZirodava*>(info.capture);
    // Remote captures are named by their remote entity, so the stream settings are not consulted
    // for them.
    if (remote != nullptr && remoteCapture != nullptr) {
        *out = remote->getPackedVideoName(*remoteCapture);
        return true;
    }
    // A name set on the stream wins over the capture's own: a stream named "Left" gives "Left",
    // while one with an empty name, or no settings at all, gives the capture's name.
    const Config::PanoramaVideoStream* stream = owner->getStreamSettings(info.streamId);
    *out = stream != nullptr && !stream->name.empty() ? stream->name : std::string(info.capture->getName());
    return true;
}

// Returns 0 with the history appended to `out`. 3 means the selector has no captures or the
// transfer is not a hardware decoder; 4 means the index names no capture or the capture has no
// transfer. On a nonzero result `out` is untouched.
i32 EnginePluginApplication::hwDecodeHistory(const std::string& selector, const Uuid& from, i32 index,
                                             std::vector<DecodedPicture>* out) {
    auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, selector, from));
    if (owner == nullptr) {
        return 3;
    }
    const std::vector<VideoCaptureInfo> captures = owner->getVideoCaptures();
    if (index < 0 || static_cast<size_t>(index) >= captures.size() ||
        captures[static_cast<size_t>(index)].capture == nullptr) {
        return 4;
    }
    const VideoCaptureInfo& info = captures[static_cast<size_t>(index)];
    const Config::PanoramaVideoStream* stream = owner->getStreamSettings(info.streamId);
    // A stream without settings counts as having no transfer here, so the result is 4 rather than
    // a lookup with a null stream.
    ImageTransferApi* transfer = stream != nullptr ? info.capture->getImageTransfer(stream) : nullptr;
    if (transfer == nullptr) {
        return 4;
    }
    auto* decoder = dynamic_cast<ImageTransferHwDecoder*>(transfer);
    if (decoder == nullptr) {
        return 3;
    }
    for (const DecodeHistoryEntry& entry : decoder->getDecodeHistory()) {
        out->push_back({entry.value16, entry.frameStatus});
    }
    return 0;
}

bool EnginePluginApplication::cloneSourceOwner(const std::string& source, const Uuid& from, Uuid* out) {
    if (source.empty()) {
        return false;
    }
    // A capture uuid first, as the clone capture itself resolves its source.
    Uuid uuid;
    // A uuid that belongs to no capture is not an error yet: it falls through to the entity lookup
    // below, where the same text can name the owning entity directly.
    if (parse_uuid(source.c_str(), &uuid)) {
        if (HasVideoCaptures* owner = impl->owner->getEntityRegister().getVideoCaptureOwner(uuid)) {
            *out = owner->getUuid();
            return true;
        }
    }
    auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, source, from));
    if (owner == nullptr) {
        return false;
    }
    *out = owner->getUuid();
    return true;
}

std::vector<const Config::EntitySettings*> EnginePluginApplication::gltfModels() {
    std::vector<const Config::EntitySettings*> models;
    for (Entity* entity : impl->owner->getEntityRegister().getEntities()) {
        // Entities without settings are left out, so the list has no null entries. The pointers
        // lead into the live settings and last no longer than the entities do.
        if (dynamic_cast<GltfModel*>(entity) != nullptr && entity->getSettings() != nullptr) {
            models.push_back(entity->getSettings());
        }
    }
    return models;
}

bool EnginePluginApplication::remoteStreamSizes(const std::string& selector, const Uuid& from,
                                                std::vector<StreamSize>* out) {
    auto* remote = dynamic_cast<RemoteZirodava*>(plugin_app_entity(*impl, selector, from));
    if (remote == nullptr) {
        return false;
    }
    for (VideoCaptureRemoteZirodava* capture : remote->getRemoteCaptures()) {
        const Texture texture = capture->getTexture();
        // A capture that has no valid texture yet is still listed, with size 0 by 0, so the
        // plug-in sees every stream of the remote entity and can tell which have no picture.
        const Vec2i size = texture.isValid() ? texture.getSize() : Vec2i{0, 0};
        out->push_back({capture->getStreamId(), size.x, size.y});
    }
    return true;
}

bool EnginePluginApplication::flexboxItems(const std::string& selector, const Uuid& from,
                                           std::vector<FlexboxItem>* out) {
    auto* flexbox = dynamic_cast<Flexbox*>(plugin_app_entity(*impl, selector, from));
    if (flexbox == nullptr) {
        return false;
    }
    for (const FlexboxLayoutEntry& entry : flexbox->getLayoutResults()) {
        FlexboxItem item;
        // The order in both arrays is part of what plug-ins read: box is x, y, width, height, and
        // layout is grow, shrink, width, height. The box is the computed result, while layout
        // holds the values from the entry's flex data.
        const i32 box[4] = {entry.x, entry.y, entry.w, entry.h};
        const r32 layout[4] = {entry.data.flex_grow, entry.data.flex_shrink, entry.data.width, entry.data.height};
        std::copy(box, box + 4, item.box);
        std::copy(layout, layout + 4, item.layout);
        item.alignment = static_cast<i32>(entry.data.align_items);
        out->push_back(item);
    }
    return true;
}

// Describes a panorama video and, if `intersect` is set, casts a ray at it. The ray is six
// numbers: origin first, then direction. `kind` and `streams` are filled as soon as the settings
// are found, so they are valid even when the intersection then returns another code.
i32 EnginePluginApplication::rayVideoHits(const std::string& selector, const Uuid& from, const r32 r[6],
                                          bool intersect, i32* kind, i32* streams, std::vector<VideoRayHit>* hits) {
    auto* video = dynamic_cast<PanoramaVideo*>(plugin_app_entity(*impl, selector, from));
    Config::PanoramaVideoSettings* s = video != nullptr ? video->getPanoramaVideoSettings() : nullptr;
    if (s == nullptr) {
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
    *kind = static_cast<i32>(s->type);
    *streams = KAVO_CAST(i32, s->streams.size());
    // A caller that wants just the kind and stream count stops here, and the ray values are not
    // read.
    if (!intersect) {
        return KAVO_SCENE_PARAM_OK;
    }
    const Ray ray{Vec3{r[0], r[1], r[2]}, Vec3{r[3], r[4], r[5]}};
    switch (s->type) {
    case Config::PanoramaVideoType::flat_video_config: {
        if (s->streams.empty()) {
            return KAVO_SCENE_PARAM_FAILED;
        }
        // The screen's shape follows the texture of the first stream.
        const Config::PanoramaVideoStream& first = s->streams.front();
        VideoCaptureBase* capture = video->getVideoCapture(first.id);
        ImageTransferApi* transfer = capture != nullptr ? capture->getImageTransfer(&first) : nullptr;
        const Texture texture =
            transfer != nullptr ? transfer->getTexture(first.typeData.video.image_transfer, false) : Texture();
        // The size is needed to work out the screen's shape, so without a usable texture the
        // result is "no data" rather than a miss.
        if (!texture.isValid() || texture.getWidth() <= 0 || texture.getHeight() <= 0) {
            return KAVO_SCENE_PARAM_NO_DATA;
        }
        Vec2 uv;
        Vec3 point;
        // A miss is not a failure: the code is still OK and `hits` gets no entry, so callers must
        // look at the list as well as the code.
        if (ray_hit_flat_video(ray, video->getWorldMatrix(), texture.getSize(), &uv, &point)) {
            VideoRayHit hit;
            hit.hit = 1;
            hit.u = uv.x;
            hit.v = uv.y;
            // Pixels are the uv scaled by the texture size: u = 0.25 on a texture 1920 wide gives
            // 480.
            hit.pixelU = uv.x * static_cast<r32>(texture.getWidth());
            hit.pixelV = uv.y * static_cast<r32>(texture.getHeight());
            hit.point[0] = point.x, hit.point[1] = point.y, hit.point[2] = point.z;
            hits->push_back(hit);
        }
        return KAVO_SCENE_PARAM_OK;
    }
    case Config::PanoramaVideoType::panorama_video_config: {
        std::vector<StitchedVideoRayResult> results;
        // The number of streams found above is passed along, and false from the intersection is
        // reported as not found, unlike a flat video's miss.
        if (!intersect_ray_with_stitched_video(video, ray, *streams, &results)) {
            return KAVO_SCENE_PARAM_NOT_FOUND;
        }
        for (const StitchedVideoRayResult& result : results) {
            VideoRayHit hit;
            // Results are added whether visible or not, with the visibility in `hit`, so a plug-in
            // has to check that field before it uses the coordinates.
            hit.hit = result.visible;
            hit.u = result.image.x, hit.v = result.image.y;
            hit.pixelU = result.pixel.x, hit.pixelV = result.pixel.y;
            hit.point[0] = result.world.x, hit.point[1] = result.world.y, hit.point[2] = result.world.z;
            hits->push_back(hit);
        }
        return KAVO_SCENE_PARAM_OK;
    }
    default:
        return KAVO_SCENE_PARAM_NOT_FOUND;
    }
}

// These setters use `camera` without a check. They rely on virtualCamera, which hands out the
// handle only when its lookup has found a camera.
void EnginePluginVirtualCamera::setPosition(const r32 p[3]) { camera->setCameraPosition(Vec3{p[0], p[1], p[2]}); }
void EnginePluginVirtualCamera::setRotation(const r32 e[3]) { camera->setCameraRotation(Vec3{e[0], e[1], e[2]}); }
void EnginePluginVirtualCamera::setFov(r32 degrees) { camera->setFieldOfView(degrees); }
void EnginePluginVirtualCamera::setResolution(i32 width, i32 height) { camera->setResolution(Vec2i{width, height}); }
void EnginePluginVirtualCamera::setCircularCrop(r32 value) { camera->setCircularCrop(value); }

ComChannelManager* EnginePluginHost::comChannelManager() { return impl->comChannelManager.get(); }

// Finds a capture by its place in the owner's list, whereas captureOfStream below goes by stream
// id. Names are resolved from the active scene, as no calling entity is passed.
PluginCapture* EnginePluginHost::capture(const std::string& selector, i32 index) {
    auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, selector, Uuid{}));
    if (owner == nullptr || index < 0) {
        return nullptr;
    }
    const std::vector<VideoCaptureInfo> captures = owner->getVideoCaptures();
    if (static_cast<size_t>(index) >= captures.size() || captures[static_cast<size_t>(index)].capture == nullptr) {
        return nullptr;
    }
    // Both lookups fill the same handle, so a successful call re-points what an earlier one
    // returned; a failed call leaves it alone. Capture, owner and stream id must be set together,
    // because the handle's methods combine them.
    capture_.capture = captures[static_cast<size_t>(index)].capture;
    capture_.owner = owner;
    capture_.streamId = captures[static_cast<size_t>(index)].streamId;
    return &capture_;
}

PluginCapture* EnginePluginHost::captureOfStream(const std::string& selector, i32 streamId) {
    auto* owner = dynamic_cast<HasVideoCaptures*>(plugin_app_entity(*impl, selector, Uuid{}));
    VideoCaptureBase* found = owner != nullptr ? owner->getVideoCapture(streamId) : nullptr;
    if (found == nullptr) {
        return nullptr;
    }
    // The handle is written only after the capture was found, so a failed lookup does not disturb
    // one already in use.
    capture_.capture = found;
    capture_.owner = owner;
    capture_.streamId = streamId;
    return &capture_;
}

bool EnginePluginCapture::frameStatistics(r32* fps, r32* deviceReading, u64* lastChangeNs) {
    // The statistics are asked for with the settings of the handle's stream. deviceReading
    // receives the temperature, and the three outputs are written only if there are statistics.
    const Option<CaptureFrameStatistics> stats = capture->getFrameStatistics(owner->getStreamSettings(streamId));
    if (!stats.has_value()) {
        return false;
    }
    *fps = stats->fps;
    *deviceReading = stats->temperature;
    *lastChangeNs = stats->lastValidTimestamp;
    return true;
}

void EnginePluginCapture::setBrightnessTarget(i32 value) { capture->setBrightnessAutoTarget(value); }

// --- Camera metadata and serial numbers -------------------------------------------

bool EnginePluginCapture::lastUploadedMetadata(std::vector<u8>* bytes, u64* value) {
    // The stream settings of the capture's own stream choose its transfer.
    const Config::PanoramaVideoStream* stream = owner->getStreamSettings(capture->getStreamId());
    ImageTransferApi* transfer = stream != nullptr ? capture->getImageTransfer(stream) : nullptr;
    if (transfer == nullptr) {
        return false;
    }
    // A transfer may exist without metadata for its last upload, which gives false and leaves both
    // outputs unchanged.
    const OptionalFrameMetadata metadata = transfer->getLastUploadedMetadata();
    if (!metadata.has_value()) {
        return false;
    }
    *bytes = metadata->userData;
    *value = metadata->timestampNs;
    return true;
}

std::vector<std::string> EnginePluginHost::cameraSerialTexts() {
    std::vector<std::string> serials;
    if (impl->idsDeviceList) {
        // The scan is requested and the list read straight after, with no wait in this function
        // for its outcome; a plug-in looking for a newly connected camera may have to ask again.
        impl->idsDeviceList->requestScan();
        for (const IdsCameraInfo& camera : impl->idsDeviceList->getDevices()) {
            serials.push_back(camera.serial);
        }
    }
    if (impl->deviceDiscover) {
        // Interest in GigE devices is registered before their list is read. Serials are appended
        // after the IDS ones without removing duplicates, so a camera known to both services
        // appears twice.
        impl->deviceDiscover->registerInterest(discovery_kind_gig_e);
        for (const GigEDeviceInfo& camera : impl->deviceDiscover->getDeviceList(false)) {
            serials.push_back(camera.serialNumber);
        }
    }
    return serials;
}

bool EnginePluginCapture::captureState(i32* state) {
    // Having a run state is an optional interface of a capture, so false means that this one has
    // no state to report, not that it is stopped.
    auto* stateful = dynamic_cast<HasCaptureState*>(capture);
    if (stateful == nullptr) {
        return false;
    }
    *state = static_cast<i32>(stateful->getCaptureState());
    return true;
}
bool EnginePluginCapture::setRunning(bool running) {
    auto* stateful = dynamic_cast<HasCaptureState*>(capture);
    // False covers two cases: the capture takes no start and stop commands, or the command was not
    // accepted.
    return stateful != nullptr &&
           stateful->sendCaptureCommand(running ? CaptureCommand::Start : CaptureCommand::Stop);
}
bool EnginePluginCapture::textureSize(i32* width, i32* height) {
    const Vec2i size = owner->getStreamTextureSize(streamId);
    // Both sides must be positive; a size such as 0 by 1080 counts as no texture, and the outputs
    // keep their old values.
    if (size.x <= 0 || size.y <= 0) {
        return false;
    }
    *width = size.x;
    *height = size.y;
    return true;
}

} // namespace Kavo
