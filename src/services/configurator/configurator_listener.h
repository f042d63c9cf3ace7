#pragma once
// The configurator server's runtime thread: the TLS context, the listener
// on the chosen address and port, the mDNS advertisement while it listens,
// and the accept loop that admits connections within the connection budget.

#include <memory>
#include <string>

#include "services/configurator/configurator_server_state.h"

namespace Kavo::configurator {

struct ListenOptions {
    std::string address;
    u16 port = 0;
    TlsFiles files;
    std::string mdnsInterface;
    bool mdnsEnabled = true;
};

// The runtime thread's body: listens (or logs why not) and serves clients
// until the poster is stopped.
void run_server(std::shared_ptr<ServerState> state, std::shared_ptr<IoPoster> poster, ListenOptions options);

} // namespace Kavo::configurator
