// The facade's link and com channel side, apart so that a program without
// them links no more.
#include "services/configurator_server/configurator_server.h"
#include "utils/kavo_assert.h"

namespace Kavo {

void ConfiguratorServer::update(NetworkManagerHandle* network, ComChannelManager* comChannelManager) {
    KAVO_ASSERT(handle_ != nullptr);
    configurator_server_update(handle_, network, comChannelManager);
}

} // namespace Kavo
