#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace Kavo::platform {

namespace {

// A closed standard descriptor would make the next open() take its number and
// send log lines into an unrelated file; park /dev/null on it instead.
void ensure_open(int fd, int flags) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
        int null_fd = ::open("/dev/null", flags | O_CLOEXEC);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

} // namespace

bool attach_parent_console() {
    ensure_open(STDIN_FILENO, O_RDONLY);
    ensure_open(STDOUT_FILENO, O_WRONLY);
    ensure_open(STDERR_FILENO, O_WRONLY);
    return ::isatty(STDERR_FILENO) == 1;
}

void show_message_box(const char* caption, const char* text) {
    std::string line = caption != nullptr ? caption : "";
    line += ": ";
    line += text != nullptr ? text : "";
    line += "\n";
    // One write call so that lines from several threads do not interleave.
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t put = ::write(STDERR_FILENO, data, left);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        data += put;
        left -= static_cast<size_t>(put);
    }
}

} // namespace Kavo::platform
