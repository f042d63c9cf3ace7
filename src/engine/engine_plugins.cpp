// The engine as plug-in host: the host interface of the plug-in manager, the
// plug-in entity kind of the scenes and the program's plug-in folders.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "entity/entity_factory.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "gui_manager/gui_manager.h"
#include "gui/imgui_user.h"
#include <imgui.h>
#include "scene/camera_control.h"
#include "scene/scene_events.h"
#include "window/window.h"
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
    // The settings are read from the record once, here; later changes to the record do not reach
    // `instance_`. The runner gets the address of `instance_`, so this object has to stay in
    // place. The `false` marks a scene instance, where createGlobalInstance() passes true.
    // Settings that creation itself changed are stored at once.
    PluginSceneEntity(SceneHost* host, Config::EntitySettings* settings, PluginManager& manager)
        : Entity(host, settings), instance_(plugin_instance_settings_from_entity(*settings)) {
        runner_ = PluginEntity::create(manager, &instance_, false);
        storeSettings();
    }
    // The runner works on `instance_`, so it has to end before that member does.
    ~PluginSceneEntity() override { runner_.reset(); }

    // The name is kept in a member because the caller gets a bare pointer; the next call may make
    // that pointer invalid.
    const char* getTypeName() override {
        name_ = runner_ ? runner_->kindName() : std::string("Unknown Plugin Entity");
        return name_.c_str();
    }
    // Null after release(), and whenever no instance could be made; callers test for it.
    PluginEntity* runner() { return runner_.get(); }
    // Shuts the instance down now (its plug-in manager is going away).
    void release() { runner_.reset(); }

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override {
        if (!runner_) {
            return;
        }
        PluginFrameRays rays;
        // Both arrays run in step: ray i goes to entries 2*i and 2*i+1. The cursor ray (i = 0)
        // fills mouseOrigin and mouseDirection, the view ray (i = 1) fills cameraPosition and
        // cameraForward.
        const RayRecord* from[2] = {&params->cursorRay, &params->viewRay};
        r32* to[4] = {rays.mouseOrigin, rays.mouseDirection, rays.cameraPosition, rays.cameraForward};
        for (int i = 0; i < 2; ++i) {
            const Vec3 origin = from[i]->origin, direction = from[i]->direction;
            // Copies three floats starting at x, which relies on x, y and z lying next to each
            // other in Vec3.
            std::copy(&origin.x, &origin.x + 3, to[2 * i]);
            std::copy(&direction.x, &direction.x + 3, to[2 * i + 1]);
        }
        runner_->update(world->m, params->dt, &rays, params->drawList);
        // The plug-in may have changed its settings during the update, so they are compared after
        // each one.
        storeSettings();
    }
    void doDraw(DrawParameters* params, const Mat4* /*model*/, const Mat4* projection) override {
        if (!runner_) {
            return;
        }
        // The world matrix is taken from the entity itself; the model matrix passed in is not
        // used.
        const Mat4 world = getWorldMatrix();
        const i32 viewport[4] = {params->viewport.x, params->viewport.y, params->viewport.z, params->viewport.w};
        const i32 target[2] = {params->targetSize.x, params->targetSize.y};
        runner_->draw(world.m, projection->m, viewport, target);
    }
    void doDrawGuiProperties(GuiParameters* /*gui*/) override {
        // Edits made in the plug-in's GUI land in `instance_`, so they are stored right after
        // drawing it and don't wait for the next update.
        if (runner_) {
            runner_->drawGui();
            storeSettings();
        }
    }

private:
    // The record follows what the plug-in wrote into its settings.
    void storeSettings() {
        // The record is written only when `instance_` differs from what was stored last. A plug-in
        // that changes nothing therefore never overwrites what others wrote into the record.
        Config::EntitySettings* record = getSettings();
        if (record == nullptr || instance_ == stored_) {
            return;
        }
        plugin_instance_settings_to_entity(instance_, record);
        // Remembering the stored state is what makes the next call return early; without it the
        // record would be written every frame.
        stored_ = instance_;
    }

    PluginInstanceSettings instance_;
    // The settings as last written to the record, kept only for the comparison in storeSettings().
    PluginInstanceSettings stored_;
    std::unique_ptr<PluginEntity> runner_;
    std::string name_;
};

