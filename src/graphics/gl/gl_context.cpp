/*
 * Creates GL contexts that share objects with an existing one, and makes them current or releases
 * them on the calling thread. A context has one of two forms, a raw EGL context or a hidden GLFW
 * window, and isEgl picks the branch in the methods that differ. GLFW windows belong to the main
 * thread, so their creation and destruction are passed to a registered runner when requested
 * elsewhere. At startup, markMainThread and setMainThreadRunner should therefore come before any
 * worker asks for a context. GlContextScope ties the release to a C++ scope.
 */
#include "graphics/gl/gl_context.h"

#include <atomic>
#include <mutex>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_EGL
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLFW/glfw3native.h>

#include "utils/log.h"

namespace Kavo {

namespace {
std::mutex gRunnerMutex; // guards gRunner
GlContext::MainThreadRunner gRunner;
// Written after gMainThread and read before it, so a thread that sees true also sees the stored
// id.
std::atomic<bool> gMainThreadKnown{false};
std::thread::id gMainThread;
} // namespace

// An OpenGL 4.5 core, forward-compatible EGL context of the config.
const i32* gl_egl_context_attributes() {
    // The array is handed out as i32 pointers but read by EGL as EGLint. Being static, it outlives
    // the call; EGL_NONE ends the key and value pairs.
    static_assert(sizeof(EGLint) == sizeof(i32));
    static const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        5,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                                        EGL_TRUE,
                                        EGL_NONE};
    return attributes;
}

// EGL_NO_CONTEXT as the share gives a context that shares nothing. Failure also returns
// EGL_NO_CONTEXT, which callers must check.
static EGLContext create_core_context(EGLDisplay display, EGLConfig config, EGLContext shareContext) {
    // The bound API is per thread: bind OpenGL before creating and before making current.
    eglBindAPI(EGL_OPENGL_API);
    return eglCreateContext(display, config, shareContext, gl_egl_context_attributes());
}

// Either context or window is set, never both. The display is borrowed and not terminated here,
// because other contexts in the process may use it.
struct GlContext::Impl {
    // EGL form
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    // GLFW form: a hidden window and its deleter.
    GLFWwindow* window = nullptr;
    std::function<void(GLFWwindow*)> deleter;

    ~Impl() {
        if (context != EGL_NO_CONTEXT) {
            if (surface != EGL_NO_SURFACE) {
                eglDestroySurface(display, surface);
            }
            eglDestroyContext(display, context);
        }
        if (window != nullptr && deleter) {
            deleter(window);
        }
    }
};

// The runner must execute the job on the main thread and return only once it is done: New::create
// passes a lambda that captures locals by reference and reads the result right afterwards. It
// replaces any earlier runner.
void GlContext::setMainThreadRunner(MainThreadRunner runner) {
    std::lock_guard<std::mutex> lock(gRunnerMutex);
    gRunner = std::move(runner);
}

// Must be called on the main thread itself. Until then onMainThread answers false everywhere, and
// GLFW windows take the runner route.
void GlContext::markMainThread() {
    gMainThread = std::this_thread::get_id();
    gMainThreadKnown = true;
}

bool GlContext::onMainThread() {
    return gMainThreadKnown && std::this_thread::get_id() == gMainThread;
}

static std::unique_ptr<GlContext::Impl> create_egl(EGLDisplay display, EGLContext shareContext) {
    if (display == EGL_NO_DISPLAY || shareContext == EGL_NO_CONTEXT) {
        return nullptr;
    }
    // Looks up the config of the share context and reuses it, so that the two contexts are
    // compatible. A query by EGL_CONFIG_ID matches exactly one config, hence the test for a count
    // of 1.
    EGLint configId = 0;
    eglQueryContext(display, shareContext, EGL_CONFIG_ID, &configId);
    const EGLint configAttribs[] = {EGL_CONFIG_ID, configId, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount != 1) {
        KAVO_LOG_ERROR("No EGL config for a shared context (0x%x)", eglGetError());
        return nullptr;
    }
    EGLContext context = create_core_context(display, config, shareContext);
    if (context == EGL_NO_CONTEXT) {
        KAVO_LOG_ERROR("Unable to create a shared EGL context (0x%x)", eglGetError());
        return nullptr;
    }
    auto impl = std::make_unique<GlContext::Impl>();
    impl->display = display;
    impl->context = context;
    // One pixel is enough: the surface exists only so that the context can be made current, and
    // real rendering goes to framebuffer objects.
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    impl->surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
    // Without a pbuffer the context runs surfaceless (EGL_KHR_surfaceless_context).
    return impl;
}

