/*
 * Picks the GLFW or EGL route by whether the window has a GLFW handle, both for loading GL
 * functions and for creating the worker's context.
 */
#include "engine/window_adapter.h"

#include <EGL/egl.h>

#include "window/window.h"
#include "graphics/gl/gl_context.h"
#include "graphics/gl/global.h"

namespace Kavo {

void init_graphics_for_window(Window& window) {
    if (window.getGlfwWindow() != nullptr) {
        kavo_graphics_init();
    } else {
        kavo_graphics_init(eglGetProcAddress);
    }
}

std::unique_ptr<GlContext> create_worker_context(Window& window) {
    if (window.getGlfwWindow() != nullptr) {
        return GlContext::New::create(window.getGlfwWindow());
    }
    // With neither a GLFW handle nor a headless context, the caller gets null.
    GlContext* render = window.getHeadlessContext();
    if (render == nullptr) {
        return nullptr;
    }
    return GlContext::New::createSharedEgl(render->eglDisplay(), render->eglContext());
}

} // namespace Kavo
