/*
 * Judges the commands and acknowledgements that pass between the control thread and the control
 * unit's writer. A connection starts with new_ack_state, which draws a fresh key; check_ack then
 * runs on each writer turn, signs the current time and verifies the time that came back.
 * check_command_age looks at a command as it leaves the queue and sets or clears a fault by its
 * age.
 */
#include "vehicle/receiver/api.h"

#include "utils/log_rate_limit.h"
#include "utils/spritz.h"

#include <sys/random.h>

#include <cerrno>

namespace tpx {

namespace {

constexpr const char* kApiTag = "tpx::vehicle::receiver::api";

std::uint32_t random_key() {
    std::uint32_t key = 0;
    auto* p = reinterpret_cast<std::uint8_t*>(&key);
    std::size_t got = 0;
    while (got < sizeof(key)) {
        const ssize_t n = ::getrandom(p + got, sizeof(key) - got, 0);
        // A signal can interrupt the call before any byte arrives. This test must come before the
        // one for n <= 0, or the interruption would throw.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::runtime_error("getrandom failed");
        got += static_cast<std::size_t>(n);
    }
    return key;
}

} // namespace

void check_command_age(const ControlLink& link, const QueuedCommand& command, const TimeLimits& limits) {
    // One line per command while the writer is behind: limited, so that a
    // writer late once does not fall further behind writing lines.
    static Kavo::LogRateLimit future_line;
    static Kavo::LogRateLimit old_line;
    const auto now = std::chrono::system_clock::now();
    if (command.received_at > now) {
        log_limited(future_line, Level::error, kApiTag, "Invalid System time: second time provided was later than self");
        set_fault(*link.faults, ReceiverFault::InternalError, true);
    } else if (now - command.received_at > limits.command_max_age) {
        log_limited(old_line, Level::error, kApiTag,
                    "Error: Internal message queue for Control thread -> TCP thread have messages that are older than " +
                        std::to_string(std::chrono::nanoseconds(limits.command_max_age).count()) + " ns");
        set_fault(*link.faults, ReceiverFault::InternalError, true);
    } else {
        // A timely command clears the fault that an earlier late one raised.
        set_fault(*link.faults, ReceiverFault::InternalError, false);
    }
}

AckState new_ack_state(std::optional<std::uint32_t> latency_limit) {
    AckState s;
    s.started_at = std::chrono::steady_clock::now();
    s.mac_key = random_key();
    s.latency_limit = latency_limit.value_or(DEFAULT_LATENCY_LIMIT);
    return s;
}

AckCheck check_ack(AckState& s, std::uint64_t ack_time_returned, std::uint32_t ack_time_returned_mac,
                   const std::array<std::uint8_t, 4>& fixed_key, std::chrono::steady_clock::time_point now) {
    AckCheck out;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - s.started_at).count();
    out.ack_time = static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed);
    const auto key = key_bytes(s.mac_key);
    out.ack_time_mac = ack_mac(u64_le(out.ack_time), key);
    // The MAC sent out with this time is recomputed, not stored, so an older time still on its way
    // back can be verified too.
    const std::uint32_t m1 = ack_mac(u64_le(ack_time_returned), key);
    std::uint64_t used = s.last_valid_ack;
    if (ack_mac(ack_with_mac(ack_time_returned, m1), fixed_key) == ack_time_returned_mac) {
        s.last_valid_ack = ack_time_returned;
        s.mac_invalid = false;
        used = ack_time_returned;
    } else {
        s.mac_invalid = true;
    }
    // 128 bits keep the difference of two unsigned 64-bit times from wrapping. Without a valid
    // answer the latency keeps growing from the last valid one: at 1200 ms with 600 last valid it
    // is 600, above the default limit of 500.
    const auto latency = static_cast<__int128>(out.ack_time) - static_cast<__int128>(used);
    out.latency = latency < 0 ? 0 : latency > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(latency);
    s.high_latency = out.latency > s.latency_limit;
    out.high_latency = s.high_latency;
    out.mac_invalid = s.mac_invalid;
    return out;
}

Controller neutral_controller() {
    Controller c;
    c.axes.values = {0.0f, 0.0f, 0.0f, 0.0f, -1.0f, -1.0f};
    return c;
}

} // namespace tpx
