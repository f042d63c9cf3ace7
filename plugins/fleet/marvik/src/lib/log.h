#pragma once
// marvik's log lines: "marvik::<module>" targets into the fleet client's log
// bridge (the host log; tests install a sink with fleet_client::set_log_sink).

#include <cstddef>
#include <string>

#include "fleet_client/host_services.h"
#include "kavo_plugin_sdk/call_site.h"

namespace marvik {

using fleet_client::LogLevel;

inline constexpr const char* kPlayerTarget = "marvik::player";
inline constexpr const char* kProjectTarget = "marvik::player::project";
inline constexpr const char* kStreamerTarget = "marvik::streamer";
inline constexpr const char* kConnectionTarget = "marvik::connection";
inline constexpr const char* kSwitchTarget = "marvik::seamless_switch";

inline void log(LogLevel level, const char* target, const std::string& message) {
    fleet_client::log(level, target, message);
}

// A line the fleet server's messages cause, which it may repeat at will:
// rate-limited at its call site (and `kind`) with the count held back.
inline void log_repeatable(LogLevel level, const char* target, const std::string& message, std::size_t kind = 0,
                           kavo_sdk::CallSite where = kavo_sdk::CallSite::here()) {
    fleet_client::log_repeatable(level, target, message, kind, where);
}

} // namespace marvik
