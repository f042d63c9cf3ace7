/*
 * Feeds the camera from public fields that a test sets directly, and hands back what the camera
 * did through counters and a list. The input getters return the fields as they stand and reset
 * nothing, so a test has to change them between updates. Settings are returned by reference, which
 * lets the camera write to them and the test read the result in the same place. Records pile up
 * until the test clears them.
 */
#pragma once
// A scripted camera host: settings, input and scene state the test sets, the
// real shader and mesh factories (a GL context must be current), and a record
// of what the camera asked to draw.

#include <set>
#include <vector>

#include "camera/camera_host.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"

namespace Kavo::test {

class FakeCameraHost : public CameraHost {
public:
    CameraProjectSettings project;
    CameraWindowSettings window;
    // The centre of the default 1920 by 1080 window below.
    Vec2i cursor{960, 540};
    Vec2i windowSize{1920, 1080};
    std::set<i32> buttonsDown;
    std::set<i32> buttonsPressed;
    std::set<i32> keys;
    bool shift = false, alt = false, ctrl = false;
    i32 clicks = 0;
    CameraScrollDelta scroll;
    std::vector<CameraTouchPoint> touches;
    std::vector<Vec4i> monitors;
    SceneKey scene{};
    std::set<i32> events;
    // Lent to the camera by reference, so the host has to outlive it.
    ShaderFactory shaders;
    MeshFactory meshes;
    std::vector<CameraDrawParameters> drawnViews;
    i32 gizmoDraws = 0;

    CameraProjectSettings& projectSettings() override { return project; }
    CameraWindowSettings& windowSettings() override { return window; }
    Vec2i getCursorPosition() override { return cursor; }
    Vec2i getWindowSize() override { return windowSize; }
    Vec2i getRenderSize() override { return windowSize; }
    bool isMouseButtonDown(i32 b) override { return buttonsDown.count(b) != 0; }
    bool wasMouseButtonPressed(i32 b) override { return buttonsPressed.count(b) != 0; }
    bool isKeyHeld(i32 k) override { return keys.count(k) != 0; }
    bool isShiftDown() override { return shift; }
    bool isAltDown() override { return alt; }
    bool isCtrlDown() override { return ctrl; }
    void injectMouseClick(i32) override { ++clicks; }
    CameraScrollDelta getScrollDelta() override { return scroll; }
    std::vector<CameraTouchPoint> getTouchPoints() override { return touches; }
    std::vector<Vec4i> getMonitorRects() override { return monitors; }
    SceneKey getActiveSceneId() override { return scene; }
    bool isSceneEventRaised(i32 id) override { return events.count(id) != 0; }
    ShaderFactory& getShaderFactory() override { return shaders; }
    MeshFactory& getMeshFactory() override { return meshes; }
    // Copies are kept in call order, which lets a test check which eye was drawn first; the matrix
    // is not recorded.
    void drawEntityTree(const CameraDrawParameters& dp, const Mat4&) override { drawnViews.push_back(dp); }
    void drawGizmo(const CameraDrawParameters&, const Mat4&) override { ++gizmoDraws; }
};

} // namespace Kavo::test
