// A plug-in built on the SDK with a GUI of its own: a red 40 x 40 point window
// at the left edge of its screen (x 400 points while the host's GUI is shown),
// painted into the host's frame in every draw callback.
#include <imgui.h>

#include <memory>

#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/kavo_plugin_gui.h"

namespace {

class GuiWindowPlugin : public kavo_sdk::Plugin {
public:
    explicit GuiWindowPlugin(kavo_sdk::InitParams& params) : gui_(kavo_sdk::PluginGui::create(params)) {}
    void update(kavo_sdk::UpdateParams& params) override {
        gui_->run(params, [](ImGuiContext*) {
            const float left = ImGui::GetIO().DisplaySize.x >= 400.0f + 40.0f ? 400.0f : 0.0f;
            ImGui::SetNextWindowPos(ImVec2(left, 0));
            ImGui::SetNextWindowSize(ImVec2(40, 40));
            ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1, 0, 0, 1));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
            ImGui::Begin("Red", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::End();
            ImGui::PopStyleVar();
            ImGui::PopStyleColor();
        });
    }
    bool hasDraw() const override { return true; }
    void draw(kavo_sdk::DrawParams& params) override { gui_->paint(params); }

private:
    std::unique_ptr<kavo_sdk::PluginGui> gui_;
};

std::unique_ptr<kavo_sdk::Plugin> create(kavo_sdk::InitParams& params) {
    return std::make_unique<GuiWindowPlugin>(params);
}

} // namespace

KAVO_PLUGIN_ENTRY("eeeeeeee-2222-4333-8444-555555555555", "Gui Window Test", create, "gui_window_plugin")
