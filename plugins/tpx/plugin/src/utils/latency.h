#pragma once
// Latency probes on com channels: the operator's PingSender sends its
// monotonic milliseconds on "<uuid>:PING_MESSAGE_ID" about every 200 ms and
// turns each pong into a round trip; the vehicle's PingResponder echoes
// the 8 bytes of every ping from a link's peer (or an encrypted link) on
// "PONG_MESSAGE_ID". The operator tags its pings
// with 16 random top bits, echoed unchanged, and counts only its own pongs,
// so two operators of one vehicle never read each other's clocks.

#include "time_limits.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tpx {

inline constexpr std::uint64_t PING_LATENCY_NONE = ~std::uint64_t{0};

class PingResponder {
public:
    explicit PingResponder(TimeLimits limits = {});
    ~PingResponder(); // stop
    void stop();

private:
    std::shared_ptr<std::atomic<bool>> running_;
    std::thread thread_;
};

class PingSender {
public:
    PingSender(std::string uuid_text, TimeLimits limits = {});
    ~PingSender(); // stop
    void stop();
    // Newest round trip in milliseconds; PING_LATENCY_NONE before the first pong.
    std::uint64_t latency() const { return latency_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> running_;
    std::shared_ptr<std::atomic<std::uint64_t>> latency_;
    std::thread thread_;
};

// The 16-bit tag in the top of a ping value, and the milliseconds below it.
inline constexpr std::uint64_t PING_TIME_MASK = (std::uint64_t{1} << 48) - 1;

} // namespace tpx
