#include "platform/quit_signal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace Kavo::platform {

namespace {

std::atomic<bool> gRaised{false};
std::atomic<int> gEventFd{-1};
std::mutex gInstallMutex; // guards gInstalled: the handlers are installed once
bool gInstalled = false;

void notify() {
    const int fd = gEventFd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        // write(2) is async-signal-safe; a full counter only means "already signalled".
        ssize_t written = ::write(fd, &one, sizeof(one));
        (void)written;
    }
}

extern "C" void on_quit_signal(int /*signal*/) {
    const int savedErrno = errno;
    gRaised.store(true);
    notify();
    errno = savedErrno;
}

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

int quit_signal_install() {
    std::lock_guard<std::mutex> lock(gInstallMutex);
    if (gInstalled) {
        return 0;
    }
    // Semaphore-free counter, never read: the descriptor stays readable once
    // written, so every waiter (and every later wait) sees the signal.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    gEventFd.store(fd);
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
        const int error = errno;
        return error;
    }
    gInstalled = true;
    if (gRaised.load()) {
        notify();
    }
    return 0;
}

bool quit_signal_raised() {
    return gRaised.load();
}

bool quit_signal_wait(int64_t timeout_ms) {
    const int fd = gEventFd.load();
    const int64_t deadline = timeout_ms < 0 ? -1 : monotonic_ms() + timeout_ms;
    while (!gRaised.load()) {
        int wait = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - monotonic_ms();
            if (left <= 0) {
                return gRaised.load();
            }
            wait = static_cast<int>(left > 1000 ? 1000 : left);
        }
        if (fd < 0) {
            // Not installed: nothing can wake us but the flag; poll it.
            ::usleep(10000);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, wait);
    }
    return true;
}

void quit_signal_raise_for_test() {
    gRaised.store(true);
    notify();
}

void quick_exit_process(int status) {
    ::_exit(status);
}

} // namespace Kavo::platform
