#pragma once
// Thread names of the LLTP transport (full names for logs, short forms for the
// system, which keeps 15 bytes).

#include "net/link/thread_names.h"

namespace net::lltp {
inline constexpr link::ThreadName kThreadLltpReceiver{"LLTP Receiver", "lltp-receiver"};
inline constexpr link::ThreadName kThreadLltpDepay{"LLTP Depay", "lltp-depay"};
inline constexpr link::ThreadName kThreadLltpStatsReceiver{"LLTP Stats Receiver", "lltp-stats-rx"};
inline constexpr link::ThreadName kThreadLltpSendWorker{"LLTP Send Worker", "lltp-send"};
} // namespace net::lltp
