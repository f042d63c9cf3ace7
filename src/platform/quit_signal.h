#pragma once
// Quit requests by signal (SIGINT, SIGTERM).
//
// The handler is async-signal-safe: it only sets an atomic flag and writes to
// an eventfd. Everything else (logging, threads, the shutdown deadline) runs
// outside it, in threads that wait on that eventfd.

#include <cstdint>

namespace Kavo::platform {

// Installs the handler for SIGINT and SIGTERM. 0, or the errno value of the
// first step that failed. Installing again does nothing and returns 0.
int quit_signal_install();
// True once a quit signal arrived. Never cleared.
bool quit_signal_raised();
// Blocks until a quit signal has arrived (true) or timeout_ms milliseconds
// have passed (false); a negative timeout waits without limit. Any thread.
bool quit_signal_wait(int64_t timeout_ms);
// Sets the flag as the handler would (for tests and programmatic quits).
void quit_signal_raise_for_test();

// Ends the process at once with the status: no exit handlers, no static
// destructors, no flushing of C streams.
[[noreturn]] void quick_exit_process(int status);

} // namespace Kavo::platform