// Visits a parent before its children and goes down through entities of other kinds too, since a
// plug-in may sit below them. `visit` must not add or remove children, as the loop is running over
// them.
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

// Goes through all scenes of the manager, not just the active one, so instances in scenes out of
// view are reached as well.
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
// A program started with --player is the operator's player: its plug-ins
// take the player application's part (marvik's operator station, tpx's
// operator side) and the streamer's own links are not theirs to touch.
i32 EnginePluginHost::applicationType() {
    // With the player switch set, plug-ins are told vr_viewer whatever the project's type is;
    // impl->applicationType itself does not change.
    return impl->switches.player ? static_cast<i32>(ApplicationType::vr_viewer) : static_cast<i32>(impl->applicationType);
}
bool EnginePluginHost::hasActiveScene() {
    // Also false while there is no scene manager yet.
    return impl->sceneManager && impl->sceneManager->getActiveScene() != nullptr;
}
i32 EnginePluginHost::frameNumber() { return impl->updateCount; }
std::string EnginePluginHost::projectPath() { return impl->projectPath; }
bool EnginePluginHost::isClosing() { return impl->closing; }
void EnginePluginHost::reportUpdateTime(const std::string& typeName, r64 seconds) {
    // Without statistics the measured time is dropped.
    if (impl->statistics) {
        impl->statistics->addNamedTiming(typeName, seconds);
    }
}

bool EnginePluginHost::askCloseAfterPluginCrash(const std::string& caption, const std::string& text) {
    // Headless there is nobody to ask: the program goes on without the plug-in.
    const QuestionAnswer answer =
        impl->switches.headless ? QuestionAnswer::NotAsked : ask_error_question(caption.c_str(), text.c_str());
    // Only a clear Yes closes the program. No and NotAsked, the headless case, both log the error
    // and return false.
    if (answer == QuestionAnswer::Yes) {
        return true;
    }
    KAVO_LOG_ERROR("%s; the program goes on without it", caption.c_str());
    return false;
}

std::unique_ptr<PluginInstanceBase> EnginePluginHost::createGlobalInstance(PluginManager& manager,
                                                                           PluginInstanceSettings* settings,
                                                                           std::vector<u8> settingsBlock) {
    // The `true` makes this a global instance, one that belongs to no scene. `settings` stays with
    // the caller, while the block is moved into the new instance.
    return PluginEntity::create(manager, settings, true, std::move(settingsBlock));
}

void EnginePluginHost::forEachSceneInstance(const std::function<void(PluginInstanceBase&)>& visit) {
    // Entities without a running instance are left out, so `visit` gets only live ones.
    for_each_scene_plugin(*impl, [&](PluginSceneEntity& entity) {
        if (PluginEntity* runner = entity.runner()) {
            visit(*runner);
        }
    });
}

PlaybackControlsThreadedApi* EnginePluginHost::playbackControls() {
    return impl->playbackControls ? impl->playbackControls->getThreadedApi() : nullptr;
}

RawRecorder* engine_plugin_entity_recorder(Entity* entity) {
    // A null entity, an entity of another kind and a plug-in entity without an instance all give
    // null.
    auto* plugin = dynamic_cast<PluginSceneEntity*>(entity);
    return plugin != nullptr && plugin->runner() != nullptr ? plugin->runner()->rawRecorder() : nullptr;
}

PluginCaptureHost* EngineCaptureHost::getPluginCaptureHost() { return impl->pluginCaptureSources.get(); }

Config::KavoSettings* EnginePluginHost::applicationSettings() { return &impl->settings; }
Config::ProjectSettings* EnginePluginHost::projectSettings() { return &impl->projectSettings; }

