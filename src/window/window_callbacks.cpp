/*
 * Receives the GLFW callbacks on the main thread and forwards them to the window through its user
 * pointer. Most handlers turn their arguments into one WindowEvent and queue it with pushEvent,
 * leaving the interpretation to whoever drains the queue. Cursor movement takes a longer path: it
 * may warp the pointer for endless dragging and then passes a CursorUpdate to the tracker. The
 * user pointer has to be set before an event can arrive, because a missing one ends the process.
 */
#include "window/window_callbacks.h"

#include <algorithm>
#include <cmath>
#include <string>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "window/window_impl.h"

namespace Kavo {

namespace {

// Main thread, a window and its user pointer; the line names the call site.
WindowInternalThreadedApi* api_of(GLFWwindow* w, int line) {
    window_main_thread_only(line);
    if (w == nullptr) {
        dump_core_and_abort(("Assertion failed: src/window, " + std::to_string(line + 1)).c_str());
    }
    // A cast from void* adjusts nothing, so the pointer must have been stored as a
    // WindowInternalThreadedApi*, not as a pointer to a derived class.
    auto* api = static_cast<WindowInternalThreadedApi*>(glfwGetWindowUserPointer(w));
    if (api == nullptr) {
        dump_core_and_abort(("Assertion failed: src/window, " + std::to_string(line + 2)).c_str());
    }
    return api;
}

} // namespace

void window_key_callback(GLFWwindow* w, int key, int scancode, int action, int mods) {
    api_of(w, 210)->pushEvent(WindowEvent::key(key, scancode, action, mods));
}

void window_mouse_button_callback(GLFWwindow* w, int button, int action, int mods) {
    api_of(w, 225)->pushEvent(WindowEvent::mouseButton(button, action, mods));
}

void window_scroll_callback(GLFWwindow* w, double x, double y) {
    api_of(w, 240)->pushEvent(WindowEvent::scroll(x, y));
}

void window_char_callback(GLFWwindow* w, unsigned int codepoint) {
    api_of(w, 255)->pushEvent(WindowEvent::character(codepoint));
}

void window_framebuffer_size_callback(GLFWwindow* w, int width, int height) {
    api_of(w, 270)->pushEvent(WindowEvent::framebufferSize(width, height));
}

void window_refresh_callback(GLFWwindow* /*w*/) {
    // No record is queued and the window is not used, so only the thread check of api_of is
    // repeated here.
    window_main_thread_only(282);
    glfwPostEmptyEvent();
}

void window_size_callback(GLFWwindow* w, int width, int height) {
    api_of(w, 290)->pushEvent(WindowEvent::windowSize(width, height));
}

void window_pos_callback(GLFWwindow* w, int x, int y) {
    api_of(w, 305)->pushEvent(WindowEvent::windowPos(x, y));
}

void window_focus_callback(GLFWwindow* w, int focused) {
    api_of(w, 320)->pushEvent(WindowEvent::focus(focused == GLFW_TRUE));
}

void window_cursor_pos_callback(GLFWwindow* w, double x, double y) {
    WindowInternalThreadedApi* api = api_of(w, 334);
    bool wrapped = false;
    bool reset = false;
    Vec2i jump;
    if (api->isCursorWrapEnabled()) {
        int width = 0;
        int height = 0;
        glfwGetWindowSize(w, &width, &height);
        const i32 xi = KAVO_CAST(i32, std::trunc(x));
        const i32 yi = KAVO_CAST(i32, std::trunc(y));
        // After a warp, movement events queued earlier may still carry coordinates from the old
        // edge. They are recognised by their distance from the anchor: in an 800 x 600 window the
        // limit is 300, so with the anchor at x = 2 an event at x = 799 is 797 away and dropped,
        // while one at x = 10 counts as real movement.
        if (api->wasCursorWrapped()) {
            // A stale event from before the warp: put the pointer back and drop it.
            const Vec2i anchor = api->getCursorWrapAnchor();
            const double dx = xi - anchor.x;
            const double dy = yi - anchor.y;
            if (std::sqrt(dx * dx + dy * dy) > 0.5 * std::min(width, height)) {
                glfwSetCursorPos(w, anchor.x, anchor.y);
                // Leaves before the tracker update, so neither the tracked position nor the cursor
                // hold changes.
                return;
            }
        }
        const bool anyButton = glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_LEFT) == GLFW_PRESS ||
                               glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_MIDDLE) == GLFW_PRESS ||
                               glfwGetMouseButton(w, GLFW_MOUSE_BUTTON_RIGHT) == GLFW_PRESS;
        // Wrapping applies only while a button is held; otherwise the update asks the tracker for
        // a reset.
        if (!anyButton) {
            reset = true;
        } else {
            // A jump of zero on both axes means that no wrap is due at this position.
            jump = cursor_wrap_jump(xi, yi, width, height);
            if (jump.x != 0 || jump.y != 0) {
                // The hold is raised before the pointer moves and stays up until an event that
                // does not wrap has reached the tracker.
                api->setCursorHold(true);
                // The reported position moves along with the pointer. For example, x = 799 with a
                // jump of -797 is passed on as 2, with the jump beside it so that the warp can be
                // told from hand movement.
                x += jump.x;
                y += jump.y;
                glfwSetCursorPos(w, x, y);
                // Truncated like xi and yi, so the distance test on later events compares like
                // with like.
                api->setCursorWrapAnchor({KAVO_CAST(i32, std::trunc(x)), KAVO_CAST(i32, std::trunc(y))});
                wrapped = true;
            }
        }
    }
    CursorUpdate update;
    update.position = {KAVO_CAST(r32, x), KAVO_CAST(r32, y)};
    update.jump = jump;
    update.reset = reset;
    update.wrapped = wrapped;
    // Reached with wrapping disabled as well; reset and wrapped are then both false.
    api->updateCursorTracker(update);
    // Released only after the tracker has taken the new position. The event that caused the wrap
    // keeps the hold, and the next accepted one without a wrap ends it.
    if (api->isCursorHeld() && !wrapped) {
        api->setCursorHold(false);
    }
}

