// The per-frame work of the configurator server that touches the link layer
// and the com channels, apart so that a program without them links no more.
#include "net/link/network_manager.h"
#include "net/link/network_manager_threaded_api.h"
#include "services/com_channel/com_channel_manager.h"
#include "services/configurator/configurator_checks.h"
#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_server.h"

namespace Kavo {

void configurator_server_update(ConfiguratorServerHandle* handle, NetworkManagerHandle* network,
                                ComChannelManager* comChannelManager) {
    KAVO_REQUIRE_NOT_NULL(network, "network_manager");
    KAVO_REQUIRE_NOT_NULL(comChannelManager, "com_channel_manager");
    net::network_manager::NetworkManager* manager = network_manager_raw_handle(network);
    for (;;) {
        net::network_manager::ReceiveOutcome outcome =
            manager->try_receive(static_cast<std::uint8_t>(configurator::kConfiguratorPacketType));
        if (outcome.reason != net::network_manager::ReceiveOutcome::Reason::Packet) {
            break;
        }
        const net::link::ReceivedBytes& data = outcome.packet.data;
        configurator_server_apply_link_datagram(handle, data.data(), static_cast<i32>(data.size()),
                                                outcome.packet.encrypted);
    }
    configurator_server_update_timers(handle);
    std::string text;
    if (configurator_server_take_clipboard_out(handle, &text)) {
        std::vector<u8> payload;
        configurator::encode(configurator::ZirodavaToPlayerUdpMessage{std::move(text)}, &payload);
        comChannelManager->sendMessage(Uuid{}, configurator::kClipboardChannel, payload.data(),
                                       static_cast<i32>(payload.size()));
    }
}

} // namespace Kavo
