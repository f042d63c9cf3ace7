#pragma once
// The plug-in's identity and its role factories.

#include <memory>

#include "kavo_plugin_sdk/gui_params.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "lib/host.h"
#include "lib/role_context.h"
#include "lib/widgets.h"

namespace marvik {

inline constexpr const char* kFleetClientUuid = "4a1e4382-1d26-445a-8218-b320ed56ed69";

// One role as the host's instance: each update and gui call hands the role
// the host and the widgets of that call.
template <class Role> class RolePlugin final : public kavo_sdk::Plugin {
public:
    template <class... Args> explicit RolePlugin(Args&&... args) : role_(std::forward<Args>(args)...) {}
    void update(kavo_sdk::UpdateParams& params) override {
        auto host = make_sdk_host(params);
        role_.update(*host);
    }
    void gui(kavo_sdk::GuiParams& params) override {
        auto widgets = make_sdk_widgets(params);
        role_.gui(*widgets);
    }

private:
    Role role_;
};

// The instance for the host: the player role or the streamer role.
std::unique_ptr<kavo_sdk::Plugin> create_marvik(kavo_sdk::InitParams& params);
std::unique_ptr<kavo_sdk::Plugin> create_player_plugin(kavo_sdk::InitParams& params, RoleContext context);

} // namespace marvik
