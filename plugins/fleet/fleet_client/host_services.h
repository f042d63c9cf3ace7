#pragma once
// What the fleet client needs of its surroundings, behind small seams the
// plug-in fills and tests fake: the log bridge, the host's link functions,
// and the monotonic clock behind every period and time-out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kavo_plugin_sdk/call_site.h"

namespace fleet_client {

// ---- Logging ------------------------------------------------------------------------
// Targets are module paths: "fleet_client", "fleet_client::utils",
// "fleet_client::relay_selector", "fleet_client::relay_selector::pinger".
enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };
using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the sink (null: the plug-in host's log through the SDK); the
// limits of log_repeatable start afresh.
void set_log_sink(LogSink sink);
void log(LogLevel level, std::string_view target, const std::string& message);
// A line the fleet server can repeat at will (one per message it sends, or
// per event such a message makes): for each call site, and for each `kind`
// where one site logs several kinds of message, a burst of kRepeatableBurst
// lines, then at most one a second; the next one that goes out says how
// many were held back ("(12 similar lines suppressed)"). Every such line of
// the client and of marvik goes through it.
inline constexpr double kRepeatableBurst = 10.0;
void log_repeatable(LogLevel level, std::string_view target, const std::string& message, std::size_t kind = 0,
                    kavo_sdk::CallSite where = kavo_sdk::CallSite::here());
// The client's own target.
inline constexpr const char* kTarget = "fleet_client";

// ---- Clock ------------------------------------------------------------------------------
using TimePoint = std::chrono::steady_clock::time_point;
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};
std::shared_ptr<Clock> steady_clock();

// Whole milliseconds from `from` to `to` (0 when `to` is earlier).
inline std::int64_t elapsed_ms(TimePoint from, TimePoint to) {
    return to <= from ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// ---- Host ------------------------------------------------------------------------------
// The host's functions the supervision asks each frame (the SDK's
// `get_application_type`, `link_count` and `link_bind_ip` of the own stream).
class HostServices {
public:
    virtual ~HostServices() = default;
    virtual std::uint32_t get_application_type() = 0;
    // The number of links, or nothing on a link error.
    virtual std::optional<std::int32_t> link_count() = 0;
    // The bind address text of a link, or nothing (a link error too).
    virtual std::optional<std::string> link_bind_ip(std::int32_t index) = 0;
};

inline constexpr std::uint32_t kStreamerApplication = 2;

} // namespace fleet_client
