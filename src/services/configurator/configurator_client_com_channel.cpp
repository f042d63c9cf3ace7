// The client's com channel side, apart so that a program without com channels
// links no more.
#include "services/com_channel/com_channel_manager.h"
#include "services/configurator/configurator_checks.h"
#include "services/configurator/configurator_client.h"
#include "services/configurator/configurator_protocol.h"

namespace Kavo {

void configurator_client_poll_clipboard(ConfiguratorClientHandle* handle, const Uuid& linkUuid,
                                        ComChannelManager* comChannelManager) {
    KAVO_REQUIRE_NOT_NULL(comChannelManager, "com_channel_manager");
    const i32 count = comChannelManager->getMessageCount(linkUuid, configurator::kClipboardChannel);
    for (i32 i = 0; i < count; ++i) {
        const ComChannelBytes bytes = comChannelManager->getMessage(linkUuid, configurator::kClipboardChannel, i);
        if (bytes.data == nullptr || bytes.size <= 0) {
            continue;
        }
        configurator::ZirodavaToPlayerUdpMessage message;
        if (configurator::decode(std::span<const u8>(bytes.data, static_cast<std::size_t>(bytes.size)), &message,
                                 nullptr)) {
            configurator::client_set_pending_clipboard(handle, std::move(message.text));
        }
    }
}

} // namespace Kavo
