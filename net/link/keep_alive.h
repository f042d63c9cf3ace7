#pragma once
// link::keep_alive: the "Connection Keep Alive" thread of a connection with a
// fixed destination. It sends the 2-byte datagram 00 05 through the
// connection's tunnel once per period (333 ms by default; the next wait starts
// after the send returns). Receiver links, whose destinations are learned,
// get a KeepAlive without a thread.

#include <cstdint>
#include <memory>
#include <thread>

#include "net/link/bounded_queue.h"
#include "net/link/tunnel.h"

namespace net::link::keep_alive {

class KeepAlive {
public:
    // A thread that cannot be started ends the process ("Failed to spawn keep alive thread").
    KeepAlive(std::shared_ptr<Tunnel> tunnel, bool destination_is_learned, std::int64_t period_ns);
    // Stops and joins the thread at once; no keep-alive leaves after it returns.
    ~KeepAlive();
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

    bool has_thread() const { return thread_.joinable(); }

private:
    std::shared_ptr<BoundedQueue<int>> shutdown_;
    std::thread thread_;
};

} // namespace net::link::keep_alive
