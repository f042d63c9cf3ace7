#pragma once
// What the viewer cameras use of the rest of the program, as one interface the
// engine implements: the live settings records the cameras read and write, the
// application window's input, the active scene's identity and events, and the
// drawing of the scene's parts. Keeping these behind one seam lets the cameras
// sit below the window, scene and GUI layers.
//
// The settings records mirror the fields of the project and application
// settings that the cameras use; the engine keeps them in step with its
// generated settings records.

#include <array>
#include <string>
#include <vector>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

class Camera;
class ShaderFactory;
class MeshFactory;

using SceneKey = std::array<u8, 16>; // all zero: no scene
inline bool scene_id_is_nil(const SceneKey& id) {
    for (u8 b : id) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

// --- Settings fields used by the cameras ---
struct CameraState {
    Vec3 position;    // first-person position, metres
    r32 yaw = 0.0f;   // radians
    r32 pitch = 0.0f; // radians
    r32 fov = 90.0f;  // first-person horizontal field of view, degrees
    Vec2 focus_point; // orbit focus (x, z) on the ground plane
    r32 theta = 0.0f; // orbit angles, radians
    r32 phi = 0.0f;
    r32 r = 5.0f;            // orbit distance, metres
    r32 orbit_fov = 90.0f;   // degrees
    r32 camera_speed = 1.0f; // metres per second of W, A, S, D, Q, E
};

enum class StartupCameraType : i32 { fps = 0, orbit = 1, equirect = 2 };
enum class CameraGridBehaviour : i32 { show_for_both = 0, only_for_orbit = 1, hide = 2 };
enum class CameraEye : i32 { all = 0, left = 1, right = 2 };
enum class RenderingMode : i32 { single_projection = 0, separate_projections = 1, cylindrical = 2, dome = 3 };
enum class PerMonitorProjectionLayout : i32 {
    horizontal = 0,
    vertical = 1,
    custom = 2,
    identical = 3,
    individual = 4
};

struct SavedCameraState {
    Vec3 position;
    r32 yaw = 0.0f;
    r32 pitch = 0.0f;
    r32 fov = 90.0f;
    r32 camera_speed = 1.0f;
    SceneKey override_for_scene{}; // nil when the state belongs to no scene
};

struct DefaultCameraState {
    StartupCameraType startupCamera = StartupCameraType::fps;
    CameraState state;
};

struct CameraProjectSettings {
    std::vector<SavedCameraState> saved_camera_states;
    DefaultCameraState default_camera_state;
    bool per_scene_camera_states = false;
    CameraGridBehaviour grid_behaviour = CameraGridBehaviour::show_for_both;
    CameraGridBehaviour background_behaviour = CameraGridBehaviour::show_for_both;
    r32 grid_y = 0.0f;
    CameraEye camera_eye = CameraEye::all;
    bool automatic_video_packing = false;
};

struct CameraWindowSettings {
    bool use_3d = false;            // quad-buffered stereo output
    r32 eye_separation_3d = 0.064f; // metres
    RenderingMode rendering_mode = RenderingMode::single_projection;
    PerMonitorProjectionLayout per_monitor_projection_layout = PerMonitorProjectionLayout::horizontal;
    bool per_monitor_projections_override_monitors = false;
    Vec2i per_monitor_projections_monitors{1, 1}; // columns, rows
    bool mouse_inverted = false;
    r32 separate_projection_vertical_fov_deg = 90.0f;
    r32 separate_projection_horizontal_fov_deg = 90.0f;
};

struct CameraTouchPoint {
    i32 id = 0;
    i32 phase = 0; // 0 down, 1 moved, 2 up
    r32 x = 0.0f;  // window pixels
    r32 y = 0.0f;
};

struct CameraScrollDelta {
    r32 x = 0.0f;
    r32 y = 0.0f;
    r32 zoom = 0.0f;
};

// The eye filter and viewport of one drawn view (the scene's draw parameters).
enum class HmdMode : i32 { Invalid = 0, None = 1, Hmd = 2 };

struct CameraDrawParameters {
    Vec2i renderSize;
    Vec4i viewport; // x, y, width, height
    HmdMode hmdMode = HmdMode::None;
    i32 eye = 0; // StereoEye: both 0, left 1, right 2
    const Camera* camera = nullptr;
    bool flag = false;
};

class CameraHost {
public:
    virtual ~CameraHost() = default;

    // --- Live settings, read and written in place ---
    virtual CameraProjectSettings& projectSettings() = 0;
    virtual CameraWindowSettings& windowSettings() = 0;

    // --- Application window (sampled on the main thread) ---
    virtual Vec2i getCursorPosition() = 0;
    virtual Vec2i getWindowSize() = 0;
    virtual Vec2i getRenderSize() = 0;
    virtual bool isMouseButtonDown(i32 button) = 0;
    virtual bool wasMouseButtonPressed(i32 button) = 0;
    virtual bool isKeyHeld(i32 glfwKey) = 0;
    virtual bool isShiftDown() = 0;
    virtual bool isAltDown() = 0;
    virtual bool isCtrlDown() = 0;
    virtual void injectMouseClick(i32 button) = 0;
    virtual CameraScrollDelta getScrollDelta() = 0;
    virtual std::vector<CameraTouchPoint> getTouchPoints() = 0;
    virtual std::vector<Vec4i> getMonitorRects() = 0;

    // --- Active scene ---
    virtual SceneKey getActiveSceneId() = 0;
    // Scene events: 0 reset the view to the project default, 1 freeze navigation for a frame.
    virtual bool isSceneEventRaised(i32 id) = 0;
    // Raises a scene event on the active scene's events (or the scene manager's default events).
    virtual void raiseSceneEvent(i32 /*id*/) {}

    // --- Property panel services (Dear ImGui frame in progress) ---
    // Display text of the "reset view" shortcut ("Ctrl+R"), empty when none.
    virtual std::string resetViewShortcutText() { return std::string(); }
    // A selection box to pick a scene; true when the selection changed.
    virtual bool drawSceneSelector(const char* /*label*/, SceneKey* /*scene*/) { return false; }

    // --- Graphics services ---
    virtual ShaderFactory& getShaderFactory() = 0;
    virtual MeshFactory& getMeshFactory() = 0;

    // --- Drawing the scene's parts for one view (defaults draw nothing) ---
    virtual void drawCubemapBackground(const Mat4& /*mvp*/) {}
    // Whether drawEntityTree, called next for this view, paints every pixel
    // of it opaquely, so nothing drawn before it can show.
    virtual bool entityTreeCoversView(const CameraDrawParameters& /*dp*/) { return false; }
    virtual void drawEntityTree(const CameraDrawParameters& /*dp*/, const Mat4& /*viewProjection*/) {}
    virtual void drawPluginGlobalEntities(const CameraDrawParameters& /*dp*/,
                                          const Mat4& /*viewProjection*/) {}
    virtual void drawSceneImDraw(const CameraDrawParameters& /*dp*/, const Mat4& /*viewProjection*/) {}
    // The gizmo's list, drawn over everything, then emptied.
    virtual void drawGizmo(const CameraDrawParameters& /*dp*/, const Mat4& /*viewProjection*/) {}
};

} // namespace Kavo
