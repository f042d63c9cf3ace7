#pragma once
// One configurator client connection: a thread that connects from the bind
// address to the server (1 s limit), runs the TLS handshake (checking the
// server against the authority and the server name, presenting the client
// certificate), then sends the queued messages one frame each and hands every
// received message to the handler. It ends at the first error, logging
// "Configurator Error: " and the error (tag configurator::connection), or
// silently when its owner stops it. A session the server ends cleanly (TLS
// close_notify) ended because another client took the stream. A connection
// is never restarted.

#include <functional>
#include <string>

#include <asio/ip/tcp.hpp>

#include "services/configurator/configurator_protocol.h"
#include "services/configurator/configurator_tls.h"
#include "services/configurator/connection_worker.h"

namespace Kavo::configurator {

// Called on the connection thread for each message from the server.
using ServerMessageHandler = std::function<void(ZirodavaToPlayerMessage&& message)>;

// How a connection ended, unless its owner stopped it.
struct ConnectionEnd {
    std::string error;
    // The server ended the session cleanly (TLS close_notify), which it does
    // only when another client took its stream.
    bool streamTaken = false;
};
// Called on the connection thread once, as the connection ends on its own.
using ConnectionEndHandler = std::function<void(const ConnectionEnd& end)>;

struct ConnectionParams {
    asio::ip::tcp::endpoint bind;
    asio::ip::tcp::endpoint server;
    TlsFiles files;
};

// queue: the client's sending end (64 messages); running: cleared by the
// owner to stop; connecting: true while the thread lives (cleared last).
using Connection = ConnectionWorkerHandle<PlayerToZirodavaMessage>;

Connection start_connection(ConnectionParams params, std::shared_ptr<ServerMessageHandler> handler,
                            std::shared_ptr<ConnectionEndHandler> onEnd = nullptr);
// Clears the stop flag, closes the queue and waits for the thread (at most
// one loop turn, or the rest of a connect or handshake attempt).
void stop_connection(Connection& connection);
bool connection_alive(const Connection& connection);

// "host:port" (a literal address or a resolvable name; IPv6 literals in
// brackets) to its first socket address; false with *error set otherwise.
bool resolve_host_port(const char* text, asio::ip::tcp::endpoint* out, std::string* error);

} // namespace Kavo::configurator
