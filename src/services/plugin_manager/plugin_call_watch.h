#pragma once
// Kavo::PluginCallWatch: which plug-in callback the render thread is inside,
// so that a callback that does not return is named: in the log once it has
// run for kPluginCallReportSeconds, and by the shutdown watchdog when it ends
// the process. Process-wide (one render thread); any thread may read it.

#include <functional>
#include <mutex>
#include <string>

#include "utils/types.h"

namespace Kavo {

inline constexpr r64 kPluginCallReportSeconds = 5.0;

class PluginCallWatch {
public:
    using Clock = std::function<r64()>; // seconds
    explicit PluginCallWatch(Clock clock = {});

    // Around each plug-in callback (render thread).
    void begin(const std::string& pluginName, const char* callName);
    void end();
    // The callback in progress ("<plug-in>" <call> for <s> s); false when none.
    bool inProgress(std::string* pluginName, std::string* callName, r64* seconds) const;
    // Logs, once per call, a callback that has run for the report time;
    // true when it logged.
    bool reportLongCall();

    // The watch of the program's plug-in callbacks.
    static PluginCallWatch& process();

private:
    Clock clock_;
    mutable std::mutex mutex_; // "PluginCallWatch"
    bool active_ = false;
    bool reported_ = false;
    std::string plugin_;
    std::string call_;
    r64 start_ = 0.0;
};

// "Plugin "<name>" is inside its <call> callback (<s> s)", or empty when no
// callback is in progress: the shutdown watchdog's explanation.
std::string plugin_call_in_progress_text();

} // namespace Kavo
