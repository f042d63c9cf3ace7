/*
 * Builds and tears down Dear ImGui with its platform glue and OpenGL 3 back-end behind a movable
 * handle; a non-null record marks the handle that owns the context. The clipboard callbacks reach
 * the window through a file-level pointer, which create() sets and the destructor clears.
 */
#include "gui/gui_context.h"

#include <cstring>
#include <string>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "utils/kavo_assert.h"
#include "window/imgui_compat.h"
#include "window/imgui_platform.h"
#include "window/window.h"

namespace Kavo {

// Lives on the heap so that moving the handle leaves layoutFile at the same address; Dear ImGui
// stores the pointer, not a copy.
struct GuiContext::Record {
    Window* window = nullptr;
    std::string layoutFile; // io.IniFilename points into it
};

namespace {

// Process-wide, read by the clipboard callbacks (render thread).
Window* gClipboardWindow = nullptr;
char gClipboardBuffer[4096] = {};

// The returned text stays valid until the next call overwrites the buffer. Clipboard text beyond
// 4095 bytes is cut to leave room for the terminator.
const char* get_clipboard(void* /*user*/) {
    if (gClipboardWindow != nullptr) {
        const std::string text = gClipboardWindow->getClipboardText();
        const size_t n = std::min(text.size(), sizeof(gClipboardBuffer) - 1);
        std::memcpy(gClipboardBuffer, text.data(), n);
        gClipboardBuffer[n] = '\0';
    }
    return gClipboardBuffer;
}

void set_clipboard(void* /*user*/, const char* text) {
    if (gClipboardWindow != nullptr) {
        gClipboardWindow->setClipboardText(text != nullptr ? text : "");
    }
}

} // namespace

GuiContext GuiContext::New::create(Window* window, const std::string& layoutFile) {
    GuiContext handle;
    handle.record = std::make_unique<Record>();
    handle.record->window = window;
    handle.record->layoutFile = layoutFile;
    gClipboardWindow = window;
    gClipboardBuffer[0] = '\0';

    // The check asserts inside the library only in debug builds: test its answer here.
    if (!kavo_imgui_check_version()) {
        dump_core_and_abort("Dear ImGui version or data layout differs from " KAVO_IMGUI_VERSION);
    }
    ImGui::CreateContext();
    imgui_platform::init();
    ImGui_ImplOpenGL3_Init(KAVO_IMGUI_GLSL_VERSION);

    ImGuiIO& io = ImGui::GetIO();
    // Dear ImGui's default is "imgui.ini" in the working folder.
    io.IniFilename = handle.record->layoutFile.empty() ? nullptr : handle.record->layoutFile.c_str();
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange; // the window sets the cursor
    io.GetClipboardTextFn = get_clipboard;
    io.SetClipboardTextFn = set_clipboard;
    io.ClipboardUserData = nullptr;
    return handle;
}

GuiContext::GuiContext() = default;

// The back-ends go before the context because they keep their state in it. The record is freed
// after this body, so layoutFile still exists when DestroyContext() saves the layout.
GuiContext::~GuiContext() {
    if (!record) {
        return;
    }
    ImGui_ImplOpenGL3_Shutdown();
    imgui_platform::shutdown();
    ImGui::DestroyContext();
    gClipboardWindow = nullptr;
}

GuiContext::GuiContext(GuiContext&& other) noexcept : record(std::move(other.record)) {}

GuiContext& GuiContext::operator=(GuiContext&& other) noexcept {
    if (this != &other) {
        // The temporary takes the current record, and its destructor runs the full shutdown.
        // Assigning an empty handle therefore closes the context.
        GuiContext old(std::move(*this));
        record = std::move(other.record);
    }
    return *this;
}

void GuiContext::beginFrame(Vec2i windowSize, Vec2i framebufferSize) {
    ImGui_ImplOpenGL3_NewFrame();
    imgui_platform::new_frame(windowSize, framebufferSize);
    // Comes last because it reads the display size and input prepared for this frame.
    ImGui::NewFrame();
}

void GuiContext::render() {
    ImGui::Render();
}

void GuiContext::renderDrawData() {
    ImDrawData* data = ImGui::GetDrawData();
    if (data != nullptr && data->Valid) {
        ImGui_ImplOpenGL3_RenderDrawData(data);
    }
}

} // namespace Kavo
