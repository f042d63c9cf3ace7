#pragma once
// Every time limit of the control link in one place; tests shorten them.

#include <chrono>

namespace tpx {

struct TimeLimits {
    std::chrono::nanoseconds tcp_read{std::chrono::seconds(2)};          // vehicle link: prefix, payload, skip chunk
    std::chrono::nanoseconds no_control{std::chrono::seconds(1)};        // NoControlMessages
    std::chrono::nanoseconds zirodava_slow{std::chrono::milliseconds(500)};
    std::chrono::nanoseconds command_max_age{std::chrono::milliseconds(500)};
    std::chrono::nanoseconds command_wait{std::chrono::milliseconds(10)}; // next_command
    std::chrono::nanoseconds control_wait{std::chrono::milliseconds(10)}; // control thread's receive
    std::chrono::nanoseconds probe_wait{std::chrono::milliseconds(10)};   // latency threads' receive
    std::chrono::nanoseconds ping_interval{std::chrono::milliseconds(200)};
    std::chrono::nanoseconds feedback_timeout{std::chrono::seconds(1)};  // NoFeedbackData
    std::chrono::nanoseconds accept_retry_pause{std::chrono::milliseconds(100)};
    std::chrono::nanoseconds client_idle{std::chrono::seconds(2)};      // operator link: a newer client replaces a quieter one
    std::chrono::milliseconds min_control_interval{10};                  // operator's control messages
    std::chrono::milliseconds first_write_after{10};                     // control-unit writer
};

} // namespace tpx
