#pragma once
// The program once through: command line, single instance, engine, render
// thread beside the main thread's window pump, teardown. Returns the process
// exit status (0 for a clean quit, engine/exit_codes.h otherwise).

namespace Kavo {

int kavo_main(int argc, const char* const* argv);

// Whether an orderly shutdown ends the process without the exit handlers of
// the libraries (kavo_main.cpp says why); sanitized builds run them for the
// leak check at exit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kShutdownSkipsExitHandlers = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
inline constexpr bool kShutdownSkipsExitHandlers = false;
#else
inline constexpr bool kShutdownSkipsExitHandlers = true;
#endif
#else
inline constexpr bool kShutdownSkipsExitHandlers = true;
#endif

// Test hook: milliseconds the render thread's shutdown is held (the shutdown
// watchdog's test). Unset in every normal run.
inline constexpr const char* kHoldShutdownVariable = "KAVO_TEST_HOLD_SHUTDOWN_MS";
// Test hook: registers an exit handler that never returns, as a library's
// handler that waits on a thread which does not run (the test that an
// orderly shutdown does not wait on exit handlers). Unset in every normal run.
inline constexpr const char* kHoldExitHandlersVariable = "KAVO_TEST_HOLD_EXIT_HANDLERS";
// Test hook: milliseconds the shutdown watchdog gives a shutdown instead of
// its 5 s (tests on a loaded machine, where a shutdown may take longer, and
// the watchdog's own test). Unset in every normal run.
inline constexpr const char* kShutdownWatchdogVariable = "KAVO_TEST_SHUTDOWN_WATCHDOG_MS";

} // namespace Kavo
