#pragma once
// kavo_crash_handler_server's main loop: listens on the socket it was given,
// accepts the one program that started it, and answers its crash request by
// writing a dump and a report (crash_report.h) before acknowledging.

#include <string>

namespace kavo_crash_handler::server {

// Process exit code: 0 when the program closed the connection (it ended,
// crashed or not), non-zero when the socket could not be set up, nobody
// connected in time, the peer was another user or broke the protocol.
int run_server(const std::string& socketName, const std::string& applicationName);

} // namespace kavo_crash_handler::server