// Main thread only, as GLFW requires for window calls. The hints stay in force for windows created
// later, until they are changed or reset.
static std::unique_ptr<GlContext::Impl> create_glfw(GLFWwindow* share) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // Contexts can share objects only when made through the same API, so the hidden window follows
    // the share window.
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, glfwGetWindowAttrib(share, GLFW_CONTEXT_CREATION_API));
    GLFWwindow* window = glfwCreateWindow(1, 1, "Context", nullptr, share);
    if (window == nullptr) {
        return nullptr;
    }
    auto impl = std::make_unique<GlContext::Impl>();
    impl->window = window;
    impl->deleter = [](GLFWwindow* w) {
        if (w == nullptr) {
            return;
        }
        // The last owner may be on any thread, but GLFW destroys windows on the main one.
        if (GlContext::onMainThread()) {
            glfwDestroyWindow(w);
            return;
        }
        GlContext::MainThreadRunner runner;
        {
            std::lock_guard<std::mutex> lock(gRunnerMutex);
            // Copied under the lock and called outside it; otherwise a main-thread call to
            // setMainThreadRunner could deadlock with a runner waiting for that thread.
            runner = gRunner;
        }
        if (runner) {
            // Captures the pointer by value, so the job stays valid even if it runs after this
            // deleter returns.
            runner([w] { glfwDestroyWindow(w); });
        } else {
            glfwDestroyWindow(w); // no runner: best effort on this thread
        }
    };
    return impl;
}

std::unique_ptr<GlContext> GlContext::New::create(GLFWwindow* share) {
    if (share == nullptr) {
        KAVO_LOG_ERROR("A shared GL context needs the application window");
        return nullptr;
    }
    std::unique_ptr<Impl> impl;
    // An EGL share is handled on the calling thread, since creating an EGL context is not tied to
    // the main thread. Other windows need create_glfw on the main thread, directly or through the
    // runner.
    if (glfwGetWindowAttrib(share, GLFW_CONTEXT_CREATION_API) == GLFW_EGL_CONTEXT_API) {
        impl = create_egl(glfwGetEGLDisplay(), glfwGetEGLContext(share));
    } else if (onMainThread()) {
        impl = create_glfw(share);
    } else {
        MainThreadRunner runner;
        {
            std::lock_guard<std::mutex> lock(gRunnerMutex);
            runner = gRunner;
        }
        if (runner) {
            runner([&] { impl = create_glfw(share); });
        } else {
            KAVO_LOG_ERROR("Unable to create a GL context off the main thread without a main-thread runner");
        }
    }
    // Covers failure on each route, including a missing runner, so callers need to test only for
    // null.
    if (!impl) {
        return nullptr;
    }
    return std::unique_ptr<GlContext>(new GlContext(std::move(impl)));
}

// Takes raw handles such as those from eglDisplay and eglContext, and does not take ownership of
// them. EGL_NO_DISPLAY or EGL_NO_CONTEXT gives null.
std::unique_ptr<GlContext> GlContext::New::createSharedEgl(void* display, void* shareContext) {
    std::unique_ptr<Impl> impl = create_egl(static_cast<EGLDisplay>(display), static_cast<EGLContext>(shareContext));
    if (!impl) {
        return nullptr;
    }
    return std::unique_ptr<GlContext>(new GlContext(std::move(impl)));
}

