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

private:
    ImGuiContext* context_ = nullptr;
};

} // namespace Kavo::test
