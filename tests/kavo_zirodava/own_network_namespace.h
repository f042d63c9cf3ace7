#pragma once
// A network namespace of the test's own whose only interface is loopback,
// for a program test whose program listens on every interface or
// advertises itself by multicast: nothing it sends leaves the namespace.
// The namespace is entered by a (single-threaded) child process, which runs
// the case and tells its outcome by its exit status.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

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

} // namespace Kavo::test
