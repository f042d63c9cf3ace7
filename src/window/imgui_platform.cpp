/*
 * Collects window input between frames and hands it to ImGui's io. Keys, modifiers, wheel, text
 * and focus go to io at once, while mouse buttons and cursor wait in gState until new_frame writes
 * them, so ImGui sees one settled mouse state per frame. init has to run after the ImGui context
 * exists, or the key map stays unset; input calls come next, then new_frame, then ImGui::NewFrame.
 */
#include "window/imgui_platform.h"

#include <cfloat>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "utils/chrono.h"
#include "window/imgui_compat.h"

namespace Kavo::imgui_platform {

namespace {

// Process-wide like the ImGui context itself; render thread only.
struct PlatformState {
    bool mouseDown[ImGuiMouseButton_COUNT] = {};
    // A press seen since the last frame, so a click within one frame is not lost.
    bool mouseJustPressed[ImGuiMouseButton_COUNT] = {};
    // Starts true so that positions count before the first enter event.
    bool cursorInside = true;
    // -FLT_MAX is ImGui's mark for no mouse position.
    ImVec2 cursor{-FLT_MAX, -FLT_MAX};
    r64 lastTime = 0.0;
};
PlatformState gState;

// ImGui::GetIO needs a current context, so that is checked first.
ImGuiIO* io_or_null() {
    return ImGui::GetCurrentContext() != nullptr ? &ImGui::GetIO() : nullptr;
}

} // namespace

void init() {
    gState = PlatformState{};
    ImGuiIO* io = io_or_null();
    if (io == nullptr) {
        return;
    }
    io->BackendPlatformName = "kavo_window";
    static const struct {
        ImGuiKey imgui;
        int glfw;
    } kKeys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    for (const auto& k : kKeys) {
        // ImGui 1.86 looks up a named key through this map, then reads KeysDown at the GLFW code
        // stored here.
        io->KeyMap[k.imgui] = k.glfw;
    }
}

void shutdown() {
    if (ImGuiIO* io = io_or_null()) {
        io->BackendPlatformName = nullptr;
    }
    gState = PlatformState{};
}

void key(i32 key, i32 /*scancode*/, i32 action, i32 /*mods*/) {
    ImGuiIO* io = io_or_null();
    // GLFW reports unknown keys as -1, which must not index KeysDown.
    if (io == nullptr || key < 0 || key >= IM_ARRAYSIZE(io->KeysDown)) {
        return;
    }
    // GLFW_REPEAT changes nothing: the key is already down, and ImGui times its own repeats.
    if (action == GLFW_PRESS) {
        io->KeysDown[key] = true;
    } else if (action == GLFW_RELEASE) {
        io->KeysDown[key] = false;
    }
}

void modifiers(bool ctrl, bool shift, bool alt, bool super) {
    if (ImGuiIO* io = io_or_null()) {
        io->KeyCtrl = ctrl;
        io->KeyShift = shift;
        io->KeyAlt = alt;
        io->KeySuper = super;
    }
}

void mouse_button(i32 button, i32 action, i32 /*mods*/) {
    if (io_or_null() == nullptr || button < 0 || button >= ImGuiMouseButton_COUNT) {
        return;
    }
    if (action == GLFW_PRESS) {
        gState.mouseDown[button] = true;
        // A release leaves this set and new_frame clears it: press and release between two frames
        // give one frame down, the next up.
        gState.mouseJustPressed[button] = true;
    } else if (action == GLFW_RELEASE) {
        gState.mouseDown[button] = false;
    }
}

void mouse_buttons_held(const bool held[3]) {
    for (int i = 0; i < 3; ++i) {
        // Overwrites the held state only; a pending mouseJustPressed survives, and buttons 3 and
        // up are untouched.
        gState.mouseDown[i] = held[i];
    }
}

void scroll(r64 x, r64 y) {
    if (ImGuiIO* io = io_or_null()) {
        // Added up, since several scroll events can arrive before one frame.
        io->MouseWheelH += static_cast<float>(x);
        io->MouseWheel += static_cast<float>(y);
    }
}

void character(u32 codepoint) {
    if (ImGuiIO* io = io_or_null()) {
        io->AddInputCharacter(codepoint);
    }
}

void focus(bool focused) {
    if (ImGuiIO* io = io_or_null()) {
        io->AddFocusEvent(focused);
    }
}

void cursor_enter(bool entered) {
    gState.cursorInside = entered;
    if (!entered) {
        // Leaves nothing hovered while the cursor is outside; entering again does not restore the
        // position, the next cursor_pos does.
        gState.cursor = ImVec2(-FLT_MAX, -FLT_MAX);
    }
}

void cursor_pos(r64 x, r64 y) {
    if (gState.cursorInside) {
        gState.cursor = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
}

void new_frame(Vec2i windowSize, Vec2i framebufferSize) {
    ImGuiIO* io = io_or_null();
    if (io == nullptr) {
        return;
    }
    io->DisplaySize = ImVec2(static_cast<float>(windowSize.x), static_cast<float>(windowSize.y));
    // A minimised window can report 0 x 0; the previous scale then stays and nothing is divided by
    // zero.
    if (windowSize.x > 0 && windowSize.y > 0) {
        io->DisplayFramebufferScale =
            ImVec2(static_cast<float>(framebufferSize.x) / static_cast<float>(windowSize.x),
                   static_cast<float>(framebufferSize.y) / static_cast<float>(windowSize.y));
    }
    const r64 now = time_now_seconds();
    // ImGui needs a positive step, so the first frame, or a clock that stood still or went back,
    // counts as 1/60 s.
    io->DeltaTime = gState.lastTime > 0.0 && now > gState.lastTime ? static_cast<float>(now - gState.lastTime)
                                                                   : 1.0f / 60.0f;
    gState.lastTime = now;
    for (int i = 0; i < ImGuiMouseButton_COUNT; ++i) {
        io->MouseDown[i] = gState.mouseJustPressed[i] || gState.mouseDown[i];
        gState.mouseJustPressed[i] = false;
    }
    io->MousePos = gState.cursor;
}

} // namespace Kavo::imgui_platform
