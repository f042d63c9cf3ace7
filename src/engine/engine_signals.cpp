#include "engine/engine_signals.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "engine/exit_codes.h"
#include "platform/quit_signal.h"
#include "services/plugin_manager/plugin_call_watch.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

static std::atomic<i64> g_shutdownWatchdogMs{kShutdownWatchdogMs};

void engine_set_shutdown_watchdog_ms(long long deadlineMs) {
    if (deadlineMs > 0) {
        g_shutdownWatchdogMs.store(static_cast<i64>(deadlineMs));
    }
}

static void shutdown_watchdog() {
    set_thread_info("Shutdown Watchdog", thread_role_other);
    platform::quit_signal_wait(-1);
    const r64 signalled = time_now_seconds();
    KAVO_LOG_INFO("Quit signal received, shutting down");
    // Sleep out the deadline; an orderly shutdown ends the process before it.
    const i64 deadlineMs = g_shutdownWatchdogMs.load();
    while ((time_now_seconds() - signalled) * 1000.0 < static_cast<r64>(deadlineMs)) {
        time_sleep_ms(50);
    }
    // A plug-in callback that does not return is the usual cause: name it.
    const std::string plugin = plugin_call_in_progress_text();
    KAVO_LOG_ERROR("Shutdown did not finish within %lld ms of the quit signal, ending the process%s%s",
                   static_cast<long long>(deadlineMs), plugin.empty() ? "" : ": ", plugin.c_str());
    log_flush();
    platform::quick_exit_process(kExitShutdownWatchdog);
}

bool engine_install_signal_handling() {
    static std::mutex mutex; // guards installed: the handlers and the watchdog thread are set up once
    static bool installed = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (installed) {
        return true;
    }
    if (platform::quit_signal_install() != 0) {
        return false;
    }
    std::thread(shutdown_watchdog).detach();
    installed = true;
    return true;
}

bool engine_quit_requested() {
    return platform::quit_signal_raised();
}

} // namespace Kavo
