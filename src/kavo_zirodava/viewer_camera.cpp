#include "kavo_zirodava/viewer_camera.h"

#include <algorithm>

#include "camera/camera_fps.h"

namespace Kavo {

ViewerCamera::ViewerCamera(CameraHost& host) : camera(std::make_unique<CameraFps>(&host)) {}
ViewerCamera::~ViewerCamera() = default;

Camera& ViewerCamera::base() { return *camera; }

void ViewerCamera::update(double dt, Vec2i outputSize, bool mouseFree) {
    CameraUpdateParameters params;
    params.dt = dt;
    params.mouseOverView = mouseFree;
    params.width = std::max(1, outputSize.x);
    params.height = std::max(1, outputSize.y);
    camera->update(params);
}

Ray ViewerCamera::getRayFromCursor(Vec2 offset) {
    return camera->getRayFromCursor(offset);
}

Ray ViewerCamera::getForwardRay() const {
    return camera->getForwardRay();
}

void ViewerCamera::getLeftMouseButtonState(bool* pressed, bool* held) {
    const LeftMouseButtonState state = camera->getLeftMouseButtonState();
    *pressed = state.pressed;
    *held = state.down;
}

Mat4 ViewerCamera::getViewProjection() const {
    return camera->getViewProjection();
}

void ViewerCamera::renderScene(Vec2i renderSize) {
    renderScene(renderSize, Vec4i{0, 0, renderSize.x, renderSize.y}, nullptr);
}

void ViewerCamera::renderScene(Vec2i renderSize, Vec4i viewport, const Mat4* viewProjection) {
    CameraDrawParameters dp;
    dp.renderSize = renderSize;
    dp.viewport = viewport;
    dp.eye = 1;
    dp.camera = camera.get();
    camera->renderScene(dp, viewProjection != nullptr ? *viewProjection : camera->getViewProjection());
}

void ViewerCamera::renderView(Vec4i area, const Mat4& projection) {
    camera->setProjection(projection);
    camera->renderEyes(area);
}

Mat4 ViewerCamera::makeProjection(r32 fovDegrees, r32 aspect) {
    return CameraFps::makeProjection(fovDegrees, aspect);
}

r32 ViewerCamera::getFov() const { return camera->getFov(); }

} // namespace Kavo
