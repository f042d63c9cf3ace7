// The player role's instance over the SDK.
#include "kavo_plugin_sdk/gui_params.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/marvik_plugin.h"
#include "lib/widgets.h"
#include "player/player_role.h"

namespace marvik {

std::unique_ptr<kavo_sdk::Plugin> create_player_plugin(kavo_sdk::InitParams& params, RoleContext context) {
    PlayerOptions options;
    options.fleet_address = params.query_data_text("fleet_address");
    options.hide_connection_window = params.get_setting_int32("marvik_connection_ui_hidden") == 1;
    options.auto_upload = params.get_setting_int32("auto_upload") == 1;
    log(LogLevel::Info, kPlayerTarget, "Fleet Client runs as the operator station's player");
    return std::make_unique<RolePlugin<PlayerRole>>(std::move(context), make_sdk_channels(params),
                                                    std::move(options));
}

} // namespace marvik
