#pragma once
// The session task's handling of one decoded server message: the login
// state, the heartbeat instants, the pending requests, and the event (at
// most one) the plug-in gets. Runs on the client thread; every lock it takes
// is released before it returns.

#include "fleet_client/client_shared.h"

namespace fleet_client {

std::optional<ServerEvent> handle_server_message(ClientShared& shared, fleet_shared::ServerMessage message,
                                                 const asio::ip::tcp::endpoint& server);

// "Connected to 127.0.0.1:32000" form of an end point.
std::string endpoint_text(const asio::ip::tcp::endpoint& endpoint);

} // namespace fleet_client
