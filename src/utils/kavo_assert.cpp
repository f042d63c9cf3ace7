#include "utils/kavo_assert.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "utils/log.h"

namespace Kavo {

// Lines carry this fixed file name so that abort and exit lines read the same
// in every build.
static constexpr const char* kAssertFile = "src/utils/kavo_assert";

void dump_core_and_abort(const char* message) {
    log_error(kAssertFile, "dump_core_and_abort", __LINE__, "[ABORT] %s", message);
    // The file sink otherwise flushes only every 3 seconds; this line is the
    // one a crash report is read for.
    log_flush();
    std::raise(SIGTRAP);
    // Under a debugger that resumes, or with SIGTRAP ignored, still never return.
    std::abort();
}

void clean_exit(const char* message, int exit_code) {
    log_error(kAssertFile, "clean_exit", __LINE__, "[EXIT] %s", message);
    log_flush();
    std::exit(exit_code);
}

void self_test_failed() {
    std::fputs("FAILED!\n", stderr);
    std::fflush(stderr);
    std::raise(SIGTRAP);
    std::abort();
}

} // namespace Kavo
