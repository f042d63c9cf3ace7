#pragma once
// Kavo::PluginView: what the input, view and viewer-camera functions of
// plug-ins reach of the engine: the main window's mouse, sizes and monitors,
// the GUI's visibility and scale, the active scene's view-reset event and the
// viewer camera's control record (requests applied by the render thread once
// per frame, and the state it copied back from the camera). The engine
// implements it over its window, GUI manager, scene manager and camera
// control; tests use small fakes. Render thread.

#include <vector>

#include "utils/types.h"

namespace Kavo {

// The viewer camera's state record: 13 floats, in this order.
struct PluginCameraState {
    r32 position[3] = {0.0f, 0.0f, 0.0f};
    r32 yaw = 0.0f;
    r32 pitch = 0.0f;
    r32 fov = 90.0f;
    r32 focus_point[2] = {0.0f, 0.0f};
    r32 theta = 0.0f;
    r32 phi = 0.0f;
    r32 r = 5.0f;
    r32 orbit_fov = 90.0f;
    r32 camera_speed = 1.0f;
};
static_assert(sizeof(PluginCameraState) == 52, "camera state is 13 floats");

// A monitor in desktop pixels (y measured downwards, as the window reports it).
struct PluginMonitorRect {
    i32 x = 0;
    i32 y = 0;
    i32 width = 0;
    i32 height = 0;
};

// What a key query asks of one modifier.
enum class PluginModifier : i32 { any, held, notHeld };
struct PluginModifiers {
    PluginModifier ctrl = PluginModifier::any;
    PluginModifier shift = PluginModifier::any;
    PluginModifier alt = PluginModifier::any;
    PluginModifier super = PluginModifier::any;
};
// Modifier flags of a key the plug-ins see: bit 0 ctrl, 1 shift, 2 alt, 3 super.
enum : u32 { kPluginModCtrl = 1u, kPluginModShift = 2u, kPluginModAlt = 4u, kPluginModSuper = 8u };
// A key that went down in this frame, with the modifiers held with it.
struct PluginKey {
    i32 key = 0;
    u32 modifiers = 0;
};
// One window input event: the window's own 24-byte record, unchanged.
struct PluginWindowEvent {
    u8 bytes[24] = {};
};

class PluginView {
public:
    virtual ~PluginView() = default;

    // --- Main window ---
    // Cursor in window pixels (not rounded).
    virtual void cursorPosition(r32* x, r32* y) = 0;
    // Cursor rounded to whole pixels plus the window's offset.
    virtual void cursorPositionPixels(i32* x, i32* y) = 0;
    virtual void windowSize(i32* width, i32* height) = 0;
    virtual void renderSize(i32* width, i32* height) = 0;
    // Whether the mouse button went down, or up, since the last buffer swap.
    virtual bool mousePressedSinceLastSwap(i32 button) = 0;
    virtual bool mouseReleasedSinceLastSwap(i32 button) = 0;
    virtual std::vector<PluginMonitorRect> monitorRects() = 0;

    // --- GUI ---
    virtual bool isGuiVisible() = 0;
    virtual r32 guiScale() = 0;
    virtual void setGuiHidden(bool hidden) = 0;
    // True when the GUI toolkit wants the mouse (the pointer is over a GUI window).
    virtual bool guiWantsMouse() { return false; }

    // --- Scenes ---
    // Raises the view-reset event (scene event 0) of the active scene; false without one.
    virtual bool resetViewOfActiveScene() = 0;

    // --- Viewer camera control ---
    virtual void setFov(r32 degrees) = 0;
    virtual void setFovRange(r32 a, r32 b) = 0;
    virtual void setPose(const r32 position[3]) = 0;
    virtual void setHmdValue(r32 value) = 0;
    virtual PluginCameraState getViewInfo() = 0;
    virtual void setViewInfo(const PluginCameraState& state) = 0;
    virtual i32 getEyeMode() = 0;
    virtual void setEyeMode(i32 mode) = 0;
    // T = m x T for the accumulated transform T (column-major).
    virtual void multiplyTransform(const r32 m[16]) = 0;
    // The headset camera's pose (cameraPose) or the matrix it reports, as
    // last copied; false when the host has none.
    virtual bool getHmdMatrix(bool cameraPose, r32 out[16]) = 0;

    // --- Window input (each answers "not available" until the engine offers it) ---
    // The scene's cursor request (0 arrow .. 6), shown for the current frame.
    virtual void setSceneCursor(i32 /*cursor*/) {}
    // Vetoes the window's next close; the previous value of the veto.
    virtual bool interceptWindowClose() { return false; }
    // True after a close was vetoed, until a close check finds nothing to veto.
    virtual bool windowCloseIntercepted() { return false; }
    // Key queries of the window (false while its input is suppressed).
    virtual bool keyDown(i32 /*key*/, const PluginModifiers& /*modifiers*/) { return false; }
    virtual bool keyPressed(i32 /*key*/, const PluginModifiers& /*modifiers*/) { return false; }
    virtual std::vector<PluginKey> pressedKeys() { return {}; }
    // The events the window collected in the last completed frame, in order.
    virtual std::vector<PluginWindowEvent> windowEvents() { return {}; }
};

} // namespace Kavo
