#pragma once
// The kinds of file a reader may find where it expects an ordinary one, for
// the tests of what opens files: an ordinary file, a named pipe nobody
// writes (an open for reading waits for a writer), a device (the zero device,
// whose reads never end), a sparse file of holes, a folder, and a link to a
// named pipe. Making a device needs root (CAP_MKNOD): the test fails, naming
// it, where that is missing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "utils/types.h"

namespace Kavo::test {

enum class FileKind { plain, fifo, device, sparse, folder, link_to_fifo };

inline const char* file_kind_name(FileKind kind) {
    switch (kind) {
    case FileKind::plain: return "plain";
    case FileKind::fifo: return "fifo";
    case FileKind::device: return "device";
    case FileKind::sparse: return "sparse";
    case FileKind::folder: return "folder";
    case FileKind::link_to_fifo: return "link_to_fifo";
    }
    return "";
}

// A file of the kind at path (its folders made): `plain` written as an
// ordinary file, sparseBytes of holes for a sparse one, a link to a named
// pipe at path + ".pipe".
inline void make_file_of_kind(const std::string& path, FileKind kind, const std::string& plain = "",
                              u64 sparseBytes = u64{20} << 30) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    switch (kind) {
    case FileKind::plain: std::ofstream(path, std::ios::binary) << plain; break;
    case FileKind::fifo: EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; break;
    case FileKind::device:
        EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0)
            << path << ": making a device needs root (CAP_MKNOD)";
        break;
    case FileKind::sparse:
        std::ofstream(path, std::ios::binary).put('\0');
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(sparseBytes)), 0) << path;
        break;
    case FileKind::folder: std::filesystem::create_directories(path); break;
    case FileKind::link_to_fifo:
        EXPECT_EQ(::mkfifo((path + ".pipe").c_str(), 0600), 0) << path;
        std::filesystem::create_symlink(path + ".pipe", path);
        break;
    }
}

// Opens every named pipe below folder for writing, and closes it: an open
// of one that waits for a writer returns (with nothing to read), so a test
// whose reader waits on one can end.
inline void release_pipes_below(const std::string& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_fifo()) {
            const int fd = ::open(it->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
}

} // namespace Kavo::test
