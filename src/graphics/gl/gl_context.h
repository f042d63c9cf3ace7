#pragma once
// Kavo::GlContext: a second GL context that shares textures, buffers and
// programs with the application window's context, for threads that must
// touch GL without stalling the render thread (the asynchronous GL worker,
// the texture downloader). Framebuffers and vertex arrays are not shared.
//
// X11 lets only the main thread create GLFW windows, so a context is made
// one of three ways, in this order:
//   1. the share window's context is an EGL context (gl_set_window_hints):
//      an EGL context with a 1 x 1 pbuffer, created on the calling thread;
//   2. the caller is the main thread: a hidden 1 x 1 GLFW window;
//   3. otherwise through the main-thread runner (setMainThreadRunner), which
//      posts the creation to the main thread and waits for it.
// Without any of these, creation fails (null) with a log line.

#include <functional>
#include <memory>

#include "utils/types.h"

struct GLFWwindow;

namespace Kavo {

class GlContext;

// The EGL attribute list of every context the program makes through EGL:
// OpenGL 4.5 core, forward compatible (EGLint pairs ending with EGL_NONE).
const i32* gl_egl_context_attributes();

// Makes a context current on this thread for its lifetime; on destruction no
// context is current on this thread.
class GlContextScope {
public:
    explicit GlContextScope(GlContext* context);
    ~GlContextScope();
    GlContextScope(GlContextScope&& other) noexcept;
    GlContextScope& operator=(GlContextScope&&) = delete;
    GlContextScope(const GlContextScope&) = delete;
    GlContextScope& operator=(const GlContextScope&) = delete;

private:
    GlContext* context;
};

class GlContext {
public:
    struct New {
        // share: the application window; null on failure.
        static std::unique_ptr<GlContext> create(GLFWwindow* share);
        // Shares with an EGL context made without a window (the headless
        // application context on Mesa's surfaceless platform): display and
        // context are an EGLDisplay and EGLContext. Null on failure.
        static std::unique_ptr<GlContext> createSharedEgl(void* display, void* shareContext);
    };
    // Runs a task on the main thread and returns after it ran (the window's
    // event pump provides it). Used for creation and destruction of GLFW
    // hidden windows from other threads.
    using MainThreadRunner = std::function<void(const std::function<void()>&)>;
    static void setMainThreadRunner(MainThreadRunner runner);
    // The render context of a program without a native window: an EGL
    // context on Mesa's surfaceless platform (no display needed) with a
    // width x height pbuffer; share: a context to share objects with, or
    // null. Null on failure, logged. Its display and context serve
    // New::createSharedEgl (eglDisplay, eglContext).
    static std::unique_ptr<GlContext> createHeadless(i32 width, i32 height, GlContext* share = nullptr);
    void* eglDisplay() const;
    void* eglContext() const;
    // Marks the calling thread as the one that initialised GLFW.
    static void markMainThread();
    static bool onMainThread();

    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    // Current on this thread, swap interval 0.
    GlContextScope makeCurrent();
    // Current on this thread until release() or another context is made current.
    void makeCurrentUnscoped();
    void swapBuffers();
    void release(); // no context current on this thread
    bool isEgl() const;

    struct Impl;

private:
    explicit GlContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
