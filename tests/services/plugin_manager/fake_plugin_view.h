/*
 * Stands in for the real view so that a test can drive plug-in code without a window. The test
 * sets public fields, lets the code under test call the interface, then reads back what was
 * recorded. Lists keep each request in call order, while single values keep the last one. Queries
 * consume nothing: pressed keys, mouse edges and events stay until the test changes them, so a new
 * frame has to be set up by hand.
 */
#pragma once
// A window, GUI, scene and camera control for the plug-in tests: it records
// the requests and answers from its public fields.

#include <algorithm>
#include <utility>
#include <vector>

#include "services/plugin_manager/plugin_view.h"

namespace Kavo::test {

class FakeView final : public PluginView {
public:
    void cursorPosition(r32* x, r32* y) override { *x = cursor[0], *y = cursor[1]; }
    void cursorPositionPixels(i32* x, i32* y) override { *x = pixels[0], *y = pixels[1]; }
    void windowSize(i32* w, i32* h) override { *w = window[0], *h = window[1]; }
    void renderSize(i32* w, i32* h) override { *w = render[0], *h = render[1]; }
    // Buttons other than 0 report no edge, whatever the flag says.
    bool mousePressedSinceLastSwap(i32 button) override { return button == 0 && pressed; }
    bool mouseReleasedSinceLastSwap(i32 button) override { return button == 0 && released; }
    std::vector<PluginMonitorRect> monitorRects() override { return monitors; }
    bool isGuiVisible() override { return guiVisible; }
    bool guiWantsMouse() override { return overGui; }
    r32 guiScale() override { return scale; }
    void setGuiHidden(bool hidden) override { guiHiddenRequests.push_back(hidden); }
    // Without a scene the call fails and leaves the count alone, so resets counts successes only.
    bool resetViewOfActiveScene() override {
        resets += hasScene ? 1 : 0;
        return hasScene;
    }
    void setFov(r32 degrees) override { fovRequests.push_back(degrees); }
    void setFovRange(r32 a, r32 b) override { fovRange = {a, b}; }
    void setPose(const r32 position[3]) override { pose = {position[0], position[1], position[2]}; }
    void setHmdValue(r32 value) override { hmdValue = value; }
    PluginCameraState getViewInfo() override { return camera; }
    // The new state is what getViewInfo returns next; the counter also reveals a write that
    // changed nothing.
    void setViewInfo(const PluginCameraState& state) override {
        camera = state;
        viewInfoWrites += 1;
    }
    i32 getEyeMode() override { return eye; }
    void setEyeMode(i32 mode) override { eye = mode; }
    void multiplyTransform(const r32 m[16]) override {
        // Only translations are multiplied here: T = m x T adds them.
        for (int i = 12; i < 15; ++i) {
            transform[i] += m[i];
        }
    }
    bool getHmdMatrix(bool cameraPose, r32 out[16]) override {
        // The constant fill shows which matrix was asked for: 1 for the camera pose, 2 otherwise.
        std::fill(out, out + 16, cameraPose ? 1.0f : 2.0f);
        return true;
    }

    // Window input: held keys with the modifiers held now, this frame's pressed keys and events.
    void setSceneCursor(i32 c) override { cursorRequests.push_back(c); }
    // Returns the earlier veto and sets it: false on the first call, true afterwards. It does not
    // touch closeIntercepted, which the test sets itself.
    bool interceptWindowClose() override { return std::exchange(closeVeto, true); }
    bool windowCloseIntercepted() override { return closeIntercepted; }
    bool keyDown(i32 key, const PluginModifiers& m) override {
        return std::find(held.begin(), held.end(), key) != held.end() && modifiersMatch(m);
    }
    bool keyPressed(i32 key, const PluginModifiers& m) override {
        // Only the key of an entry is compared; modifiers are checked against heldModifiers.
        return std::any_of(pressedList.begin(), pressedList.end(), [&](const PluginKey& k) { return k.key == key; }) &&
               modifiersMatch(m);
    }
    std::vector<PluginKey> pressedKeys() override { return pressedList; }
    std::vector<PluginWindowEvent> windowEvents() override { return events; }
    bool modifiersMatch(const PluginModifiers& m) const {
        auto ok = [&](PluginModifier need, u32 bit) {
            // With only ctrl held, a need of held passes for ctrl (true == true) and fails for
            // shift (true == false).
            return need == PluginModifier::any || (need == PluginModifier::held) == ((heldModifiers & bit) != 0);
        };
        return ok(m.ctrl, kPluginModCtrl) && ok(m.shift, kPluginModShift) && ok(m.alt, kPluginModAlt) &&
               ok(m.super, kPluginModSuper);
    }
    std::vector<i32> cursorRequests;
    bool closeVeto = false;
    bool closeIntercepted = false;
    std::vector<i32> held;
    u32 heldModifiers = 0;
    std::vector<PluginKey> pressedList;
    std::vector<PluginWindowEvent> events;

    r32 cursor[2] = {0, 0};
    i32 pixels[2] = {0, 0};
    i32 window[2] = {1000, 600};
    i32 render[2] = {1000, 600};
    bool pressed = false;
    bool released = false;
    std::vector<PluginMonitorRect> monitors;
    bool guiVisible = false;
    bool overGui = false;
    r32 scale = 1.0f;
    std::vector<bool> guiHiddenRequests;
    bool hasScene = true;
    i32 resets = 0;
    std::vector<r32> fovRequests;
    // Empty until setFovRange is called, then exactly two values in argument order.
    std::vector<r32> fovRange;
    std::vector<r32> pose;
    r32 hmdValue = 0.0f;
    PluginCameraState camera;
    i32 viewInfoWrites = 0;
    i32 eye = 0;
    r32 transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

} // namespace Kavo::test
