#pragma once
// The program once through: command line, single instance, engine, render
// thread beside the main thread's window pump, teardown. Returns the process
// exit status (0 for a clean quit, engine/exit_codes.h otherwise).

namespace Kavo {

int kavo_main(int argc, const char* const* argv);

// Test hook: milliseconds the render thread's shutdown is held (the shutdown
// watchdog's test). Unset in every normal run.
inline constexpr const char* kHoldShutdownVariable = "KAVO_TEST_HOLD_SHUTDOWN_MS";
// Test hook: milliseconds the shutdown watchdog gives a shutdown instead of
// its 5 s (tests on a loaded machine, where a shutdown may take longer, and
// the watchdog's own test). Unset in every normal run.
inline constexpr const char* kShutdownWatchdogVariable = "KAVO_TEST_SHUTDOWN_WATCHDOG_MS";

} // namespace Kavo
