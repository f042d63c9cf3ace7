#pragma once
// The client's time limits (the handle's periods and heartbeat time-out, the
// connection task's waits) and name lookup, which the plug-in sets through
// the client's options without compiling the task itself; tests shorten them.

#include "fleet_client/client_shared.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace fleet_client {

// Host and port texts to addresses, in place of the system's resolver
// (tests name a server with several addresses); empty: nothing found.
using NameLookup = std::function<std::vector<TcpEndpoint>(const std::string& host, const std::string& port)>;

struct ConnectionTimings {
    // The login, heartbeat and vehicle-list periods run when more than this
    // (in whole milliseconds) passed since their last run.
    std::chrono::milliseconds period{2000};
    // A reset when the server's heartbeat answers stop for longer than this.
    std::chrono::milliseconds heartbeat_timeout{10000};
    std::chrono::milliseconds connect_timeout{2000};
    std::chrono::milliseconds lookup_retry{2000};
    std::chrono::milliseconds tls_retry{1000};
    std::chrono::milliseconds watch_period{1000};
    NameLookup lookup; // empty: the system's resolver
};

} // namespace fleet_client
