#pragma once
// The program's one call into the P2P sessions, kept apart from session.h so
// that start-up code does not compile the sessions' asio runtime.

namespace net::link::p2p {

// Makes network managers created through the flat interface run P2P sessions.
void install_p2p_negotiator();

} // namespace net::link::p2p
