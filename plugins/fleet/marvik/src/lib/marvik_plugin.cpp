// The library's entry: the two exports, one global instance "Fleet Client",
// and the role chosen once at init from the host's application type (0, the
// player application: the operator station; anything else, kavo_zirodava
// included: the vehicle's streamer).
#include <memory>

#include "kavo_plugin_sdk/gui_params.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "lib/host.h"
#include "lib/log.h"
#include "lib/marvik_plugin.h"
#include "lib/widgets.h"
#include "zirodava/zirodava_role.h"

namespace marvik {

std::unique_ptr<kavo_sdk::Plugin> create_marvik(kavo_sdk::InitParams& params) {
    const bool player = params.get_application_type() == kPlayerApplication;
    std::string error;
    auto context = RoleContext::real(!player, &error);
    if (!context) {
        kavo_sdk::fatal("No private key folder available: " + error);
    }
    if (player) {
        return create_player_plugin(params, std::move(*context));
    }
    log(LogLevel::Info, kStreamerTarget, "Fleet Client runs as the vehicle's streamer");
    return std::make_unique<RolePlugin<ZirodavaRole>>(std::move(*context));
}

} // namespace marvik

KAVO_PLUGIN_ENTRY(marvik::kFleetClientUuid, "Fleet Client", marvik::create_marvik, "marvik")
