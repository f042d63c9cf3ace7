#pragma once
// A port of 127.0.0.1 for loopback tests whose peers need a fixed port
// number in their settings (a program started later binds it), reserved for
// the calling process's life: taken from below the system's ephemeral range,
// from which the system hands ports to any process's sockets at will, and
// claimed with a lock that the test processes on this machine respect (a
// file lock on /tmp/kavo-test-ports/PORT.lock, held until the process ends),
// and free for both UDP and TCP when claimed. So no other test and no
// system-chosen port takes it between the claim and the program's bind; a
// program that names that port itself still could. type: SOCK_DGRAM or
// SOCK_STREAM (either: the port is free for both).
//
// Where a test can, it keeps its own socket bound instead (or lets the
// program pick its port and report it): this is for the ports a program
// must be told before it starts.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

namespace net::relay {

namespace detail {

inline bool loopback_port_bindable(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

// The lowest port of the system's ephemeral range (32768 where unreadable).
inline int ephemeral_range_start() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 1024 ? low : 32768;
}

} // namespace detail

inline int free_loopback_port(int /*type*/) {
    static std::mutex mutex; // one claim at a time within the process
    static int next = -1;
    std::lock_guard<std::mutex> lock(mutex);
    // Outside the test folders: one folder for every test program on the machine
    // whatever its $TMPDIR, so that they claim ports apart; its lock files are reused.
    const char* folder = "/tmp/kavo-test-ports";
    ::mkdir(folder, 01777);
    const int top = detail::ephemeral_range_start();
    const int bottom = top > 12000 ? top - 10000 : 2048;
    if (next < 0) {
        next = bottom + static_cast<int>(::getpid() % (top - bottom)); // processes start apart
    }
    for (int tries = 0; tries < top - bottom; ++tries) {
        const int port = next;
        next = next + 1 < top ? next + 1 : bottom;
        char path[64];
        std::snprintf(path, sizeof(path), "%s/%d.lock", folder, port);
        const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // another test process holds it
            continue;
        }
        if (detail::loopback_port_bindable(SOCK_DGRAM, port) && detail::loopback_port_bindable(SOCK_STREAM, port)) {
            return port; // the lock stays with the process (fd left open)
        }
        ::close(fd);
    }
    return 0;
}

} // namespace net::relay
