#pragma once
// Quit by SIGINT or SIGTERM.
//
// The handler (src/platform) only sets a flag and signals an eventfd. A
// watchdog thread, made once per process when the handlers are installed,
// waits on that eventfd; after a signal it gives the orderly shutdown 5 s and
// then ends the process with kExitShutdownWatchdog. A shutdown that finishes
// in time ends the process first, with status 0. The 5 s can be changed
// before the signal (the program's tests give a loaded machine more).

namespace Kavo {

inline constexpr long long kShutdownWatchdogMs = 5000;

// The time the watchdog gives a shutdown from the next quit signal on, in
// milliseconds; values below 1 keep the current one.
void engine_set_shutdown_watchdog_ms(long long deadlineMs);

// Installs the handlers and starts the watchdog (both once per process).
// False when a handler could not be installed.
bool engine_install_signal_handling();
// True once a quit signal arrived.
bool engine_quit_requested();

} // namespace Kavo
