// A library whose exports fault: the fault of a broken plug-in, and one on a
// thread of the library's own that blocks every signal first (as sound
// servers' client libraries do), for the crash handler tests.
#include <pthread.h>
#include <signal.h>

extern "C" __attribute__((visibility("default"), noinline, no_sanitize("undefined"))) void
crash_test_faulty_write(volatile int* p) {
    *p = 42;
}

namespace {
void* blocked_worker(void* target) {
    pthread_setname_np(pthread_self(), "Library Worker");
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    crash_test_faulty_write(static_cast<volatile int*>(target));
    return nullptr;
}
} // namespace

// Starts the worker, which writes through p, and waits for it.
extern "C" __attribute__((visibility("default"))) void crash_test_faulty_blocked_thread_write(volatile int* p) {
    pthread_t worker;
    if (pthread_create(&worker, nullptr, blocked_worker, const_cast<int*>(p)) == 0) {
        pthread_join(worker, nullptr);
    }
}
