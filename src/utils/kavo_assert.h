#pragma once
// Orderly ends of the process.
//
// dump_core_and_abort: a broken invariant. Logs "[ABORT] %s" and raises a
// breakpoint trap, which the crash handler turns into a dump.
// clean_exit: a fatal start-up failure. Logs "[EXIT] %s" and exits normally.

namespace Kavo {
[[noreturn]] void dump_core_and_abort(const char* message);
[[noreturn]] void clean_exit(const char* message, int exit_code);
// A built-in self-check found a fault: writes "FAILED!" and a newline to
// standard error, raises a breakpoint trap, then aborts.
[[noreturn]] void self_test_failed();
} // namespace Kavo

using Kavo::clean_exit;
using Kavo::dump_core_and_abort;

#define KAVO_STRINGIFY_DETAIL(x) #x
#define KAVO_STRINGIFY(x) KAVO_STRINGIFY_DETAIL(x)

// "Assertion failed: src/engine/engine.cpp, 1076"
#define KAVO_ASSERT(cond)                                                                                      \
    do {                                                                                                       \
        if (!(cond)) {                                                                                         \
            ::Kavo::dump_core_and_abort("Assertion failed: " __FILE__ ", " KAVO_STRINGIFY(__LINE__));        \
        }                                                                                                      \
    } while (0)
