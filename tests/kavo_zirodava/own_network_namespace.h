#pragma once
// A network namespace of the test's own whose only interface is loopback,
// for a program test whose program listens on every interface or
// advertises itself by multicast: nothing it sends leaves the namespace.
// The namespace is entered by a (single-threaded) child process, which runs
// the case and tells its outcome by its exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "support/requirement.h"

namespace Kavo::test {

// Writes text to a file of /proc; false when refused.
inline bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Moves the calling (single-threaded) process into a network namespace of
// its own whose only interface is loopback, brought up: as root of a new
// user namespace where the system does not let it make one directly. The
// reason when it cannot.
inline std::optional<std::string> enter_own_network_namespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return std::string("no network namespace: unshare: ") + std::strerror(errno);
        }
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return std::string("no user mapping in the new namespace: ") + std::strerror(errno);
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!up) {
        return std::string("loopback stays down in the new namespace: ") + std::strerror(error);
    }
    return std::nullopt;
}

// Runs `body` in a child process of this (single-threaded) test moved into
// a network namespace of its own, and reports its outcome to the calling
// test: skipped with the reason where no namespace can be made, failed where
// the child's checks failed (their messages are in the output above) or it
// ended by a signal.
inline void run_in_own_network_namespace(const std::function<void()>& body) {
    constexpr int kNoNamespace = 77;
    int reasonPipe[2];
    ASSERT_EQ(::pipe2(reasonPipe, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(reasonPipe[0]);
        if (const auto why = enter_own_network_namespace()) {
            (void)!::write(reasonPipe[1], why->data(), why->size());
            ::_exit(kNoNamespace);
        }
        ::close(reasonPipe[1]);
        body();
        std::fflush(nullptr);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(reasonPipe[1]);
    std::string reason;
    char buffer[256];
    for (ssize_t n; (n = ::read(reasonPipe[0], buffer, sizeof buffer)) > 0;) {
        reason.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(reasonPipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the run in the namespace ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoNamespace) {
        KAVO_MISSING(reason);
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in the namespace failed: its messages are above";
}

} // namespace Kavo::test
