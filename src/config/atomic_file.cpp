// POSIX implementation; a Windows port replaces the rename with
// ReplaceFileW / MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).
#include "config/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/log.h"

namespace Kavo::Config {

namespace {

bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool replace_file_contents(const char* path, const std::string& contents) {
    std::string temporary = std::string(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        KAVO_LOG_ERROR("Unable to create %s: %s", temporary.c_str(), std::strerror(errno));
        return false;
    }
    struct stat previous {};
    const mode_t mode = ::stat(path, &previous) == 0 ? (previous.st_mode & 07777) : 0644;
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, contents.data(), contents.size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temporary.c_str(), path) == 0) {
        return true;
    }
    KAVO_LOG_ERROR("Unable to write %s: %s", path, std::strerror(ok ? errno : writeError));
    ::unlink(temporary.c_str());
    return false;
}

} // namespace Kavo::Config
