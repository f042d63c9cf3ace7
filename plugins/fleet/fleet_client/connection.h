#pragma once
// The client thread's connection task: resolve, bind and connect (2000 ms
// per try), TLS 1.3 with the client certificate and the default fleet
// server name (SNI and host check), one session task reading, the writer
// loop writing `client_queue`, and teardown that closes the reader too, so
// a late answer of an old connection never reaches the next one.

#include "fleet_client/client_shared.h"
#include "fleet_client/connection_timings.h"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ssl/context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <functional>
#include <string>
#include <vector>

namespace fleet_client {

struct ConnectionContext {
    std::shared_ptr<ClientShared> shared;
    std::shared_ptr<asio::ssl::context> tls;
    ConnectionTimings timings;
    // The writer's and the reader's wake-ups, each cancelled when its queue
    // changes (client_queue: the writer waits for a message; server_queue:
    // the reader waits for room). Two timers, because arming a timer
    // cancels the wait already on it: one shared timer would make the two
    // waits wake each other for ever.
    std::shared_ptr<asio::steady_timer> client_queue_changed;
    std::shared_ptr<asio::steady_timer> server_queue_changed;
};

asio::awaitable<void> run_client_connection(ConnectionContext context);

struct Connected {
    asio::ip::tcp::socket socket;
    asio::ip::tcp::endpoint address;
    asio::ip::address bind_ip;
};

// Never fails: lookups and passes over the resolved addresses are retried.
asio::awaitable<Connected> connect_to_server(std::string server_address, std::vector<BindCandidate> binds,
                                             ConnectionTimings timings);

// "host:port", "a.b.c.d:port" or "[v6]:port" into host and port texts.
bool split_host_port(const std::string& text, std::string& host, std::string& port);

} // namespace fleet_client
