#pragma once
// marvik's log lines: "marvik::<module>" targets into the fleet client's log
// bridge (the host log; tests install a sink with fleet_client::set_log_sink).

#include <string>

#include "fleet_client/host_services.h"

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

} // namespace marvik
