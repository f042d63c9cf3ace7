/*
 * Keeps one record of the plug-in callback in progress: begin() and end() write it, and
 * inProgress() and reportLongCall() read it under the same mutex. The manager's watch thread polls
 * reportLongCall(), and reported_ limits it to one log line per call. end() logs the total time
 * only when that line was written.
 */
#include "services/plugin_manager/plugin_call_watch.h"

#include <cstdio>

#include "utils/chrono.h"
#include "utils/log.h"

namespace Kavo {

PluginCallWatch::PluginCallWatch(Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return time_now_seconds(); })) {}

// The record holds a single call, so a second begin() before end() replaces the first, and its
// time starts again.
void PluginCallWatch::begin(const std::string& pluginName, const char* callName) {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = true;
    reported_ = false;
    plugin_ = pluginName;
    call_ = callName;
    start_ = clock_();
}

void PluginCallWatch::end() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ && reported_) {
        KAVO_LOG_WARN("Plugin \"%s\" returned from its %s callback after %.1f s", plugin_.c_str(),
                         call_.c_str(), clock_() - start_);
    }
    active_ = false;
}

bool PluginCallWatch::inProgress(std::string* pluginName, std::string* callName, r64* seconds) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) {
        return false;
    }
    *pluginName = plugin_;
    *callName = call_;
    *seconds = clock_() - start_;
    return true;
}

bool PluginCallWatch::reportLongCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    const r64 elapsed = active_ ? clock_() - start_ : 0.0;
    if (!active_ || reported_ || elapsed < kPluginCallReportSeconds) {
        return false;
    }
    reported_ = true;
    KAVO_LOG_ERROR("Plugin \"%s\" has not returned from its %s callback for %.1f s; the program waits for it",
                   plugin_.c_str(), call_.c_str(), elapsed);
    // Flushed at once, because the process may be ended while the callback still hangs.
    log_flush();
    return true;
}

PluginCallWatch& PluginCallWatch::process() {
    static PluginCallWatch watch;
    return watch;
}

std::string plugin_call_in_progress_text() {
    std::string plugin;
    std::string call;
    r64 seconds = 0.0;
    if (!PluginCallWatch::process().inProgress(&plugin, &call, &seconds)) {
        return {};
    }
    // Longer text is cut to 511 characters plus the terminating zero.
    char text[512];
    std::snprintf(text, sizeof(text), "Plugin \"%s\" is inside its %s callback (%.1f s)", plugin.c_str(), call.c_str(),
                  seconds);
    return text;
}

} // namespace Kavo
