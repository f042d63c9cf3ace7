/*
 * Draws one frame of the scene from a pose and a projection, and turns the cursor into a ray in
 * the world. render clears and then hands over to renderEyes, which picks the targets and eye
 * numbers and calls renderScene for each view. Everything outside the camera, such as window
 * settings, input and the drawing of the scene's parts, is reached through the host pointer, which
 * must stay valid as long as the camera is used. Derived cameras move the pose and fill in the
 * background and overlay hooks.
 */
#include "camera/camera.h"

#include "graphics/gl/global.h"
#include "utils/kavo_assert.h"

namespace Kavo {

const char* hmd_mode_to_string(HmdMode mode) {
    switch (mode) {
    case HmdMode::Invalid:
        return "Invalid";
    case HmdMode::None:
        return "None";
    case HmdMode::Hmd:
        return "Hmd";
    }
    dump_core_and_abort("Invalid enum value");
}

const char* stereo_eye_to_string(i32 eye) {
    switch (eye) {
    case 0:
        return "Both";
    case 1:
        return "Left";
    case 2:
        return "Right";
    case 3:
        return "None";
    default:
        dump_core_and_abort("Invalid enum value");
    }
}

const char* video_stereo_mode_to_string(VideoStereoMode mode) {
    switch (mode) {
    case VideoStereoMode::mono:
        return "Mono";
    case VideoStereoMode::up_down:
        return "Up Down";
    case VideoStereoMode::down_up:
        return "Down Up";
    case VideoStereoMode::left_right:
        return "Left Right";
    case VideoStereoMode::right_left:
        return "Right Left";
    case VideoStereoMode::last:
        break;
    }
    dump_core_and_abort("Invalid enum value");
}

const char* video_mono_use_eye_to_string(VideoMonoUseEye eye) {
    switch (eye) {
    case VideoMonoUseEye::left:
        return "Left";
    case VideoMonoUseEye::right:
        return "Right";
    case VideoMonoUseEye::last:
        break;
    }
    dump_core_and_abort("Invalid enum value");
}

Camera::Camera(CameraHost* h) : host(h) {}
Camera::~Camera() = default;

// The pose maps camera to world, so its inverse is the view matrix, applied before the projection.
Mat4 Camera::getViewProjection() const {
    return mat4_mul(projection, mat4_inverse(pose));
}

// The third column points backward, hence the minus signs: an identity pose gives a ray from the
// origin along (0, 0, -1). The direction has unit length only if the pose's axes do.
Ray Camera::getForwardRay() const {
    return {{pose.m[12], pose.m[13], pose.m[14]}, {-pose.m[8], -pose.m[9], -pose.m[10]}};
}

LeftMouseButtonState Camera::getLeftMouseButtonState() {
    return {host->wasMouseButtonPressed(0), host->isMouseButtonDown(0)};
}

// Maps the cursor to the -1 to 1 range and takes two depths back to the world. With a zero offset
// in a 200 by 200 window, cursor (50, 50) gives x = -0.5 and y = 0.5; y is flipped because window
// rows count downwards.
Ray Camera::getRayFromCursor(Vec2 offset) {
    const Vec2i ci = host->getCursorPosition();
    const Vec2i wi = host->getWindowSize();
    const r32 cx = static_cast<r32>(ci.x);
    const r32 cy = static_cast<r32>(ci.y);
    const r32 wx = static_cast<r32>(wi.x);
    const r32 wy = static_cast<r32>(wi.y);
    const r32 x = 2.0f * (cx + offset.x) / (wx + offset.x) - 1.0f;
    const r32 y = 1.0f - 2.0f * (cy + offset.y) / (wy + offset.y);
    const Mat4 m = mat4_inverse(mat4_mul(projection, mat4_inverse(pose)));
    Vec4 nearPoint = m * Vec4{x, y, -1.0f, 1.0f};
    Vec4 farPoint = m * Vec4{x, y, 1.0f, 1.0f};
    // The inverse projection leaves a w other than 1, so each point must be divided by it before
    // the two can be subtracted.
    const Vec3 n{nearPoint.x / nearPoint.w, nearPoint.y / nearPoint.w, nearPoint.z / nearPoint.w};
    const Vec3 f{farPoint.x / farPoint.w, farPoint.y / farPoint.w, farPoint.z / farPoint.w};
    return {n, normalize(f - n)};
}

void Camera::clear(Vec4 clearColor) {
    gl_set_clear_color(clearColor);
    if (host->windowSettings().use_3d) {
        gl_draw_to_stereo_eye(StereoEye::Left);
        gl_clear_all();
        gl_draw_to_stereo_eye(StereoEye::Right);
        gl_clear_all();
        gl_draw_to_back_buffer();
    } else if (host->projectSettings().automatic_video_packing) {
        // The pixel-id attachment has to hold zero rather than the background colour, so the two
        // are cleared separately. This branch ends with draw buffer setting 1 for the scene, and
        // with the clear colour at transparent black.
        gl_set_clear_color(clearColor);
        gl_set_draw_buffers(1u);
        gl_clear_all();
        gl_set_clear_color({0.0f, 0.0f, 0.0f, 0.0f});
        gl_set_draw_buffers(2u); // the pixel-id attachment
        gl_clear_all();
        gl_set_draw_buffers(1u);
    } else {
        gl_clear_all();
    }
}

void Camera::render(Vec4 clearColor) {
    clear(clearColor);
    const Vec2i size = host->getRenderSize();
    renderEyes({0, 0, size.x, size.y});
}

void Camera::renderEyes(Vec4i viewport) {
    const CameraWindowSettings& window = host->windowSettings();
    if (window.use_3d) {
        for (StereoEye eye : {StereoEye::Left, StereoEye::Right}) {
            gl_draw_to_stereo_eye(eye);
            gl_set_viewport_rect(viewport);
            CameraDrawParameters dp{host->getRenderSize(), viewport, HmdMode::Hmd,
                                    static_cast<i32>(eye), this,     false};
            const r32 o = (eye == StereoEye::Left ? -0.5f : 0.5f) * window.eye_separation_3d;
            const Mat4 t = Mat4::translation({o * pose.m[0], o * pose.m[1], o * pose.m[2]});
            const Mat4 eyePose = mat4_mul(pose, t);
            renderScene(dp, mat4_mul(projection, mat4_inverse(eyePose)));
            if (eye == StereoEye::Left) {
                // Depths left by the left eye, the gizmo's among them, would otherwise hide parts
                // of the right eye's picture.
                gl_clear_depth_buffer();
            } else {
                // Leaves the ordinary back buffer selected for whatever is drawn next.
                gl_draw_to_back_buffer();
            }
        }
        return;
    }
    gl_set_viewport_rect(viewport);
    HmdMode mode = HmdMode::None;
    i32 eye = 0;
    // Without stereo output the project can still ask for one eye's picture: the view is then
    // drawn once, marked Hmd with eye 1 (left) or 2 (right). Otherwise eye 0 stands for both.
    switch (host->projectSettings().camera_eye) {
    case CameraEye::left:
        mode = HmdMode::Hmd;
        eye = 1;
        break;
    case CameraEye::right:
        mode = HmdMode::Hmd;
        eye = 2;
        break;
    default:
        break;
    }
    CameraDrawParameters dp{host->getRenderSize(), viewport, mode, eye, this, false};
    renderScene(dp, mat4_mul(projection, mat4_inverse(pose)));
}

// Order matters: the overlay can still be tested against the scene's depths, while the gizmo comes
// after they are cleared and so is not hidden by the scene.
void Camera::renderScene(const CameraDrawParameters& dp, const Mat4& vp) {
    drawBackground(dp, vp);
    host->drawEntityTree(dp, vp);
    host->drawPluginGlobalEntities(dp, vp);
    host->drawSceneImDraw(dp, vp);
    drawOverlay(dp, vp);
    gl_clear_depth_buffer();
    host->drawGizmo(dp, vp);
}

void Camera::drawBackground(const CameraDrawParameters&, const Mat4&) {}
void Camera::drawOverlay(const CameraDrawParameters&, const Mat4&) {}

} // namespace Kavo
