#pragma once
// The render loop's viewer camera (a Kavo::CameraFps) behind a header that
// does not pull the camera's declarations in: camera.h declares enums of the
// same names as the generated panorama settings (VideoStereoMode,
// VideoMonoUseEye), so the two cannot meet in one translation unit.

#include <memory>

#include "math/matrix.h"
#include "math/ray.h"
#include "math/vec.h"

namespace Kavo {

class Camera;
class CameraHost;
class CameraFps;

class ViewerCamera {
public:
    explicit ViewerCamera(CameraHost& host);
    ~ViewerCamera();
    ViewerCamera(const ViewerCamera&) = delete;
    ViewerCamera& operator=(const ViewerCamera&) = delete;

    // mouseFree: the mouse is over no GUI window, so it may steer the view.
    void update(double dt, Vec2i outputSize, bool mouseFree = true);
    Ray getRayFromCursor(Vec2 offset);
    Ray getForwardRay() const;
    // Left mouse button: pressed this frame, held.
    void getLeftMouseButtonState(bool* pressed, bool* held);
    Mat4 getViewProjection() const;
    // Draws the stream scene's parts for a view of renderSize (eye 1) into
    // the viewport (x, y, width, height), through this camera or, when
    // given, the view-projection.
    void renderScene(Vec2i renderSize);
    void renderScene(Vec2i renderSize, Vec4i viewport, const Mat4* viewProjection);
    // Draws the drawn scene into the window area (x, y, width, height) through
    // this camera's pose with the projection (taken over by the camera).
    void renderView(Vec4i area, const Mat4& projection);
    CameraFps* get() { return camera.get(); }
    // The same camera as its base class (what the output projections take).
    Camera& base();
    // The camera's projection rule for a field of view (degrees) and aspect:
    // infinite perspective, reversed depth, near distance 0.001.
    static Mat4 makeProjection(r32 fovDegrees, r32 aspect);
    // Horizontal field of view of the camera, degrees.
    r32 getFov() const;

private:
    std::unique_ptr<CameraFps> camera;
};

} // namespace Kavo
