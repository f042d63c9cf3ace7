#include "graphics/gl/gl_context.h"

#include <atomic>
#include <mutex>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_EGL
#include <EGL/egl.h>
#include <GLFW/glfw3native.h>

#include "utils/log.h"

namespace Kavo {

namespace {
std::mutex gRunnerMutex;
GlContext::MainThreadRunner gRunner;
std::atomic<bool> gMainThreadKnown{false};
std::thread::id gMainThread;
} // namespace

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

void GlContext::setMainThreadRunner(MainThreadRunner runner) {
    std::lock_guard<std::mutex> lock(gRunnerMutex);
    gRunner = std::move(runner);
}

void GlContext::markMainThread() {
    gMainThread = std::this_thread::get_id();
    gMainThreadKnown = true;
}

bool GlContext::onMainThread() {
    return gMainThreadKnown && std::this_thread::get_id() == gMainThread;
}

const i32* gl_egl_context_attributes() {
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

static std::unique_ptr<GlContext::Impl> create_egl(GLFWwindow* share) {
    EGLDisplay display = glfwGetEGLDisplay();
    EGLContext shareContext = glfwGetEGLContext(share);
    if (display == EGL_NO_DISPLAY || shareContext == EGL_NO_CONTEXT) {
        return nullptr;
    }
    EGLint configId = 0;
    eglQueryContext(display, shareContext, EGL_CONFIG_ID, &configId);
    const EGLint configAttribs[] = {EGL_CONFIG_ID, configId, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &configCount) || configCount != 1) {
        KAVO_LOG_ERROR("No EGL config for a shared context (0x%x)", eglGetError());
        return nullptr;
    }
    // The bound API is per thread: bind OpenGL before creating and before making current.
    eglBindAPI(EGL_OPENGL_API);
    EGLContext context = eglCreateContext(display, config, shareContext, gl_egl_context_attributes());
    if (context == EGL_NO_CONTEXT) {
        KAVO_LOG_ERROR("Unable to create a shared EGL context (0x%x)", eglGetError());
        return nullptr;
    }
    auto impl = std::make_unique<GlContext::Impl>();
    impl->display = display;
    impl->context = context;
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    impl->surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
    // Without a pbuffer the context runs surfaceless (EGL_KHR_surfaceless_context).
    return impl;
}

static std::unique_ptr<GlContext::Impl> create_glfw(GLFWwindow* share) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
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
        if (GlContext::onMainThread()) {
            glfwDestroyWindow(w);
            return;
        }
        GlContext::MainThreadRunner runner;
        {
            std::lock_guard<std::mutex> lock(gRunnerMutex);
            runner = gRunner;
        }
        if (runner) {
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
    if (glfwGetWindowAttrib(share, GLFW_CONTEXT_CREATION_API) == GLFW_EGL_CONTEXT_API) {
        impl = create_egl(share);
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

GlContextScope GlContext::makeCurrent() {
    if (isEgl()) {
        eglBindAPI(EGL_OPENGL_API);
        if (!eglMakeCurrent(impl->display, impl->surface, impl->surface, impl->context)) {
            KAVO_LOG_ERROR("Unable to make the shared EGL context current (0x%x)", eglGetError());
        }
        eglSwapInterval(impl->display, 0);
    } else {
        glfwMakeContextCurrent(impl->window);
        glfwSwapInterval(0);
    }
    return GlContextScope(this);
}

void GlContext::release() {
    if (isEgl()) {
        eglMakeCurrent(impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    } else {
        glfwMakeContextCurrent(nullptr);
    }
}

void GlContext::swapBuffers() {
    if (isEgl()) {
        if (impl->surface != EGL_NO_SURFACE) {
            eglSwapBuffers(impl->display, impl->surface);
        }
    } else {
        glfwSwapBuffers(impl->window);
    }
}

GlContextScope::GlContextScope(GlContext* c) : context(c) {}

GlContextScope::GlContextScope(GlContextScope&& other) noexcept : context(other.context) {
    other.context = nullptr;
}

GlContextScope::~GlContextScope() {
    if (context != nullptr) {
        context->release();
    }
}

} // namespace Kavo
