#pragma once
// Kavo::Camera: the polymorphic base of the viewer cameras. Holds a pose
// (camera-to-world; columns right, up, backward; translation = position) and
// a projection, clears the target, draws the scene once (mono) or once per eye
// (quad-buffered stereo), and answers the ray under the cursor.
// Render thread only.

#include "camera/camera_host.h"
#include "config/panorama_video_settings.h" // VideoStereoMode, VideoMonoUseEye
#include "math/matrix.h"

namespace Kavo {

// Display texts; other values end the process with "Invalid enum value".
const char* hmd_mode_to_string(HmdMode mode);
const char* stereo_eye_to_string(i32 eye);
const char* video_stereo_mode_to_string(VideoStereoMode mode);
const char* video_mono_use_eye_to_string(VideoMonoUseEye eye);

struct LeftMouseButtonState {
    bool pressed = false; // a press was processed for this frame
    bool down = false;
};

// What the render loop hands to Camera::update each frame.
struct CameraUpdateParameters {
    r64 dt = 0.0;              // frame time, seconds
    bool mouseOverView = true; // no GUI window hovered
    i32 width = 1;             // output image, pixels
    i32 height = 1;
};

class Camera {
public:
    explicit Camera(CameraHost* host);
    virtual ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    virtual void update(const CameraUpdateParameters& params) = 0;
    virtual void drawGui() {}
    // Clears (stereo: both eyes; with automatic video packing the pixel-id
    // attachment to zero) and draws the scene over the whole render size.
    virtual void render(Vec4 clearColor);
    virtual Ray getRayFromCursor(Vec2 offset);
    virtual LeftMouseButtonState getLeftMouseButtonState();
    virtual void drawBackground(const CameraDrawParameters& dp, const Mat4& viewProjection);
    virtual void drawOverlay(const CameraDrawParameters& dp, const Mat4& viewProjection);

    void clear(Vec4 clearColor);
    // Draws without clearing colour; also used by the dome renderer.
    void renderEyes(Vec4i viewport);
    // One view: background, entity tree, plug-in global entities, the scene's
    // draw list, overlay, then (after clearing depth) the gizmo.
    void renderScene(const CameraDrawParameters& dp, const Mat4& viewProjection);

    const Mat4& getPose() const { return pose; }
    void setPose(const Mat4& p) { pose = p; }
    const Mat4& getProjection() const { return projection; }
    void setProjection(const Mat4& p) { projection = p; }
    Mat4 getViewProjection() const;
    Ray getForwardRay() const;
    CameraHost* getHost() const { return host; }

protected:
    CameraHost* host;
    Mat4 pose;
    Mat4 projection;
};

} // namespace Kavo
