#pragma once
// What the engine needs of the window beyond its own operations: loading GL
// for the window's context, and a context for the GL worker that shares
// objects with it (an EGL context beside the headless one, else through the
// GLFW window).

#include <memory>

namespace Kavo {

class Window;
class GlContext;

// Main thread, the window's context current.
void init_graphics_for_window(Window& window);
// Any thread; null on failure.
std::unique_ptr<GlContext> create_worker_context(Window& window);

} // namespace Kavo
