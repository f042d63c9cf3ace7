#pragma once
// A Dear ImGui context without a window or GL, for panels checked through
// their widget state or their text (ImGui's log): display size, frame time,
// no ini file, and the font atlas built so frames can begin. The context is
// current while the object lives.
#include <imgui.h>

namespace Kavo::test {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 displaySize) {
        IMGUI_CHECKVERSION();
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = displaySize;
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context_); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // Starts a frame `seconds` after the last with the mouse at `mouse` (left
    // button held while `down`) and begins a window `title` of `size` at the
    // origin; the caller ends the window and renders.
    static void beginWindowFrame(const char* title, ImVec2 size, ImVec2 mouse, bool down, float seconds) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = seconds;
        io.MousePos = mouse;
        io.MouseDown[0] = down;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoSavedSettings);
    }

private:
    ImGuiContext* context_ = nullptr;
};

} // namespace Kavo::test
