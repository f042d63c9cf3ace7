/*
 * Wraps the system's file calls so that each result comes back as 0 or an errno value. Offsets and
 * sizes are unsigned here while off_t is signed, so values above LLONG_MAX are refused with
 * EOVERFLOW before the cast could turn them negative. The descriptor from file_create belongs to
 * the caller until file_close.
 */
#include "platform/positioned_file.h"

#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace Kavo::platform {

int file_create(const char* path, bool exclusive, int* fd) {
    // Only the exclusive case is opened below: O_EXCL makes the existence check and the creation
    // one step, so two creators of the same name cannot both succeed.
    if (!exclusive) {
        // A name taken by a pipe or a device is refused, never waited on.
        return open_regular_file_for_writing(path, false, fd);
    }
    *fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_EXCL, 0644);
    return *fd >= 0 ? 0 : errno;
}

int file_close(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

int file_size(int fd, std::uint64_t* out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    *out = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int file_read_at(int fd, std::uint64_t offset, void* dst, std::size_t size) {
    char* at = static_cast<char*>(dst);
    while (size > 0) {
        // Checked on each round because offset advances with every short read.
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
            return EOVERFLOW;
        }
        const ssize_t got = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Asking for 100 bytes at offset 950 of a 1000-byte file reads 50, then 0, and ends here;
        // those 50 bytes are already in dst.
        if (got == 0) {
            return ENODATA;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return 0;
}

int file_read_some_at(int fd, std::uint64_t offset, void* dst, std::size_t size, std::size_t* got) {
    *got = 0;
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) {
        return EOVERFLOW;
    }
    for (;;) {
        const ssize_t n = ::pread(fd, dst, size, static_cast<off_t>(offset));
        if (n >= 0) {
            *got = static_cast<std::size_t>(n);
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

int file_write_spans_at(int fd, std::uint64_t offset, const FileSpan* spans, int count, std::uint64_t* written) {
    *written = 0;
    // A private copy of the spans: progress is recorded by moving its entries forward, which
    // leaves the caller's array untouched.
    std::vector<iovec> rest;
    rest.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (spans[i].size > 0) {
            rest.push_back(iovec{const_cast<void*>(spans[i].data), spans[i].size});
        }
    }
    std::size_t first = 0;
    while (first < rest.size()) {
        // One pwritev takes at most IOV_MAX entries (1024 on Linux), so 2500 spans need at least
        // three calls.
        const int n = static_cast<int>(std::min<std::size_t>(rest.size() - first, IOV_MAX));
        const std::uint64_t at = offset + *written;
        if (at > static_cast<std::uint64_t>(LLONG_MAX)) {
            return EOVERFLOW;
        }
        const ssize_t put = ::pwritev(fd, rest.data() + first, n, static_cast<off_t>(at));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Empty spans were dropped above, so there was something to write; going on after no
        // progress could loop forever.
        if (put == 0) {
            return ENOSPC;
        }
        *written += static_cast<std::uint64_t>(put);
        // Step over what reached the file; a span written in part keeps its tail.
        std::size_t left = static_cast<std::size_t>(put);
        // With spans of 100, 50 and 30 bytes and 120 written, the first is passed, left becomes
        // 20, and the second keeps its last 30 bytes for the next call.
        while (first < rest.size() && left >= rest[first].iov_len) {
            left -= rest[first].iov_len;
            ++first;
        }
        if (left > 0) {
            rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + left;
            rest[first].iov_len -= left;
        }
    }
    return 0;
}

int file_sync_data(int fd) {
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

// A size beyond the current end extends the file, and the added part reads as zeros.
int file_truncate(int fd, std::uint64_t size) {
    if (size > static_cast<std::uint64_t>(LLONG_MAX)) {
        return EOVERFLOW;
    }
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

} // namespace Kavo::platform
