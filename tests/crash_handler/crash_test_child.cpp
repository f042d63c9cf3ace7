// A program that starts crash handling the way kavo_zirodava does and then
// fails on purpose, for the crash handler tests.
//
//   kavo_crash_test_child segv    null write in crash_test_write_through_null
//   kavo_crash_test_child trap    dump_core_and_abort (SIGTRAP)
//   kavo_crash_test_child fpe     integer division by zero
//   kavo_crash_test_child overflow stack overflow by recursion
//   kavo_crash_test_child thread_segv  null write on a second thread
//   kavo_crash_test_child log_segv  logs to the file $KAVO_CRASH_TEST_LOG (an
//                                 info line, buffered) and then writes through null
//   kavo_crash_test_child plugin_segv  logs to $KAVO_CRASH_TEST_LOG, loads the
//                                 faulty library as a plug-in and calls it
//   kavo_crash_test_child library_thread_segv  logs to $KAVO_CRASH_TEST_LOG;
//                                 the faulty library's own thread blocks every
//                                 signal and writes through null
//   kavo_crash_test_child start   start crash handling only; prints
//                                 "started=<0|1> children=<n>" (children
//                                 left running or unreaped) and exits 0
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <thread>

#include "crash_handler/crash_handling.h"
#include "utils/dynamic_library/dynamic_library.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

extern "C" {
// Not static and not inlined, so the symbol names the frame in a backtrace;
// exempt from the undefined-behaviour sanitizer so that the fault is real.
__attribute__((noinline, no_sanitize("undefined"))) void crash_test_write_through_null(volatile int* p) {
    *p = 42;
}
__attribute__((noinline, no_sanitize("undefined"))) int crash_test_divide(int a, int b) {
    volatile int divisor = b;
    return a / divisor;
}
// Unbounded recursion: the fault happens with no stack left, so the hook must
// run on its alternate stack.
volatile int crash_test_depth_limit = 0x7fffffff;
__attribute__((noinline, no_sanitize("undefined", "address"))) int crash_test_recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth >= crash_test_depth_limit) {
        return frame[0];
    }
    return crash_test_recurse(depth + 1) + frame[0];
}
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kavo_crash_test_child segv|thread_segv|trap|fpe|overflow|start\n");
        return 2;
    }
    const crash_handling::AppInfo info{"Crash Test Child", "2026-12-14 08:00:00", "0123abcd", "", "", ""};
    const bool started = crash_handling::start(&info);
    const crash_handling::AppInfo withGraphics{
        "Crash Test Child", "2026-12-14 08:00:00", "0123abcd", "Mesa", "llvmpipe", "4.5 (Core Profile) Mesa"};
    crash_handling::update_info(&withGraphics);

    const char* mode = argv[1];
    if (std::strcmp(mode, "start") == 0) {
        // A started server that failed must have been stopped and reaped:
        // no child may be left, running or as a zombie.
        int left = 0;
        pid_t r = 0;
        while ((r = waitpid(-1, nullptr, WNOHANG)) > 0) {
            ++left;
        }
        if (r == 0) {
            ++left; // still running
        }
        std::printf("started=%d children=%d\n", started ? 1 : 0, left);
        std::fflush(stdout);
        return 0;
    }
    if (!started) {
        std::fprintf(stderr, "crash handling did not start\n");
        return 3;
    }
    if (std::strcmp(mode, "segv") == 0) {
        crash_test_write_through_null(nullptr);
    } else if (std::strcmp(mode, "log_segv") == 0) {
        Kavo::LogSettings settings;
        const char* logFile = std::getenv("KAVO_CRASH_TEST_LOG");
        settings.filename = logFile ? logFile : "";
        settings.use_stderr = false;
        settings.retention_days = 0;
        Kavo::log_init(&settings, "crash_test_child");
        KAVO_LOG_INFO("the last line before the crash");
        crash_test_write_through_null(nullptr);
    } else if (std::strcmp(mode, "plugin_segv") == 0) {
        Kavo::LogSettings settings;
        const char* logFile = std::getenv("KAVO_CRASH_TEST_LOG");
        settings.filename = logFile ? logFile : "";
        settings.use_stderr = false;
        settings.retention_days = 0;
        Kavo::log_init(&settings, "crash_test_child");
        static Kavo::DynamicLibrary faulty = Kavo::DynamicLibrary::load(KAVO_CRASH_TEST_FAULTY, false, true);
        auto write = reinterpret_cast<void (*)(volatile int*)>(faulty.getProcAddress("crash_test_faulty_write"));
        if (write == nullptr) {
            std::fprintf(stderr, "the faulty library did not load\n");
            return 5;
        }
        write(nullptr);
    } else if (std::strcmp(mode, "library_thread_segv") == 0) {
        Kavo::LogSettings settings;
        const char* logFile = std::getenv("KAVO_CRASH_TEST_LOG");
        settings.filename = logFile ? logFile : "";
        settings.use_stderr = false;
        settings.retention_days = 0;
        Kavo::log_init(&settings, "crash_test_child");
        static Kavo::DynamicLibrary faulty = Kavo::DynamicLibrary::load(KAVO_CRASH_TEST_FAULTY, false, true);
        auto write = reinterpret_cast<void (*)(volatile int*)>(
            faulty.getProcAddress("crash_test_faulty_blocked_thread_write"));
        if (write == nullptr) {
            std::fprintf(stderr, "the faulty library did not load\n");
            return 5;
        }
        write(nullptr);
    } else if (std::strcmp(mode, "trap") == 0) {
        dump_core_and_abort("crash test");
    } else if (std::strcmp(mode, "thread_segv") == 0) {
        std::thread worker([] { crash_test_write_through_null(nullptr); });
        worker.join();
    } else if (std::strcmp(mode, "overflow") == 0) {
        return crash_test_recurse(0);
    } else if (std::strcmp(mode, "fpe") == 0) {
        return crash_test_divide(1, 0);
    }
    return 4;
}
