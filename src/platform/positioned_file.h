#pragma once
// Files read and written at explicit offsets, through a descriptor: the
// record files of raw recordings. Positioned calls keep no shared file
// position, so a reader and a writer never disturb each other, and a record
// goes to the kernel in one gathered write.
//
// Functions return 0 on success or an errno-style error code and never log.

#include <cstddef>
#include <cstdint>

namespace Kavo::platform {

// (Files are opened for reading with open_regular_file_descriptor, fs.h.)
// Creates a file for writing with mode 0644. exclusive: EEXIST when anything
// of that name exists (never truncates another recording); otherwise an
// existing regular file is truncated (anything else at the name is refused,
// as open_regular_file_for_writing does). *fd is -1 on failure.
int file_create(const char* path, bool exclusive, int* fd);
int file_close(int fd);
int file_size(int fd, std::uint64_t* out);

// Reads exactly size bytes at offset, retrying short reads and interruptions.
// ENODATA when the file ends first.
int file_read_at(int fd, std::uint64_t offset, void* dst, std::size_t size);
// Reads at most size bytes at offset (one read, retried when interrupted):
// *got receives the count, 0 at the file's end.
int file_read_some_at(int fd, std::uint64_t offset, void* dst, std::size_t size, std::size_t* got);

struct FileSpan {
    const void* data = nullptr;
    std::size_t size = 0;
};
// Writes the spans one after the other from offset with one gathered write
// (pwritev), continuing after a partial write. *written receives the bytes
// that reached the file, also on failure (a full disk, a file-size limit).
int file_write_spans_at(int fd, std::uint64_t offset, const FileSpan* spans, int count, std::uint64_t* written);
// Flushes the file's data (not its times) to the disk (fdatasync).
int file_sync_data(int fd);
int file_truncate(int fd, std::uint64_t size);

} // namespace Kavo::platform
