#pragma once
// Kavo::GuiContext: binds Dear ImGui to the program's window. Creates the one
// ImGui context of the process, starts the window's platform glue and the
// OpenGL 3 renderer back-end ("#version 450"), routes ImGui's clipboard
// through the window, and offers the per-frame steps:
//   beginFrame(window size, framebuffer size) -> ImGui calls -> render() -> renderDrawData()
// Render thread, with the GL context current. Only one may exist at a time.

#include <memory>
#include <string>

#include "math/vec.h"

namespace Kavo {

class Window;

class GuiContext {
public:
    struct New {
        // window: the program's window (clipboard, input), not owned; outlives the context.
        // layoutFile: where Dear ImGui keeps its window layout between runs
        // (empty: nowhere; the program passes its per-user settings folder's
        // "imgui.ini", never the working folder).
        static GuiContext create(Window* window, const std::string& layoutFile = {});
    };

    GuiContext(); // empty
    ~GuiContext();
    GuiContext(GuiContext&& other) noexcept;
    GuiContext& operator=(GuiContext&& other) noexcept;
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    explicit operator bool() const { return record != nullptr; }

    // Sizes in pixels from the caller (the local window's, or a configurator client's).
    void beginFrame(Vec2i windowSize, Vec2i framebufferSize);
    // Ends the frame and builds its draw data.
    void render();
    // Draws the frame's draw data with the OpenGL 3 back-end when it is valid.
    void renderDrawData();

    struct Record;

private:
    std::unique_ptr<Record> record;
};

} // namespace Kavo
