#pragma once
// Stand-in for Kavo::Window (the window area is built on its own branch):
// the operations the engine and the render loop call, with the same names.
//
//   headless:   no native window; an EGL pbuffer context on Mesa's
//               surfaceless platform is the render context (no display).
//   windowless: a hidden GLFW window; otherwise a visible one (X11).
//
// The main thread pumps (pumpEvents waits at most 5 ms for posted tasks);
// the render thread posts tasks and owns the context. No input is tracked.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "math/vec.h"
#include "utils/application_type.h"
#include "utils/types.h"

struct GLFWwindow;

namespace Kavo {

struct WindowSwitches {
    bool headless = false;
    bool windowless = false;
};

class WindowRemoteClient {
public:
    virtual ~WindowRemoteClient() = default;
    virtual bool isConnected() = 0;
};

struct ScrollDelta {
    Vec2 pan;
    r32 zoom = 0.0f;
};

class Window {
public:
    struct New {
        static std::unique_ptr<Window> create(ApplicationType type, const std::string& title,
                                              const Config::KavoSettingsWindow& settings, WindowSwitches switches,
                                              WindowRemoteClient* remote, std::string* error = nullptr);
    };
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // --- Main thread ---
    void pumpEvents();
    void releaseContext();

    // --- Render thread ---
    void postTask(std::function<void()> task);
    bool postTaskAndWait(std::function<void()> task);
    void stopCallbacks();
    void setApplicationTitle(const std::string& title);
    void makeContextCurrent();
    void swapBuffers();
    void setVsync(bool on);
    bool shouldClose();
    Vec2i getWindowSize() const;
    Vec2i getFramebufferSize() const;
    Vec2i getRenderSize() const { return getFramebufferSize(); }
    Vec2i getCursorPosition() const { return Vec2i{0, 0}; }
    bool isMultisampled() const { return false; }
    bool isWindowless() const { return headless_ || windowless_; }
    bool isHeadless() const { return headless_; }
    GLFWwindow* getGlfwWindow() const { return glfw_; }
    void updateInput() {}
    bool isKeyHeld(i32 /*key*/) const { return false; }
    bool isMouseButtonDown(i32 /*button*/) const { return false; }
    bool wasMouseButtonPressed(i32 /*button*/) const { return false; }
    bool isShiftDown() const { return false; }
    bool isAltDown() const { return false; }
    bool isControlDown() const { return false; }
    ScrollDelta getScrollDelta() const { return {}; }
    std::string title() const;

    // The headless EGL display and context (null with a native window).
    void* eglDisplay() const { return eglDisplay_; }
    void* eglContext() const { return eglContext_; }

private:
    Window() = default;
    bool createHeadless(std::string* error);
    bool createGlfw(const Config::KavoSettingsWindow& settings, std::string* error);
    void runTasks();

    bool headless_ = false;
    bool windowless_ = false;
    GLFWwindow* glfw_ = nullptr;
    void* eglDisplay_ = nullptr;
    void* eglContext_ = nullptr;
    void* eglSurface_ = nullptr;
    Vec2i size_{0, 0};
    mutable std::mutex mutex_; // Window::tasks and title
    std::condition_variable wake_;
    std::vector<std::function<void()>> tasks_;
    std::string title_;
};

} // namespace Kavo
