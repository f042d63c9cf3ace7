// The GUI's view of the engine: window, settings, project file operations,
// the services the settings panels reach and the scenes they list. Render
// thread only.
#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "graphics/gl/gl_api.h"
#include "scene/scene_listing.h"
#include "scene/scene_manager.h"
#include "utils/path.h"

namespace Kavo {

// Answers the GUI's questions and carries out its commands by reading the engine's implementation
// directly or by forwarding to the public Engine methods, which keep the project and file logic in
// one place. Settings go out as references or pointers to the live objects, so what a panel edits
// changes the engine's own state at once. Several services are optional, and their panels fall
// back to a default or draw nothing when the service is absent.
Engine& EngineGuiHost::engine() { return *impl->owner; }
Window* EngineGuiHost::getWindow() { return impl->window.get(); }
Config::KavoSettings& EngineGuiHost::getSettings() { return impl->settings; }
Config::ProjectSettings& EngineGuiHost::getProjectSettings() { return impl->projectSettings; }
SceneManager* EngineGuiHost::getSceneManager() { return impl->sceneManager.get(); }
SceneHost* EngineGuiHost::getSceneHost() { return &impl->sceneHost; }
i32 EngineGuiHost::getApplicationType() { return static_cast<i32>(impl->applicationType); }
std::string EngineGuiHost::getApplicationName() { return impl->applicationName; }
std::string EngineGuiHost::getProjectPath() { return impl->projectPath; }
std::string EngineGuiHost::getProjectDirectory() { return engine().getProjectDirectory(); }
std::string EngineGuiHost::getDocsDirectory() { return engine().getDocsDirectory(); }
std::string EngineGuiHost::getSettingsDirectory() {
    // A settings path without a folder keeps no layout rather than one in the working folder.
    const std::string folder = path_directory(impl->configPath);
    // Only a folder ending in '/' is returned, so a caller can append a file name directly; an
    // empty string means there is no settings folder.
    return !folder.empty() && folder.back() == '/' ? folder : std::string();
}
bool EngineGuiHost::hasUnsavedChanges() { return engine().hasUnsavedProjectChanges(); }
bool EngineGuiHost::saveProject(const std::string& path) { return engine().saveProject(path); }
void EngineGuiHost::requestLoadProject(const std::string& path) { engine().requestOpenProject(path); }
// Closing is requested as a new project, since getProjectSettings has to return a project's
// settings at all times.
void EngineGuiHost::requestCloseProject() { engine().requestNewProject(); }
bool EngineGuiHost::importTemplate(const std::string& path) { return engine().importTemplate(path); }
bool EngineGuiHost::exportTemplate(const std::string& path) { return engine().exportTemplate(path); }
bool EngineGuiHost::isConfiguratorConnected() { return impl->configuratorServer->isConnected(); }
r64 EngineGuiHost::getFramesPerSecond() { return impl->statistics ? impl->statistics->getSmoothedFps() : 0.0; }
void EngineGuiHost::drawStatisticsGui() {
    if (!impl->statistics) {
        // The qualified call runs the base class version; an unqualified one would recurse into
        // this method.
        GuiHost::drawStatisticsGui();
        return;
    }
    impl->statistics->drawGui(&impl->settings.statistics, engine().getStatisticsStreams());
}
bool EngineGuiHost::canUndo() { return impl->changeHistory.canUndo(); }
bool EngineGuiHost::canRedo() { return impl->changeHistory.canRedo(); }
std::string EngineGuiHost::getGlInfo(i32 which) {
    const GLenum names[3] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
    // Valid indices are 0 for the vendor, 1 for the renderer and 2 for the version; the check
    // keeps others from reading outside the array.
    if (which < 0 || which > 2) {
        return "";
    }
    // glGetString returns null on an error, and building a std::string from null is undefined,
    // hence the test below.
    const auto* text = reinterpret_cast<const char*>(glGetString(names[which]));
    return text != nullptr ? text : "";
}
void EngineGuiHost::requestScreenshot(bool copyToClipboard) {
    if (impl->printScreen) {
        impl->printScreen->requestCapture(copyToClipboard);
    }
}

// The settings panels' services: force feedback made or dropped with its
// check box, as a loaded project does; the input sync panel; remote streamers.
void EngineGuiHost::setForceFeedbackEnabled(bool enabled) {
    if (!enabled) {
        // Only the device object goes; the backend stays and is used again when the box is ticked
        // later.
        impl->forceFeedback.reset();
        return;
    }
    if (!impl->forceFeedbackBackend) {
        impl->forceFeedbackBackend = evdev_force_feedback_backend();
    }
    // The new object is built from the current project settings before the assignment destroys the
    // old one, so for a moment both exist. Enabling twice therefore rebuilds it.
    impl->forceFeedback = std::make_unique<ForceFeedback>(
        ForceFeedback::create(*impl->forceFeedbackBackend, impl->projectSettings.force_feedback));
}
void EngineGuiHost::drawForceFeedbackGui() {
    if (impl->forceFeedback && impl->forceFeedbackBackend) {
        impl->forceFeedback->drawGui(*impl->forceFeedbackBackend, &impl->projectSettings.force_feedback);
    }
}
void EngineGuiHost::drawInputSyncGui() {
    if (impl->inputSync) {
        impl->inputSync->drawGui();
    }
}
// The pointer form of dynamic_cast gives null for other entity types, where the reference form
// would throw.
bool EngineGuiHost::isRemoteStreamer(Entity& entity) { return dynamic_cast<RemoteZirodava*>(&entity) != nullptr; }
void EngineGuiHost::drawVideoPackingInfo(Entity& entity) {
    if (auto* streamer = dynamic_cast<RemoteZirodava*>(&entity)) {
        streamer->drawViewportsGui();
    }
}
std::vector<SceneChoice> EngineGuiHost::getSceneChoices() { return list_scene_choices(impl->sceneManager.get()); }
std::vector<Entity*> EngineGuiHost::getActiveSceneRemoteStreamers() {
    // Passes this host along with the scene manager, which may be null.
    return active_scene_remote_streamers(*this, impl->sceneManager.get());
}

} // namespace Kavo
