// The engine as the viewer camera's host: project and window settings, input,
// scene events, and the views' drawing of the scene (entities, the scene's
// immediate draw list, the gizmo, the background). Render thread only.
#include <cstring>

#include "engine/engine_impl.h"
#include "entity/entity.h"
#include "graphics/im_draw/im_draw.h"
#include "gui/gizmo.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"

namespace Kavo {

void EngineCameraHost::pullFromProject() {
    const Config::ProjectSettings& ps = impl->projectSettings;
    CameraState& s = project.default_camera_state.state;
    const Config::CameraState& from = ps.default_camera_state.state;
    s.position = from.position;
    s.yaw = from.yaw;
    s.pitch = from.pitch;
    s.fov = from.fov;
    s.focus_point = from.focus_point;
    s.theta = from.theta;
    s.phi = from.phi;
    s.r = from.r;
    s.orbit_fov = from.orbit_fov;
    s.camera_speed = from.camera_speed;
    project.per_scene_camera_states = ps.per_scene_camera_states;
    project.grid_y = ps.grid_y;
    pullDrawBehaviour();
}

void EngineCameraHost::pullDrawBehaviour() {
    // What the camera draws besides the scene follows the project: the
    // streamer hides the background, and the grid shows only where asked, so
    // neither reaches the encoded output unless the project wants it.
    const Config::ProjectSettings& ps = impl->projectSettings;
    project.grid_behaviour = static_cast<CameraGridBehaviour>(static_cast<i32>(ps.grid_behaviour));
    project.background_behaviour = static_cast<CameraGridBehaviour>(static_cast<i32>(ps.background_behaviour));
}

void EngineCameraHost::pushToProject() {}

CameraProjectSettings& EngineCameraHost::projectSettings() { return project; }
CameraWindowSettings& EngineCameraHost::windowSettings() { return window; }
Vec2i EngineCameraHost::getCursorPosition() { return impl->window->getCursorPosition(); }
Vec2i EngineCameraHost::getWindowSize() { return impl->window->getWindowSize(); }
Vec2i EngineCameraHost::getRenderSize() { return impl->window->getRenderSize(); }
bool EngineCameraHost::isMouseButtonDown(i32 button) { return impl->window->isMouseButtonDown(button); }
bool EngineCameraHost::wasMouseButtonPressed(i32 button) { return impl->window->wasMouseButtonPressed(button); }
bool EngineCameraHost::isKeyHeld(i32 glfwKey) { return impl->window->isKeyHeld(glfwKey); }
bool EngineCameraHost::isShiftDown() { return impl->window->isShiftDown(); }
bool EngineCameraHost::isAltDown() { return impl->window->isAltDown(); }
bool EngineCameraHost::isCtrlDown() { return impl->window->isControlDown(); }
CameraScrollDelta EngineCameraHost::getScrollDelta() {
    const ScrollDelta d = impl->window->getScrollDelta();
    return CameraScrollDelta{d.pan.x, d.pan.y, d.zoom};
}
bool EngineCameraHost::isSceneEventRaised(i32 id) {
    return impl->sceneManager && impl->sceneManager->getActiveSceneEvents().happened(static_cast<SceneEventType>(id));
}

void EngineCameraHost::raiseSceneEvent(i32 id) {
    if (impl->sceneManager) {
        impl->sceneManager->getActiveSceneEvents().raise(static_cast<SceneEventType>(id));
    }
}

SceneKey EngineCameraHost::getActiveSceneId() {
    SceneKey id{};
    const Scene* scene = impl->sceneManager ? impl->sceneManager->getActiveScene() : nullptr;
    if (scene != nullptr) {
        const Uuid uuid = scene->getUuid();
        std::memcpy(id.data(), uuid.bytes, 16);
    }
    return id;
}

ShaderFactory& EngineCameraHost::getShaderFactory() { return *impl->shaderFactory; }
void EngineCameraHost::drawGizmo(const CameraDrawParameters& /*dp*/, const Mat4& viewProjection) {
    Scene* scene = impl->sceneManager != nullptr ? impl->sceneManager->getActiveScene() : nullptr;
    Gizmo* gizmo = scene != nullptr ? scene->getGizmo() : nullptr;
    if (gizmo == nullptr) {
        return;
    }
    // Every view of the frame shows the handles (the output, the window, the
    // six faces of a dome or cylindrical capture): the list is let go before
    // the next scene update instead (engine_run.cpp).
    if (impl->imDrawRenderer != nullptr && gizmo->getImDraw() != nullptr) {
        ImDraw::render(impl->imDrawRenderer.get(), gizmo->getImDraw(), viewProjection, ImDrawViewport{});
    }
}
void EngineCameraHost::drawCubemapBackground(const Mat4& mvp) {
    if (impl->cubemapBackground) {
        impl->cubemapBackground->draw(mvp);
    }
}
MeshFactory& EngineCameraHost::getMeshFactory() { return *impl->meshFactory; }

// The root of the scene the views draw: the drawn scene, else the active one.
static Entity* drawn_root(SceneManager* scenes) {
    if (scenes == nullptr) {
        return nullptr;
    }
    Scene* scene = scenes->getDrawnScene();
    if (scene == nullptr || !scene->isValid()) {
        scene = scenes->getActiveScene();
    }
    return scene != nullptr && scene->isValid() ? scene->getRootEntity() : nullptr;
}

static DrawParameters entity_draw_parameters(const CameraDrawParameters& dp) {
    return DrawParameters(dp.renderSize, dp.viewport, 1, dp.eye, const_cast<Camera*>(dp.camera), 0);
}

bool EngineCameraHost::entityTreeCoversView(const CameraDrawParameters& dp) {
    Entity* root = drawn_root(impl->sceneManager.get());
    return root != nullptr && root->coversView(entity_draw_parameters(dp));
}

void EngineCameraHost::drawEntityTree(const CameraDrawParameters& dp, const Mat4& viewProjection) {
    Entity* root = drawn_root(impl->sceneManager.get());
    if (root == nullptr) {
        return;
    }
    DrawParameters params = entity_draw_parameters(dp);
    root->draw(&params, Mat4::identity(), viewProjection);
}

void EngineCameraHost::drawSceneImDraw(const CameraDrawParameters& dp, const Mat4& viewProjection) {
    if (!impl->sceneManager || impl->imDrawRenderer == nullptr) {
        return;
    }
    Scene* scene = impl->sceneManager->getDrawnScene();
    if (scene == nullptr || !scene->isValid()) {
        scene = impl->sceneManager->getActiveScene();
    }
    ImDraw* list = scene != nullptr && scene->isValid() ? scene->getImDraw() : nullptr;
    if (list != nullptr && !list->batches.empty()) {
        ImDrawViewport viewport;
        viewport.absent = 0;
        viewport.rect = dp.viewport;
        ImDraw::render(impl->imDrawRenderer.get(), list, viewProjection, viewport);
    }
}

} // namespace Kavo
