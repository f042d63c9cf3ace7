#pragma once
// Log lines of the control link, tagged with their module path ("tpx",
// "tpx::vehicle::ecu", ...), passed to the host through the SDK logger with
// the source file and line of the call, like the host's own lines. Tests
// may watch them with a hook.

#include <functional>
#include <source_location>
#include <string>

namespace Kavo {
class LogRateLimit;
}

namespace tpx {

enum class Level { trace, debug, info, warning, error };

void log(Level level, const char* tag, const std::string& message,
         std::source_location where = std::source_location::current());

// A line that outside input can repeat at will (one per connection, per
// dropped record): at most one per second per `limit` (a static at the call
// site), the next one saying how many were held back.
void log_limited(Kavo::LogRateLimit& limit, Level level, const char* tag, const std::string& message,
                 std::source_location where = std::source_location::current());

// Every line also goes to `observer` (null removes it). For tests.
void set_log_observer(std::function<void(Level, const std::string& tag, const std::string& message)> observer);

} // namespace tpx
