// The player role's instance over the SDK: the role, and its own GUI (the
// connection window) painted over the host's view.
#include <imgui.h>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/gui_params.h"
#include "kavo_plugin_sdk/kavo_plugin_gui.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/marvik_plugin.h"
#include "lib/widgets.h"
#include "player/connection_ui/style.h"
#include "player/player_role.h"

namespace marvik {
namespace {

class PlayerPlugin final : public kavo_sdk::Plugin {
public:
    PlayerPlugin(kavo_sdk::InitParams& params, RoleContext context, PlayerOptions options)
        : role_(std::move(context), make_sdk_channels(params), std::move(options)) {
        // A host without a GL context (a headless host with no view) offers
        // no loader: the role runs without its window.
        auto lookup = reinterpret_cast<KavoGlLoaderFn (*)()>(params.gl_loader());
        const KavoGlLoaderFn loader = lookup != nullptr ? lookup() : nullptr;
        if (loader == nullptr) {
            log(LogLevel::Warn, kPlayerTarget, "No GL context: the connection window is not shown");
            return;
        }
        // A GUI that cannot be made (no painter in this context: its error is
        // logged) leaves the role running without its window.
        try {
            gui_ = kavo_sdk::PluginGui::create(reinterpret_cast<kavo_sdk::GlLoader>(loader));
        } catch (const kavo_sdk::FatalError&) {
            log(LogLevel::Warn, kPlayerTarget, "The connection window is not shown: its GUI could not be made");
            return;
        }
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGui::SetCurrentContext(gui_->context());
        apply_style(ImGui::GetStyle());
        role_.set_text_styles(install_fonts(*ImGui::GetIO().Fonts));
        ImGui::SetCurrentContext(previous);
    }
    void update(kavo_sdk::UpdateParams& params) override {
        auto host = make_sdk_host(params);
        if (gui_ == nullptr) {
            role_.update(*host);
            return;
        }
        role_.update(*host, [&](const std::function<void()>& build) {
            gui_->run(params, [&](ImGuiContext*) { build(); });
        });
    }
    bool hasDraw() const override { return true; }
    void draw(kavo_sdk::DrawParams& params) override {
        if (gui_ != nullptr) {
            gui_->paint(params);
        }
    }
    void gui(kavo_sdk::GuiParams& params) override {
        auto widgets = make_sdk_widgets(params);
        role_.gui(*widgets);
    }

private:
    PlayerRole role_;
    std::unique_ptr<kavo_sdk::PluginGui> gui_;
};

} // namespace

std::unique_ptr<kavo_sdk::Plugin> create_player_plugin(kavo_sdk::InitParams& params, RoleContext context) {
    PlayerOptions options;
    options.fleet_address = params.query_data_text("fleet_address");
    options.hide_connection_window = params.get_setting_int32("marvik_connection_ui_hidden") == 1;
    options.auto_upload = params.get_setting_int32("auto_upload") == 1;
    log(LogLevel::Info, kPlayerTarget, "Fleet Client runs as the operator station's player");
    return std::make_unique<PlayerPlugin>(params, std::move(context), std::move(options));
}

} // namespace marvik
