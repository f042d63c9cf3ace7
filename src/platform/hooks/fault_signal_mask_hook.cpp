// The program's pthread_sigmask and sigprocmask: a thread may block any
// signal but the six the crash hook handles (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT, SIGTRAP); those are taken out of every set it blocks or installs.
//
// Libraries block every signal on threads of their own (PulseAudio's main
// loop, for one) so that signals reach the main thread. A hardware fault on
// such a thread cannot wait for another: the kernel resets the handler and
// ends the process, so the crash hook never ran and no dump, report or log
// line was left. A fault is never resumed, so unblocking its signal changes
// nothing else; a blocked SIGTRAP or SIGABRT raised on that thread would
// instead stay pending and the process hang.
//
// Exported (see CMakeLists.txt), so that libraries bind to these.
#include <dlfcn.h>
#include <signal.h>

#include <cerrno>

namespace {

using MaskFn = int (*)(int, const sigset_t*, sigset_t*);

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};

MaskFn real_mask_function(const char* name) {
    return reinterpret_cast<MaskFn>(dlsym(RTLD_NEXT, name));
}

// The set without the fault signals when it blocks (SIG_BLOCK, SIG_SETMASK);
// unblocking is passed on as asked.
const sigset_t* without_fault_signals(int how, const sigset_t* set, sigset_t* copy) {
    if (set == nullptr || how == SIG_UNBLOCK) {
        return set;
    }
    *copy = *set;
    for (int sig : kFaultSignals) {
        sigdelset(copy, sig);
    }
    return copy;
}

} // namespace

#ifndef KAVO_NO_FAULT_SIGNAL_MASK_HOOK
extern "C" __attribute__((visibility("default"))) int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    static MaskFn real = real_mask_function("pthread_sigmask");
    if (real == nullptr) {
        return ENOSYS;
    }
    sigset_t copy;
    return real(how, without_fault_signals(how, set, &copy), old);
}

extern "C" __attribute__((visibility("default"))) int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    static MaskFn real = real_mask_function("sigprocmask");
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    sigset_t copy;
    return real(how, without_fault_signals(how, set, &copy), old);
}
#endif
