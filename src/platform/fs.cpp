/*
 * Wraps the POSIX file calls behind functions that take the program's path text, run it through
 * native_path, and hand failures back as errno values, or through errno where the result is a
 * stream or a position. Opening named files for reading or writing is built on the helpers of
 * kavo_regular_file.h, and the stream versions wrap the descriptor versions. Copies over an
 * existing file go through replace_file_atomically_with, and remove_abandoned_replacements clears
 * up by the same naming rule. Descriptors are held in an FdGuard until they are closed or handed
 * to the caller. No state is kept between calls, though change_directory alters how relative paths
 * resolve for the whole process.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Kavo::platform {

namespace {

// Keeps a failed call from being reported as 0, which callers read as success, when the C library
// left errno unset.
int errno_or(int fallback) {
    return errno != 0 ? errno : fallback;
}

using regular_file_detail::FdGuard;

// Writes every byte, retrying short writes and interruptions. 0 or errno.
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A short write moves on by what was taken: if 4 of 10 bytes go out, the next round offers
        // the remaining 6 from data + 4.
        data += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

// Works depth first, naming each entry relative to its parent's open descriptor rather than by a
// full path, so renaming a folder higher up does not redirect the removal. One descriptor stays
// open per level of depth. A failure does not stop the siblings from being removed; the first
// error met is the one returned.
int remove_tree_at(int parent_fd, const char* name) {
    struct stat st {};
    if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    // The status was taken without following links, so a link to a folder lands here and is
    // unlinked itself, leaving its target alone.
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(parent_fd, name, 0) == 0 ? 0 : errno;
    }
    // O_NOFOLLOW covers the gap since the status call: if the folder has been swapped for a link
    // meanwhile, the open fails instead of descending into the link's target.
    int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // On success the stream owns fd and closedir closes it; on failure fd is still ours, and errno
    // is saved before close can change it.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        int error = errno;
        ::close(fd);
        return error;
    }
    int first_error = 0;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        int error = remove_tree_at(::dirfd(dir), entry->d_name);
        if (error != 0 && first_error == 0) {
            first_error = error;
        }
    }
    ::closedir(dir);
    // Tried even after a child failed. The "not empty" error that follows would hide the real
    // cause, so it is recorded only when no earlier error exists.
    if (::unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && first_error == 0) {
        first_error = errno;
    }
    return first_error;
}

} // namespace

std::FILE* open_file(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    std::FILE* file = std::fopen(native_path(path).c_str(), mode);
    if (file == nullptr) {
        return nullptr;
    }
    // A folder opens for reading here but has no contents to read; its size
    // query would report nonsense.
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(file);
        // Set after fclose, which may itself change errno.
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

// The name looked at, opened and checked as kavo_regular_file.h does it
// for every reader of a named file.
using regular_file_detail::finish_regular_open;
using regular_file_detail::look_at_name;
using regular_file_detail::open_looked_at;

int open_regular_file_descriptor(const char* path, int* fd, std::uint64_t* size) {
    *fd = -1;
    if (path == nullptr) {
        return EINVAL;
    }
    struct stat st {};
    // *size is written on success only; a caller must not read it after an error.
    const int error = open_regular_descriptor(native_path(path).c_str(), fd, &st);
    if (error == 0) {
        *size = static_cast<std::uint64_t>(st.st_size);
    }
    return error;
}

int open_regular_file_for_writing(const char* path, bool append, int* fd) {
    *fd = -1;
    if (path == nullptr) {
        return EINVAL;
    }
    const std::string native = native_path(path);
    // O_TRUNC is left out on purpose: emptying waits for the ftruncate below, once the opened file
    // has passed its checks, so a refused file keeps its contents. O_NONBLOCK keeps an open from
    // waiting for a pipe's reader.
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0);
    // An existing name as the reader takes it; a missing one made new,
    // exclusively, so nothing put there meanwhile is opened instead.
    FdGuard named;
    struct stat looked {};
    int error = look_at_name(native.c_str(), &named, &looked);
    FdGuard opened;
    if (error == 0) {
        error = open_looked_at(named, native.c_str(), flags, &opened);
    } else if (error == ENOENT) {
        // If the name appears between the look and this call, O_EXCL makes it fail with EEXIST.
        // The process umask may take bits off 0644.
        opened.fd = ::open(native.c_str(), flags | O_CREAT | O_EXCL, 0644);
        error = opened.fd >= 0 ? 0 : errno;
    }
    struct stat st {};
    if (error == 0) {
        // A file created just above was never looked at, so there is no earlier status to pass.
        error = finish_regular_open(opened, named.fd >= 0 ? &looked : nullptr, &st);
    }
    if (error == 0 && !append && ::ftruncate(opened.fd, 0) != 0) {
        error = errno;
    }
    if (error != 0) {
        return error;
    }
    *fd = opened.fd;
    // The caller owns the descriptor from here; clearing the guard keeps it from being closed on
    // return.
    opened.fd = -1;
    return 0;
}

std::FILE* open_regular_file_for_writing(const char* path, bool append) {
    int fd = -1;
    const int error = open_regular_file_for_writing(path, append, &fd);
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    // fdopen does not truncate for "wb"; the descriptor version has already emptied the file. The
    // stream takes over fd only on success, so the failure branch closes it and restores the errno
    // that close may have changed.
    std::FILE* file = ::fdopen(fd, append ? "ab" : "wb");
    if (file == nullptr) {
        const int failed = errno;
        ::close(fd);
        errno = failed;
    }
    return file;
}

int descriptor_path(int fd, std::string* out) {
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target.data(), target.size());
    if (length < 0) {
        return errno;
    }
    // readlink cuts a long target without saying so and adds no terminator, so a result that fills
    // the buffer may be incomplete and is refused. With a PATH_MAX of 4096, the longest accepted
    // target is 4095 bytes.
    if (static_cast<size_t>(length) >= target.size()) {
        return ENAMETOOLONG;
    }
    target.resize(static_cast<size_t>(length));
    if (target.empty() || target[0] != '/') {
        return ENOENT; // a pipe, a socket or an anonymous file: no path
    }
    *out = std::move(target);
    return 0;
}

std::FILE* open_regular_file(const char* path) {
    int fd = -1;
    std::uint64_t size = 0;
    const int error = open_regular_file_descriptor(path, &fd, &size);
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int failed = errno;
        ::close(fd);
        errno = failed;
    }
    return file;
}

int file_seek(std::FILE* file, std::int64_t offset, int origin) {
    if (file == nullptr) {
        return EINVAL;
    }
    return ::fseeko(file, static_cast<off_t>(offset), origin) == 0 ? 0 : errno_or(EIO);
}

std::int64_t file_tell(std::FILE* file) {
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<std::int64_t>(::ftello(file));
}

int file_status(const char* path, FileStatus* out, bool follow_links) {
    if (path == nullptr || out == nullptr) {
        return EINVAL;
    }
    struct stat st {};
    std::string native = native_path(path);
    int rc = follow_links ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
    if (rc != 0) {
        return errno;
    }
    // A pipe, socket or block device leaves all four flags false, so a caller can't assume that
    // one of them is set.
    out->is_file = S_ISREG(st.st_mode);
    out->is_directory = S_ISDIR(st.st_mode);
    out->is_symlink = S_ISLNK(st.st_mode);
    out->is_device = S_ISCHR(st.st_mode);
    out->size = static_cast<std::uint64_t>(st.st_size);
    out->modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out->modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    return 0;
}

int check_readable_file(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    // O_NONBLOCK: a named pipe must not block the check.
    FdGuard guard;
    guard.fd = ::open(native_path(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (guard.fd < 0) {
        return errno;
    }
    struct stat st {};
    if (::fstat(guard.fd, &st) != 0) {
        return errno;
    }
    // Opening a folder read-only succeeds on Linux, so the kind has to be asked for separately.
    return S_ISDIR(st.st_mode) ? EISDIR : 0;
}

int make_directory(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    // The umask narrows this mode: with 022 the folder gets 0755.
    return ::mkdir(native_path(path).c_str(), 0777) == 0 ? 0 : errno;
}

int remove_file(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    return ::unlink(native_path(path).c_str()) == 0 ? 0 : errno;
}

int rename_file(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return EINVAL;
    }
    // A target on another file system fails with EXDEV; nothing is copied instead.
    return std::rename(native_path(from).c_str(), native_path(to).c_str()) == 0 ? 0 : errno;
}

int remove_tree(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    // AT_FDCWD makes a relative path start at the working directory; an absolute one ignores it.
    return remove_tree_at(AT_FDCWD, native_path(path).c_str());
}

namespace {
// Copies what is left to read of in to out. 0 or errno.
// Copies at most `limit` bytes of `in` from its start. 0 or errno.
int copy_contents(int in, int out, std::uint64_t limit) {
    char buffer[64 * 1024];
    for (std::uint64_t done = 0; done < limit;) {
        // The last read is cut to what the limit still allows: for a limit of 100000 the reads ask
        // for at most 65536 and then 34464 bytes. Reading starts at the descriptor's current
        // position, which for the callers here is that of a freshly opened file.
        const size_t want = static_cast<size_t>(std::min<std::uint64_t>(sizeof(buffer), limit - done));
        ssize_t got = ::read(in, buffer, want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A source that ends before the limit is a complete copy, not an error.
        if (got == 0) {
            return 0;
        }
        if (int error = write_all(out, buffer, static_cast<size_t>(got)); error != 0) {
            return error;
        }
        done += static_cast<std::uint64_t>(got);
    }
    return 0;
}
} // namespace

int copy_file(const char* from, const char* to, std::uint64_t maxBytes, std::uint64_t* sourceBytes) {
    if (from == nullptr || to == nullptr) {
        return EINVAL;
    }
    // Opened as every named file is: a regular file only, a pipe or device
    // refused without waiting on it.
    struct stat st {};
    FdGuard in;
    if (const int error = open_regular_descriptor(native_path(from).c_str(), &in.fd, &st); error != 0) {
        return error;
    }
    if (sourceBytes != nullptr) {
        *sourceBytes = static_cast<std::uint64_t>(st.st_size);
    }
    // Replaced whole, as every saved file: a copy cut short leaves the old one.
    return replace_file_atomically_with(native_path(to).c_str(), SavedFileAccess::kept, SavedFileLife::stored,
                                        [&](int out) {
                                            // Overrides the mode the replacement has already set,
                                            // which came from the old destination. The mask drops
                                            // the set-id and sticky bits: a source of 04755 gives
                                            // a copy of 0755. An error returned here or below
                                            // abandons the new file before the rename.
                                            if (::fchmod(out, st.st_mode & 0777) != 0) {
                                                return errno;
                                            }
                                            return copy_contents(in.fd, out, maxBytes);
                                        });
}

int copy_file_exclusive(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return EINVAL;
    }
    FdGuard in;
    if (const int error = open_regular_descriptor(native_path(from).c_str(), &in.fd); error != 0) {
        return error;
    }
    const std::string target = native_path(to);
    FdGuard out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)};
    if (out.fd < 0) {
        return errno;
    }
    // No byte limit: the copy runs until the source ends.
    int error = copy_contents(in.fd, out.fd, UINT64_MAX);
    int fd = out.fd;
    // Closed by hand because close can report a late write error that the guard would have no way
    // to return; the guard is cleared first so that the descriptor isn't closed twice.
    out.fd = -1;
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Reached only after the exclusive create succeeded, so a destination that already existed has
    // returned above and is not removed.
    if (error != 0) {
        ::unlink(target.c_str());
    }
    return error;
}

int remove_abandoned_replacements(const char* path, std::vector<std::string>* removed) {
    if (path == nullptr || *path == '\0') {
        return EINVAL;
    }
    std::string target;
    // Saves put their new file beside the link's target, not beside the link, so the search has to
    // start from the same place.
    if (const int error = file_replace_detail::follow_links(native_path(path), &target); error != 0) {
        return error;
    }
    const size_t slash = target.rfind('/');
    // "/data/a.json" gives the folder "/data" and the prefix "a.json.saving-"; "a.json" gives ".";
    // "/a.json" gives "/".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + kSavingInfix;
    std::vector<DirectoryEntry> entries;
    if (const int error = list_directory(folder.c_str(), &entries); error != 0) {
        return error;
    }
    constexpr size_t kTemplateLetters = 6; // "XXXXXX" of the writer's mkostemp
    for (const DirectoryEntry& entry : entries) {
        const std::string& name = entry.name;
        // The exact length is tested first, which also keeps the iterator arithmetic below within
        // the name. For "a.json.saving-", a name such as "a.json.saving-Ab12Cd" passes, while
        // "a.json.saving-old" is too short.
        if (name.size() != prefix.size() + kTemplateLetters || name.compare(0, prefix.size(), prefix) != 0 ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
            continue;
        }
        const std::string file = folder + "/" + name;
        struct stat st {};
        // lstat judges the entry itself, so a link with a matching name is left in place.
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        // A file that can't be removed is passed over: it is missing from *removed and the result
        // is still 0.
        if (::unlink(file.c_str()) == 0 && removed != nullptr) {
            removed->push_back(file);
        }
    }
    return 0;
}

int make_private_directory(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return EINVAL;
    }
    const std::string native = native_path(path);
    // An existing name is not yet a success; the checks below decide whether it will do.
    if (::mkdir(native.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) {
        return errno;
    }
    // 077 covers every group and other permission: 0700 leaves 0 and passes, 0750 leaves 050 and
    // is refused. An existing folder's mode is not tightened here.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return EPERM;
    }
    return 0;
}

unsigned current_user_id() {
    // The effective id, the same one the ownership checks above compare with.
    return static_cast<unsigned>(::geteuid());
}

int list_directory(const char* path, std::vector<DirectoryEntry>* out) {
    if (path == nullptr || out == nullptr) {
        return EINVAL;
    }
    DIR* dir = ::opendir(native_path(path).c_str());
    if (dir == nullptr) {
        return errno;
    }
    // Entries are appended; whatever *out already holds stays in front of them.
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        DirectoryEntry item;
        item.name = entry->d_name;
        unsigned char type = entry->d_type;
        // Some file systems don't fill in d_type, so the kind is asked for, without following
        // links, to match what d_type would have said. If that fails too, the entry is still
        // listed with both flags false.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode) ? DT_DIR : (S_ISLNK(st.st_mode) ? DT_LNK : DT_REG);
            }
        }
        item.is_directory = type == DT_DIR;
        item.is_symlink = type == DT_LNK;
        out->push_back(std::move(item));
    }
    ::closedir(dir);
    return 0;
}

int disk_free_space(const char* path, std::uint64_t* out) {
    if (path == nullptr || out == nullptr) {
        return EINVAL;
    }
    struct statvfs info {};
    // The result uses f_bavail, which leaves out blocks reserved for privileged users, times the
    // fragment size: 1000 blocks of 4096 bytes give 4096000. Both factors are widened to 64 bits
    // before multiplying.
    if (::statvfs(native_path(path).c_str(), &info) != 0) {
        return errno;
    }
    *out = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return 0;
}

int current_directory(std::string* out) {
    if (out == nullptr) {
        return EINVAL;
    }
    char* cwd = ::getcwd(nullptr, 0); // sized by the system, no fixed limit
    if (cwd == nullptr) {
        return errno;
    }
    *out = cwd;
    // getcwd allocated this buffer because it was given none, so it must be released with free.
    std::free(cwd);
    return 0;
}

int change_directory(const char* path) {
    if (path == nullptr) {
        return EINVAL;
    }
    // Affects every thread, and every relative path passed to these functions afterwards.
    return ::chdir(native_path(path).c_str()) == 0 ? 0 : errno;
}

int executable_path(std::string* out) {
    if (out == nullptr) {
        return EINVAL;
    }
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            return errno;
        }
        // Only a result shorter than the buffer is known to be whole. One that fills it may be
        // cut, so the buffer doubles, from 4096 to 8192 for example, and the link is read again.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            *out = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

int canonical_path(const char* path, std::string* out) {
    if (path == nullptr || out == nullptr) {
        return EINVAL;
    }
    // With no buffer given, realpath allocates the result, which is freed once copied.
    char* resolved = ::realpath(native_path(path).c_str(), nullptr);
    if (resolved == nullptr) {
        return errno;
    }
    *out = resolved;
    std::free(resolved);
    return 0;
}

std::string native_path(const std::string& path) {
    // Matches at position 0 only, so "//?//home/a" becomes "/home/a" and the same characters later
    // in a path stay as they are.
    if (path.rfind("//?/", 0) == 0) {
        return path.substr(4);
    }
    return path;
}

} // namespace Kavo::platform