GlContext::GlContext(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
GlContext::~GlContext() = default;

bool GlContext::isEgl() const {
    return impl->context != EGL_NO_CONTEXT;
}

// Keep the returned scope: dropped as a temporary, it releases the context at the end of the
// statement. It holds a plain pointer, so the context must outlive it. A context can be current on
// only one thread at a time.
GlContextScope GlContext::makeCurrent() {
    makeCurrentUnscoped();
    return GlContextScope(this);
}

void GlContext::makeCurrentUnscoped() {
    if (isEgl()) {
        eglBindAPI(EGL_OPENGL_API);
        if (!eglMakeCurrent(impl->display, impl->surface, impl->surface, impl->context)) {
            KAVO_LOG_ERROR("Unable to make the shared EGL context current (0x%x)", eglGetError());
        }
        // Acts on the current context's surface, so it must follow the make-current call. Interval
        // 0 stops swaps from waiting for the display refresh.
        eglSwapInterval(impl->display, 0);
    } else {
        glfwMakeContextCurrent(impl->window);
        glfwSwapInterval(0);
    }
}

// Clears the calling thread's current context, so it must run on the thread that made this one
// current.
void GlContext::release() {
    if (isEgl()) {
        eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    } else {
        glfwMakeContextCurrent(nullptr);
    }
}

void GlContext::swapBuffers() {
    if (isEgl()) {
        // A surfaceless context has nothing to swap; on a pbuffer EGL treats the swap as a no-op.
        if (impl->surface != EGL_NO_SURFACE) {
            eglSwapBuffers(impl->display, impl->surface);
        }
    } else {
        glfwSwapBuffers(impl->window);
    }
}

GlContextScope::GlContextScope(GlContext* c) : context(c) {}

GlContextScope::GlContextScope(GlContextScope&& other) noexcept : context(other.context) {
    // Leaves the release to the new scope alone, so it happens once.
    other.context = nullptr;
}

GlContextScope::~GlContextScope() {
    if (context != nullptr) {
        context->release();
    }
}

std::unique_ptr<GlContext> GlContext::createHeadless(i32 width, i32 height, GlContext* share) {
    // Needs no window system: the platform is Mesa's surfaceless one. Initialising an already
    // initialised display again is allowed, so repeated calls work.
    EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        KAVO_LOG_ERROR("No EGL display on the surfaceless platform (0x%x)", eglGetError());
        return nullptr;
    }
    // The sizes are minimums; the first config in EGL's sort order is taken.
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                    EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                    EGL_DEPTH_SIZE,   24,              EGL_STENCIL_SIZE,    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount != 1) {
        KAVO_LOG_ERROR("No EGL pbuffer config on the surfaceless platform (0x%x)", eglGetError());
        return nullptr;
    }
    // A share in the GLFW form is ignored without an error, and the new context then shares
    // nothing.
    EGLContext shareContext = share != nullptr && share->isEgl() ? share->impl->context : EGL_NO_CONTEXT;
    EGLContext context = create_core_context(display, config, shareContext);
    if (context == EGL_NO_CONTEXT) {
        KAVO_LOG_ERROR("Unable to create a headless EGL context (0x%x)", eglGetError());
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->context = context;
    const EGLint pbufferAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    impl->surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
    // Unlike create_egl, a missing pbuffer is a failure here, since the caller asked for a surface
    // of a given size. Dropping impl destroys the context already made.
    if (impl->surface == EGL_NO_SURFACE) {
        KAVO_LOG_ERROR("Unable to create a %dx%d EGL pbuffer (0x%x)", width, height, eglGetError());
        return nullptr;
    }
    return std::unique_ptr<GlContext>(new GlContext(std::move(impl)));
}

// For a GLFW-backed context this is EGL_NO_DISPLAY, and eglContext gives EGL_NO_CONTEXT;
// createSharedEgl turns both down.
void* GlContext::eglDisplay() const {
    return impl->display;
}

void* GlContext::eglContext() const {
    return impl->context;
}

} // namespace Kavo
