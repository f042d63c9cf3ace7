/*
 * Gives the render loop an OpenGL context, from either a GLFW window or a headless EGL pbuffer,
 * and a task queue between threads. Creation leaves the context current on the calling thread, so
 * releaseContext must run there before makeContextCurrent on another thread. Posted tasks collect
 * under the mutex and run inside pumpEvents, so a caller waiting on one depends on the pump
 * turning. After creation, the non-null handle decides which backend a method uses.
 */
#include "engine/standins/window.h"

#include <chrono>
#include <future>

#define GLFW_INCLUDE_NONE
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLFW/glfw3.h>

#include "graphics/gl/global.h"
#include "utils/log.h"
#include "utils/thread.h"

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace Kavo {

std::unique_ptr<Window> Window::New::create(ApplicationType /*type*/, const std::string& title,
                                            const Config::KavoSettingsWindow& settings, WindowSwitches switches,
                                            WindowRemoteClient* /*remote*/, std::string* error) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<Window> window(new Window());
    window->headless_ = switches.headless;
    window->windowless_ = switches.windowless;
    window->title_ = title;
    std::string reason;
    // Headless wins when both switches are set; windowless matters only to the GLFW path.
    const bool ok = switches.headless ? window->createHeadless(&reason) : window->createGlfw(settings, &reason);
    if (!ok) {
        KAVO_LOG_ERROR("%s", reason.c_str());
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    }
    return window;
}

bool Window::createHeadless(std::string* error) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) {
        *error = "EGL has no platform displays (eglGetPlatformDisplayEXT)";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        *error = "Unable to open the surfaceless EGL display";
        return false;
    }
    // The bound API is per-thread state that starts as OpenGL ES, so desktop GL must be bound
    // before the context is created.
    eglBindAPI(EGL_OPENGL_API);
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                    EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                    EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                    EGL_DEPTH_SIZE,   24,              EGL_STENCIL_SIZE,    8,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count != 1) {
        *error = "No EGL config for a headless OpenGL context";
        return false;
    }
    const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     4,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (context == EGL_NO_CONTEXT) {
        *error = "Unable to create a headless OpenGL 4.5 core context";
        return false;
    }
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, pbufferAttribs);
    // Stored before the context is made current, so that if that step fails the destructor still
    // finds the surface and context to destroy.
    eglDisplay_ = display;
    eglContext_ = context;
    eglSurface_ = surface;
    size_ = Vec2i{16, 16};
    if (!eglMakeCurrent(display, surface, surface, context)) {
        *error = "Unable to make the headless EGL context current";
        return false;
    }
    return true;
}

bool Window::createGlfw(const Config::KavoSettingsWindow& settings, std::string* error) {
    if (!glfwInit()) {
        *error = "No display: the window cannot open (start with --headless to run without one)";
        return false;
    }
    gl_set_window_hints();
    // Hints affect only windows created afterwards, so this has to precede glfwCreateWindow.
    glfwWindowHint(GLFW_VISIBLE, windowless_ ? GLFW_FALSE : GLFW_TRUE);
    // Each dimension falls back on its own: 0x900 opens as 1280x900.
    glfw_ = glfwCreateWindow(settings.width > 0 ? settings.width : 1280, settings.height > 0 ? settings.height : 720,
                             title_.c_str(), nullptr, nullptr);
    if (glfw_ == nullptr) {
        *error = "Unable to create the application window";
        return false;
    }
    glfwMakeContextCurrent(glfw_);
    glfwGetFramebufferSize(glfw_, &size_.x, &size_.y);
    return true;
}

Window::~Window() {
    if (glfw_ != nullptr) {
        glfwDestroyWindow(glfw_);
        glfwTerminate();
    }
    if (eglDisplay_ != nullptr) {
        // Unbound first, because EGL puts off destroying a surface or context that is still
        // current.
        eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (eglSurface_ != nullptr) {
            eglDestroySurface(eglDisplay_, eglSurface_);
        }
        eglDestroyContext(eglDisplay_, eglContext_);
        // The display stays initialised: shared contexts of other threads may
        // still be torn down after this, and Mesa keeps one display per process.
    }
}

void Window::runTasks() {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The swap lets tasks run without the lock held, so a task may itself call postTask; what
        // it adds waits for the next runTasks.
        run.swap(tasks_);
    }
    for (auto& task : run) {
        task();
    }
}

void Window::pumpEvents() {
    if (glfw_ != nullptr) {
        // Returns early on any window event, including the empty one postTask sends.
        glfwWaitEventsTimeout(0.005);
        glfwGetFramebufferSize(glfw_, &size_.x, &size_.y);
    } else {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate catches a task queued before the wait began, whose notification would
        // otherwise be missed, and ignores spurious wake-ups.
        wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !tasks_.empty(); });
    }
    runTasks();
}

void Window::releaseContext() {
    if (glfw_ != nullptr) {
        glfwMakeContextCurrent(nullptr);
    } else if (eglDisplay_ != nullptr) {
        eglMakeCurrent(eglDisplay_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

void Window::makeContextCurrent() {
    if (glfw_ != nullptr) {
        glfwMakeContextCurrent(glfw_);
    } else if (eglDisplay_ != nullptr) {
        // The thread taking over the context may not be the one that created it, and the API
        // binding does not carry over between threads.
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(eglDisplay_, eglSurface_, eglSurface_, eglContext_);
    }
}

void Window::postTask(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    // This wakes a headless pump; a GLFW pump sleeps in its event wait instead and needs the empty
    // event below.
    wake_.notify_one();
    if (glfw_ != nullptr) {
        glfwPostEmptyEvent();
    }
}

bool Window::postTaskAndWait(std::function<void()> task) {
    // Thread 0 runs the task at once: queueing it and then blocking would stall a pump running on
    // that same thread.
    if (get_thread_info() == 0) {
        task();
        return true;
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    postTask([task = std::move(task), done] {
        task();
        done->set_value();
    });
    finished.wait();
    return true;
}

// Tasks run in posting order, so from a thread other than 0 the return of this empty one means
// those queued earlier have finished. On thread 0 it runs directly and drains nothing.
void Window::stopCallbacks() {
    postTaskAndWait([] {});
}

void Window::setApplicationTitle(const std::string& title) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        title_ = title;
    }
    // GLFW allows title changes only on the main thread, hence the task; title() may give the new
    // text before the window shows it.
    if (glfw_ != nullptr) {
        postTask([this, title] { glfwSetWindowTitle(glfw_, title.c_str()); });
    }
}

std::string Window::title() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return title_;
}

void Window::swapBuffers() {
    if (glfw_ != nullptr) {
        glfwSwapBuffers(glfw_);
    }
}

// The swap interval belongs to the context current on the calling thread, so one must be current
// here.
void Window::setVsync(bool on) {
    if (glfw_ != nullptr) {
        glfwSwapInterval(on ? 1 : 0);
    }
}

// Reading a close request consumes it: the flag is cleared, so one click on the close button gives
// true once and then false.
bool Window::shouldClose() {
    if (glfw_ == nullptr) {
        return false;
    }
    const bool close = glfwWindowShouldClose(glfw_) != 0;
    if (close) {
        glfwSetWindowShouldClose(glfw_, GLFW_FALSE);
    }
    return close;
}

// Framebuffer pixels, as measured at creation or by the latest GLFW pump; a headless window stays
// at 16x16.
Vec2i Window::getWindowSize() const {
    return size_;
}

Vec2i Window::getFramebufferSize() const {
    return size_;
}

} // namespace Kavo
