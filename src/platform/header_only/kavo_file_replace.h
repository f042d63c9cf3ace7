#pragma once
// The one way a file the program or a plug-in saves is written: whole, beside
// the old one, flushed, then renamed over it, so that a crash, a kill or a
// full disk at any point leaves the previous file or the new one, never a part.
//
// Header-only on purpose (target kavo_platform_header_only): the plug-ins are
// built on their SDK without this layer's library, and compile this same code
// (plugin_sdk/kavo_plugin_sdk/saved_file.h). Nothing here logs; callers
// report the errno-style result.
//
// Steps: the name is followed through symbolic links to the file they lead
// to (the link stays); only a regular file (or none) is replaced; a new name
// beside it is created exclusively (mkostemp: O_CREAT | O_EXCL, mode 0600 from
// the first instant, so a secret is never readable by others); every byte is
// written and fsync'd; the new file is renamed over the old one and the
// folder fsync'd so the rename itself survives a power cut. On any failure
// before the rename the new file is removed and the old one is untouched.
// (A Windows port renames with ReplaceFileW or
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH).)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "kavo_regular_file.h"

namespace Kavo::platform {

// The new file of a save is "<file>.saving-" and six letters or digits
// (mkostemp's): a name no user gives a file of their own, so that what a
// killed save left can be told from a user's "<file>.backup" and removed
// (remove_abandoned_replacements, platform/fs.h).
inline constexpr const char* kSavingInfix = ".saving-";

// Who may read a replaced file.
enum class SavedFileAccess {
    // The mode of the file replaced, or 0644 for a new one.
    kept,
    // 0600 whatever the old file's mode was: keys, tokens, anything secret.
    owner_only,
};

// Whether the new file reaches the disk before it replaces the old one.
enum class SavedFileLife {
    // Kept across runs: the file and its folder are fsync'd.
    stored,
    // Read only while this process runs, in a folder removed with it (a
    // link's key pair): still replaced whole, not waited on to reach the
    // disk, which can hold the caller close to a second on a busy one.
    process,
};

namespace file_replace_detail {

// The file a path leads to through symbolic links, the links' own paths
// kept as written: a relative link is read from the link's folder. The last
// path need not exist. ELOOP after 40 links.
inline int follow_links(const std::string& path, std::string* out) {
    std::string current = path;
    for (int links = 0; links <= 40; ++links) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = current;
            return 0;
        }
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            return errno;
        }
        if (static_cast<size_t>(length) >= target.size()) {
            return ENAMETOOLONG;
        }
        target.resize(static_cast<size_t>(length));
        if (target.empty() || target[0] != '/') {
            const size_t slash = current.rfind('/');
            if (slash != std::string::npos) {
                target = current.substr(0, slash + 1) + target;
            }
        }
        current = std::move(target);
    }
    return ELOOP;
}

inline int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (put == 0) {
            return EIO;
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

// fsync of the folder holding path, so a rename in it is on the disk.
inline int sync_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // EINVAL: a file system that cannot sync a folder (some network or
    // in-memory ones); the rename is done, nothing more can be asked of it.
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace file_replace_detail

// Replaces path's contents with what fill writes to the new file's
// descriptor (fill(fd) gives 0 or an errno value), as described above; a
// process-life file skips the two fsyncs. 0 on success, else an errno value:
// EISDIR for a folder at the name, kNotRegularFile for a pipe, device
// or socket, ELOOP for a link loop, or what the system gave (ENOSPC, EACCES,
// ...). The long-path prefix "//?/" (meaningless here) is dropped first.
template <typename Fill>
int replace_file_atomically_with(const char* path, SavedFileAccess access, SavedFileLife life, Fill&& fill) {
    namespace d = file_replace_detail;
    if (path == nullptr || *path == '\0') {
        return EINVAL;
    }
    std::string named = path;
    if (named.rfind("//?/", 0) == 0) {
        named.erase(0, 4);
    }
    std::string target;
    if (const int resolved = d::follow_links(named, &target); resolved != 0) {
        return resolved;
    }
    struct stat previous {};
    const bool existed = ::lstat(target.c_str(), &previous) == 0;
    if (existed && !S_ISREG(previous.st_mode)) {
        return S_ISDIR(previous.st_mode) ? EISDIR : kNotRegularFile;
    }
    std::string temporary = target + kSavingInfix + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const mode_t mode = access == SavedFileAccess::owner_only ? 0600
                        : existed                            ? (previous.st_mode & 07777)
                                                             : 0644;
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) {
        error = fill(fd);
    }
    if (error == 0 && life == SavedFileLife::stored && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return life == SavedFileLife::stored ? d::sync_folder_of(target) : 0;
}

// The same with size bytes at data.
inline int replace_file_atomically(const char* path, const void* data, size_t size,
                                   SavedFileAccess access = SavedFileAccess::kept,
                                   SavedFileLife life = SavedFileLife::stored) {
    if (data == nullptr && size > 0) {
        return EINVAL;
    }
    return replace_file_atomically_with(path, access, life, [&](int fd) {
        return file_replace_detail::write_all(fd, static_cast<const char*>(data), size);
    });
}

} // namespace Kavo::platform