// --- EnginePluginView ------------------------------------------------------------

void EnginePluginView::cursorPosition(r32* x, r32* y) {
    // Without a window the position is 0, 0, so the outputs are set in either case. The pixel
    // position and both sizes below follow the same rule.
    const Vec2 p = impl->window ? impl->window->getRawCursorPosition() : Vec2{0.0f, 0.0f};
    *x = p.x;
    *y = p.y;
}
void EnginePluginView::cursorPositionPixels(i32* x, i32* y) {
    const Vec2i p = impl->window ? impl->window->getCursorPosition() : Vec2i{0, 0};
    *x = p.x;
    *y = p.y;
}
void EnginePluginView::windowSize(i32* width, i32* height) {
    // A caller that divides by the size has to allow for 0 by 0, the answer without a window.
    const Vec2i s = impl->window ? impl->window->getWindowSize() : Vec2i{0, 0};
    *width = s.x;
    *height = s.y;
}
void EnginePluginView::renderSize(i32* width, i32* height) {
    // Window size and render size are asked for separately; don't use one in place of the other.
    const Vec2i s = impl->window ? impl->window->getRenderSize() : Vec2i{0, 0};
    *width = s.x;
    *height = s.y;
}
bool EnginePluginView::mousePressedSinceLastSwap(i32 button) {
    return impl->window && impl->window->wasMouseButtonPressed(button);
}
bool EnginePluginView::mouseReleasedSinceLastSwap(i32 button) {
    return impl->window && impl->window->wasMouseButtonReleased(button);
}
// Returns a new list at each call, empty without a window.
std::vector<PluginMonitorRect> EnginePluginView::monitorRects() {
    std::vector<PluginMonitorRect> rects;
    if (impl->window) {
        for (const MonitorRect& m : impl->window->getMonitorRects()) {
            rects.push_back({m.x, m.y, m.width, m.height});
        }
    }
    return rects;
}
// ImGui::GetIO() needs a current context, so that is tested first; without one the GUI wants
// nothing.
bool EnginePluginView::guiWantsMouse() { return ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureMouse; }
bool EnginePluginView::isGuiVisible() { return impl->guiManager && impl->guiManager->isGuiVisible(); }
r32 EnginePluginView::guiScale() { return KavoGetGuiScale(); }
void EnginePluginView::setGuiHidden(bool hidden) {
    // Without a GUI manager the call does nothing and says nothing, whereas setGuiForcedHidden()
    // reports that case.
    if (impl->guiManager) {
        impl->guiManager->setGuiHidden(hidden);
    }
}
bool EnginePluginView::resetViewOfActiveScene() {
    Scene* scene = impl->sceneManager ? impl->sceneManager->getActiveScene() : nullptr;
    if (scene == nullptr) {
        return false;
    }
    // The reset itself is left to whoever handles the event; true means only that there was a
    // scene to raise it in.
    scene->getEvents().raise(SceneEventType::ResetView);
    return true;
}
// The camera calls from here on use `cameraControl` without a test, unlike those on the window, so
// it must exist before a plug-in can reach them.
void EnginePluginView::setFov(r32 degrees) { impl->cameraControl->setFov(degrees); }
void EnginePluginView::setFovRange(r32 a, r32 b) { impl->cameraControl->setFovRange(a, b); }
// Takes a position only, three floats; no rotation is passed along.
void EnginePluginView::setPose(const r32 position[3]) {
    impl->cameraControl->setPose(Vec3{position[0], position[1], position[2]});
}
void EnginePluginView::setHmdValue(r32 value) { impl->cameraControl->setHmdValue(value); }
// The two states are copied as raw bytes below. This check catches a difference in size but not in
// order: swapping two floats in one struct would still compile, so change both together.
static_assert(sizeof(CameraState) == sizeof(PluginCameraState), "the camera state is 13 floats in both");
PluginCameraState EnginePluginView::getViewInfo() {
    const CameraState state = impl->cameraControl->getNavigationState();
    PluginCameraState out;
    // The cast to void* tells the compiler that overwriting the object byte by byte is intended.
    std::memcpy(static_cast<void*>(&out), &state, sizeof(out));
    return out;
}
// The way back of getViewInfo(), with the same byte copy. To change one value, read the state,
// alter it and set it whole.
void EnginePluginView::setViewInfo(const PluginCameraState& state) {
    CameraState in;
    std::memcpy(static_cast<void*>(&in), &state, sizeof(in));
    impl->cameraControl->setNavigationState(in);
}
i32 EnginePluginView::getEyeMode() { return impl->cameraControl->getEyeMode(); }
void EnginePluginView::setEyeMode(i32 mode) { impl->cameraControl->setEyeMode(mode); }
void EnginePluginView::multiplyTransform(const r32 m[16]) {
    Mat4 matrix;
    // The 16 floats are taken over in the order given, without transposing.
    std::copy(m, m + 16, matrix.m);
    impl->cameraControl->multiplyTransform(matrix);
}
bool EnginePluginView::getHmdMatrix(bool cameraPose, r32 out[16]) {
    // `cameraPose` chooses between two matrices: true gives the pose, false the eye matrix. `out`
    // needs room for 16 floats, and the result is true in both cases.
    const Mat4 m = cameraPose ? impl->cameraControl->getHmdPose() : impl->cameraControl->getHmdEyeMatrix();
    std::copy(m.m, m.m + 16, out);
    return true;
}

