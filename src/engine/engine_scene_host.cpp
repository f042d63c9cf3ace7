// The engine as the scene model's host: project records, register, window,
// entity messages, camera control and draw list. Render thread only.
#include "engine/engine_impl.h"
#include "scene/scene_manager.h"

namespace Kavo {

// Answers the scene code's requests by reaching into the engine's Impl, mostly with bare pointers
// and references, so ownership stays with the engine and a caller sees later changes at once. A
// pointer result can be null when the engine does not hold that part. Entity messages gather
// through addEntityMessage and are read back by collectEntityMessages until Engine::update clears
// the store on its next pass.
SceneManager* EngineSceneHost::getSceneManager() { return impl->sceneManager.get(); }
EntityRegister* EngineSceneHost::getEntityRegister() { return &impl->entityRegister; }
bool EngineSceneHost::saveProject() { return impl->owner->saveProject(std::string()); }
Config::ProjectSettings& EngineSceneHost::getProjectSettings() { return impl->projectSettings; }
Config::ProjectSettings& EngineSceneHost::getSavedProjectSettings() { return impl->savedProjectSettings; }
Config::KavoSettings* EngineSceneHost::getApplicationSettings() { return &impl->settings; }
i32 EngineSceneHost::getApplicationType() { return static_cast<i32>(impl->applicationType); }
Window* EngineSceneHost::getWindow() { return impl->window.get(); }
// Without a window the size is 0 by 0, so a caller that divides by the height must test it first.
Vec2i EngineSceneHost::getViewSize() { return impl->window ? impl->window->getWindowSize() : Vec2i{0, 0}; }
bool EngineSceneHost::isMouseLookInhibited() { return impl->settings.window.inhibit_mouse_look; }
void EngineSceneHost::collectEntityMessages(const Uuid& entity, bool errors, bool recursive,
                                            std::vector<std::string>* out) {
    if (!impl->entityMessages.isValid()) {
        return;
    }
    std::vector<const char*> texts;
    if (errors) {
        impl->entityMessages.collectErrors(entity, texts, recursive);
    } else {
        impl->entityMessages.collectWarnings(entity, texts, recursive);
    }
    // Appends and never clears, so asking for errors and then warnings with the same vector yields
    // both. The strings are copied here, which frees the result from the store's own pointers.
    out->insert(out->end(), texts.begin(), texts.end());
}
void EngineSceneHost::addEntityMessage(const Uuid& entity, bool error, const std::string& text) {
    if (!impl->entityMessages.isValid()) {
        return;
    }
    if (error) {
        impl->entityMessages.addError(entity, text);
    } else {
        impl->entityMessages.addWarning(entity, text);
    }
}
CameraControl* EngineSceneHost::getCameraControl() { return impl->cameraControl.get(); }
bool EngineSceneHost::isGuiVisible() { return impl->guiManager != nullptr && impl->guiManager->isGuiVisible(); }
ImDrawRenderer* EngineSceneHost::getImDrawRenderer() { return impl->imDrawRenderer.get(); }
Vec2i EngineSceneHost::getOutputSize() {
    return impl->frameState != nullptr ? impl->frameState->getOutputSize() : Vec2i{0, 0};
}

} // namespace Kavo
