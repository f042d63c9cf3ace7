#pragma once
// The vehicle's control-unit link: a TCP server on its own thread with one
// single-threaded asio runtime. One control unit at a time: the reader
// takes its VehicleResponseMessages (JSON, 2 s per frame at most), the
// writer sends an EcuCommandMessage with a fresh authenticated ack_time on
// every turn (about every 10 ms). Between connections the command queue is
// drained, so no command reaches the next control unit.

#include "time_limits.h"
#include "vehicle/receiver/api.h"
#include "vehicle/vehicle_status.h"

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tpx {

struct EcuServerConfig {
    std::string address = "127.0.0.1";
    std::uint16_t port = 4000;
    std::optional<std::uint32_t> latency_limit;
    std::array<std::uint8_t, 4> mac_key{};
    TimeLimits limits;
};

// The vehicle TCP thread. Destroying the handle stops the runtime (the
// listener and an open connection close without a log line) and joins.
class EcuServerThread {
public:
    EcuServerThread(EcuServerConfig config, ControlLink link, SharedVehicleStatus status);
    ~EcuServerThread();
    EcuServerThread(const EcuServerThread&) = delete;
    EcuServerThread& operator=(const EcuServerThread&) = delete;

    // The bound port once listening (0 before, or after a bind failure).
    std::uint16_t bound_port() const { return bound_port_.load(); }

private:
    struct Runtime;
    std::shared_ptr<Runtime> runtime_;
    std::atomic<std::uint16_t> bound_port_{0};
    std::thread thread_;
};

} // namespace tpx