// --- EnginePluginView: window input ----------------------------------------------------

namespace {

// Translates the plug-ins' modifier condition into the window's code. There is no default branch,
// so compilers that check switches can point out a new enumerator; a value that matches no case
// counts as `any`.
i32 engine_modifier_code(PluginModifier m) {
    switch (m) {
    case PluginModifier::held:
        return modifier_held;
    case PluginModifier::notHeld:
        return modifier_not_held;
    case PluginModifier::any:
        break;
    }
    return modifier_any;
}

} // namespace

void EnginePluginView::setSceneCursor(i32 cursor) {
    if (impl->window) {
        // The number is cast as it comes, so the cursor numbers of plug-ins and the values of
        // MouseCursor have to agree.
        impl->window->setMouseCursor(static_cast<MouseCursor>(cursor), false);
    }
}
// False without a window, so a plug-in can tell that it has no hold on closing.
bool EnginePluginView::interceptWindowClose() { return impl->window && impl->window->requestCloseIntercept(); }
bool EnginePluginView::windowCloseIntercepted() { return impl->window && impl->window->wasCloseIntercepted(); }
// Asks about the key's state now, where keyPressed() asks about a press. All four modifier
// conditions are passed along: with ctrl `held`, shift `notHeld` and the others `any`,
// Ctrl+Alt+key can match but Ctrl+Shift+key can't.
bool EnginePluginView::keyDown(i32 key, const PluginModifiers& m) {
    return impl->window && impl->window->isKeyHeld(key, engine_modifier_code(m.ctrl), engine_modifier_code(m.shift),
                                                   engine_modifier_code(m.alt), engine_modifier_code(m.super));
}
bool EnginePluginView::keyPressed(i32 key, const PluginModifiers& m) {
    return impl->window &&
           impl->window->wasKeyPressed(key, engine_modifier_code(m.ctrl), engine_modifier_code(m.shift),
                                       engine_modifier_code(m.alt), engine_modifier_code(m.super));
}
std::vector<PluginKey> EnginePluginView::pressedKeys() {
    std::vector<PluginKey> keys;
    if (impl->window) {
        for (const KeyRecord& k : impl->window->getKeysPressed()) {
            // Packs the four flags into one number, one constant for each modifier: Ctrl+Shift
            // gives kPluginModCtrl | kPluginModShift, no modifier gives 0.
            const u32 mods = (k.ctrl ? kPluginModCtrl : 0u) | (k.shift ? kPluginModShift : 0u) |
                             (k.alt ? kPluginModAlt : 0u) | (k.super ? kPluginModSuper : 0u);
            keys.push_back({k.key, mods});
        }
    }
    return keys;
}
// windowEvents() copies whole records as bytes, so a field added to one struct needs its twin in
// the other, at the same place.
static_assert(sizeof(WindowEvent) == sizeof(PluginWindowEvent), "window events are 24-byte records");
std::vector<PluginWindowEvent> EnginePluginView::windowEvents() {
    std::vector<PluginWindowEvent> out;
    if (impl->window) {
        // The events are fetched once into a local, so that the size used for the output and the
        // data copied come from the same list.
        const std::vector<WindowEvent> events = impl->window->getEvents();
        out.resize(events.size());
        // data() of an empty vector may be null, and memcpy must not be given null even for zero
        // bytes.
        if (!events.empty()) {
            std::memcpy(static_cast<void*>(out.data()), events.data(), events.size() * sizeof(WindowEvent));
        }
    }
    return out;
}

