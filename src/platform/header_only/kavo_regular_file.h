#pragma once
// Opening a named file as a regular file only, header only: the program's
// platform layer (platform/fs.h) and the plug-ins (through the plug-in SDK,
// which links no program library) open every file named from outside with
// these same functions.
//
// The name is first taken without opening the file (an O_PATH descriptor:
// no device's driver is asked to open, no pipe is waited on) and its kind
// read from that descriptor; a regular file is then opened through that
// descriptor, without blocking, and checked again (fstat of what was
// opened: the same file, still regular), so the file looked at is the file
// read. Linux only; a Windows port replaces this file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace Kavo::platform {

// The errno value given for a file of another kind than a regular one (a
// named pipe, a device or a socket); a system error of its own would read
// "Invalid argument".
inline constexpr int kNotRegularFile = EINVAL;
// The errno value read_regular_file gives for a file over its bound.
inline constexpr int kFileTooLarge = EFBIG;

namespace regular_file_detail {

// Closes a descriptor on every path out of a function.
struct FdGuard {
    int fd = -1;
    FdGuard() = default;
    explicit FdGuard(int opened) : fd(opened) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int release() {
        const int out = fd;
        fd = -1;
        return out;
    }
};

// The kind of the file a name leads to, looked at through an O_PATH
// descriptor. 0 for a regular file (*named holds the descriptor, *looked its
// status), else errno, EISDIR or kNotRegularFile.
inline int look_at_name(const char* path, FdGuard* named, struct stat* looked) {
    named->fd = ::open(path, O_PATH | O_CLOEXEC);
    if (named->fd < 0) {
        return errno;
    }
    if (::fstat(named->fd, looked) != 0) {
        return errno;
    }
    if (!S_ISREG(looked->st_mode)) {
        return S_ISDIR(looked->st_mode) ? EISDIR : kNotRegularFile;
    }
    return 0;
}

// Opens the file looked at with flags (which hold O_NONBLOCK) through its
// O_PATH descriptor, so the file looked at is the file opened even when the
// name is given to another file meanwhile; without /proc, by its name again.
inline int open_looked_at(const FdGuard& named, const char* path, int flags, FdGuard* opened) {
    opened->fd = ::open(("/proc/self/fd/" + std::to_string(named.fd)).c_str(), flags);
    if (opened->fd < 0) {
        opened->fd = ::open(path, flags);
    }
    // ENXIO: a pipe without a reader put at the name meanwhile, opened for writing.
    return opened->fd >= 0 ? 0 : (errno == ENXIO ? kNotRegularFile : errno);
}

// The last checks of an opened file: a regular file, the one looked at (when
// one was), then blocking reads and writes. *out receives its status.
inline int finish_regular_open(const FdGuard& opened, const struct stat* looked, struct stat* out) {
    if (::fstat(opened.fd, out) != 0) {
        return errno;
    }
    if (!S_ISREG(out->st_mode) ||
        (looked != nullptr && (out->st_dev != looked->st_dev || out->st_ino != looked->st_ino))) {
        return S_ISDIR(out->st_mode) ? EISDIR : kNotRegularFile;
    }
    const int status = ::fcntl(opened.fd, F_GETFL);
    if (status < 0 || ::fcntl(opened.fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

} // namespace regular_file_detail

// Opens path (a native path) for reading when it is a regular file once
// links are followed; *opened (optional) receives the opened file's status,
// its size, owner and mode among them. *fd is -1 on failure: ENOENT,
// EACCES, ELOOP, ..., EISDIR for a folder, kNotRegularFile for a named pipe,
// device or socket.
inline int open_regular_descriptor(const char* path, int* fd, struct stat* opened = nullptr) {
    using namespace regular_file_detail;
    *fd = -1;
    if (path == nullptr) {
        return EINVAL;
    }
    FdGuard named;
    struct stat looked {};
    int error = look_at_name(path, &named, &looked);
    FdGuard file;
    if (error == 0) {
        error = open_looked_at(named, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, &file);
    }
    struct stat st {};
    if (error == 0) {
        error = finish_regular_open(file, &looked, &st);
    }
    if (error != 0) {
        return error;
    }
    if (opened != nullptr) {
        *opened = st;
    }
    *fd = file.release();
    return 0;
}

// The whole of a regular file of at most maxBytes into *out, through
// open_regular_descriptor; its size is judged before the first byte is read.
// *opened (optional) receives the status of the file that was read. 0, or an
// error as open_regular_descriptor gives, kFileTooLarge (out empty, the size
// in opened->st_size) or the read's errno.
// Bytes: std::string or std::vector of a byte type.
template <typename Bytes>
int read_regular_file(const char* path, std::uint64_t maxBytes, Bytes* out, struct stat* opened = nullptr) {
    out->clear();
    struct stat st {};
    int fd = -1;
    const int error = open_regular_descriptor(path, &fd, &st);
    if (opened != nullptr) {
        *opened = st;
    }
    if (error != 0) {
        return error;
    }
    regular_file_detail::FdGuard guard;
    guard.fd = fd;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > maxBytes) {
        return kFileTooLarge;
    }
    out->resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < out->size()) {
        const ssize_t got = ::pread(fd, out->data() + done, out->size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            const int failed = got < 0 ? errno : EIO; // shorter than when it was opened
            out->clear();
            return failed;
        }
        done += static_cast<size_t>(got);
    }
    return 0;
}

// The words of a refusal by these functions, as the program's opener of
// named files logs them after "File named by <what> not read: ".
inline std::string regular_file_refusal_text(int error, const std::string& path, std::uint64_t size,
                                             std::uint64_t maxBytes) {
    switch (error) {
    case ENOENT: return path + " does not exist";
    case kNotRegularFile: return path + " is not a regular file (a device, pipe or socket)";
    case EISDIR: return path + " is a folder, not a file";
    case kFileTooLarge:
        return path + " holds " + std::to_string(size) + " bytes, more than the " + std::to_string(maxBytes) +
               " it may";
    default: return path + " cannot be read";
    }
}

} // namespace Kavo::platform