// Makes its own null checks with fixed numbers and has no thread check, unlike the handlers that
// go through api_of.
void window_cursor_enter_callback(GLFWwindow* w, int entered) {
    if (w == nullptr) {
        dump_core_and_abort("Assertion failed: src/window, 422");
    }
    auto* api = static_cast<WindowInternalThreadedApi*>(glfwGetWindowUserPointer(w));
    if (api == nullptr) {
        dump_core_and_abort("Assertion failed: src/window, 426");
    }
    api->pushCursorEntered(entered != 0);
}

// GLFW keeps one callback of each kind per window, so these calls replace whatever was set before.
// A callback added here needs its counterpart in removeCallbacks.
void Window::Impl::installCallbacks() {
    GLFWwindow* w = native.get();
    glfwSetKeyCallback(w, window_key_callback);
    glfwSetMouseButtonCallback(w, window_mouse_button_callback);
    glfwSetScrollCallback(w, window_scroll_callback);
    glfwSetCharCallback(w, window_char_callback);
    glfwSetFramebufferSizeCallback(w, window_framebuffer_size_callback);
    glfwSetWindowRefreshCallback(w, window_refresh_callback);
    glfwSetWindowSizeCallback(w, window_size_callback);
    glfwSetWindowPosCallback(w, window_pos_callback);
    glfwSetWindowFocusCallback(w, window_focus_callback);
    glfwSetCursorPosCallback(w, window_cursor_pos_callback);
    glfwSetCursorEnterCallback(w, window_cursor_enter_callback);
    // GLFW 3.3 has no touch input: touch records arrive through pushEvent.
    // Monitor changes are picked up by the pump's rescan.
}

// Passing null unsets a callback. The window itself stays usable, and events GLFW handles from
// then on no longer reach the Impl.
void Window::Impl::removeCallbacks() {
    GLFWwindow* w = native.get();
    glfwSetKeyCallback(w, nullptr);
    glfwSetMouseButtonCallback(w, nullptr);
    glfwSetScrollCallback(w, nullptr);
    glfwSetCharCallback(w, nullptr);
    glfwSetFramebufferSizeCallback(w, nullptr);
    glfwSetWindowRefreshCallback(w, nullptr);
    glfwSetWindowSizeCallback(w, nullptr);
    glfwSetWindowPosCallback(w, nullptr);
    glfwSetWindowFocusCallback(w, nullptr);
    glfwSetCursorPosCallback(w, nullptr);
    glfwSetCursorEnterCallback(w, nullptr);
    // Tells ~Window that the removal is done, so it does not repeat it.
    callbacksInstalled = false;
}

} // namespace Kavo