// --- Engine side ---------------------------------------------------------------------

void engine_register_plugin_entity_kind(Engine::Impl& e) {
    // The maker registered below keeps this pointer for later calls, so the engine has to outlive
    // the registration or replace it, as engine_release_scene_plugins() does.
    Engine::Impl* impl = &e;
    register_entity_kind(Config::EntityType::plugin_entity,
                         [impl](SceneHost* host, Config::EntitySettings* settings) -> std::unique_ptr<Entity> {
                             // Tested each time an entity is made, not at registration, so the
                             // plug-in manager may be created later. Until then the scene gets a
                             // placeholder with the same settings.
                             if (!impl->pluginManager) {
                                 return std::make_unique<PlaceholderEntity>(host, settings,
                                                                            Config::EntityType::plugin_entity);
                             }
                             return std::make_unique<PluginSceneEntity>(host, settings, *impl->pluginManager);
                         });
}

void engine_release_scene_plugins(Engine::Impl& e) {
    // Must run while the plug-in manager still exists. The entities stay in their scenes without
    // an instance, and their update, draw and GUI methods then do nothing.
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
    // The first folder is the program's own; the list always has at least that one, so front() has
    // an element.
    inputs.workingFolder = engine_program_plugin_folders(e).front();
    // Members set with an address refer to the live settings, while names, folders and project
    // path are copies made for this call.
    inputs.additionalPluginPath = &e.settings.additional_plugin_path;
    inputs.projectPath = e.projectPath;
    inputs.projectPaths = &e.projectSettings.plugin_dll_paths;
    inputs.projectFolder = e.projectDirectory();
    inputs.hotReloading = &e.settings.hot_reloading_enabled;
    // Kept apart from the setting above: this value is the engine's own flag, which need not match
    // a setting changed since.
    inputs.hotReloadAtStart = e.hotReloadEnabled;
    draw_plugins_panel(*e.pluginManager, inputs, true);
    draw_global_entity_guis(*e.pluginManager);
}

std::vector<std::string> engine_program_plugin_folders(Engine::Impl& e) {
    std::vector<std::string> folders;
    // An empty directory becomes "./", so back() below always has a character to look at.
    // "/opt/app" becomes "/opt/app/", and a path that already ends in a slash stays as it is.
    std::string own = e.applicationDirectory.empty() ? std::string("./") : e.applicationDirectory;
    if (own.back() != '/') {
        own += '/';
    }
    // Has to stay the first entry, as drawPluginsPanel() takes front() for the working folder.
    folders.push_back(own);
    // The additional folder is added as the user entered it, without a slash at the end; when the
    // setting is empty, the list has one entry.
    if (!e.settings.additional_plugin_path.empty()) {
        folders.push_back(e.settings.additional_plugin_path);
    }
    return folders;
}

} // namespace Kavo
