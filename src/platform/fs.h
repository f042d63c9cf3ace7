#pragma once
// File system access with UTF-8 paths. Everything the utilities need from the
// operating system's file functions goes through here, so that a Windows port
// only has to widen paths and call the wide-character functions in this file.
//
// Functions return 0 on success or an errno-style error code; they never log
// (this layer sits below the logger, callers log with context).

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/header_only/kavo_file_replace.h"
#include "platform/header_only/kavo_regular_file.h"

namespace Kavo::platform {

// Opens a C runtime stream; null on failure with errno set.
std::FILE* open_file(const char* path, const char* mode);
// Opens path for reading only when it is a regular file once links are
// followed, and gives its size, so a reader can judge it before reading a
// byte. The name is taken first without opening the file (no device's
// driver is asked to open, no pipe is waited on) and its kind read from that
// descriptor; a regular file is then opened through the same descriptor, so
// the file looked at is the file read. *fd is -1 on failure: ENOENT, EACCES,
// ELOOP, ..., EISDIR for a folder, kNotRegularFile for a named pipe, device
// or socket. Readers of files named from outside (settings, models,
// projects, recordings) reach this through Kavo::NamedFile (utils/named_file.h).
int open_regular_file_descriptor(const char* path, int* fd, std::uint64_t* size);
// The same as a C runtime stream ("rb"); null on failure with errno set.
std::FILE* open_regular_file(const char* path);
// Opens path for writing only when it is a regular file or missing (then it
// is made, mode 0644): a name given to a pipe, device or socket is refused
// (kNotRegularFile, EISDIR for a folder) without waiting for a reader of the
// pipe and without a device's driver being asked to open. append: writes go
// to the end; otherwise the file is emptied. *fd is -1 on failure.
int open_regular_file_for_writing(const char* path, bool append, int* fd);
// The same as a C runtime stream ("wb" or "ab"); null on failure with errno set.
std::FILE* open_regular_file_for_writing(const char* path, bool append);
// The path of the file an open descriptor reads, every link resolved; ENOENT
// for a pipe or socket. (A Windows port asks GetFinalPathNameByHandleW.)
int descriptor_path(int fd, std::string* out);
// kNotRegularFile: the errno value open_regular_file gives for a file of
// another kind (platform/header_only/kavo_regular_file.h).
// 64-bit seek and position query on a C runtime stream. origin: SEEK_SET, SEEK_CUR, SEEK_END.
int file_seek(std::FILE* file, std::int64_t offset, int origin);
std::int64_t file_tell(std::FILE* file);

struct FileStatus {
    bool is_file = false;
    bool is_directory = false;
    bool is_symlink = false; // only reported when links are not followed
    bool is_device = false;  // a character device (a camera, a frame buffer, a sound card's node)
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0; // since 1970-01-01 UTC
    std::uint32_t modified_nanoseconds = 0;
};
// follow_links false reports a symbolic link itself rather than its target.
int file_status(const char* path, FileStatus* out, bool follow_links = true);

// 0 when path can be opened for reading and is not a folder; otherwise why
// not: ENOENT (missing), EISDIR (a folder), EACCES (no permission), ELOOP (a
// link loop), ENOTDIR, ... Opens and closes the file, never blocks on a pipe.
int check_readable_file(const char* path);

// Creates one folder. EEXIST when anything of that name exists.
int make_directory(const char* path);
int remove_file(const char* path);
// Gives a file a new name in the same volume, replacing a file of that name.
int rename_file(const char* from, const char* to);
// Removes a folder and everything below it; symbolic links are removed, never followed.
int remove_tree(const char* path);
// Copies one regular file, replacing an existing destination whole
// (replace_file_atomically_with); the copy takes the source's mode. The
// source is opened as every named file is (open_regular_descriptor): a named
// pipe, device or socket is refused (kNotRegularFile) without waiting on it.
// Only its first maxBytes are copied; *sourceBytes (optional) receives its
// size, so a caller can tell that the copy was cut.
int copy_file(const char* from, const char* to, std::uint64_t maxBytes = UINT64_MAX,
              std::uint64_t* sourceBytes = nullptr);
// Copies one regular file (opened as above) to a new file that no one else
// can have made: the destination is created exclusively (EEXIST when the
// name is taken, a link there is never followed) with mode 0700. A partial
// copy is removed.
int copy_file_exclusive(const char* from, const char* to);
// Removes what saves of path (replace_file_atomically_with) left when they
// were killed between making their new file and renaming it over the old:
// the regular files of the calling user named "<file>.saving-XXXXXX" (six
// letters or digits, as mkostemp makes them) beside the file path leads to;
// a user's own "<file>.backup" is never one of them. Their
// paths go to *removed (optional). 0, or the folder's listing error.
int remove_abandoned_replacements(const char* path, std::vector<std::string>* removed = nullptr);
// Makes sure path is a folder of the calling user that only they can enter
// (mode 0700), creating it when missing. EPERM when the name is taken by a
// link, a file, a folder of another user or one that others may open.
int make_private_directory(const char* path);
// Numeric id of the user the process runs as.
unsigned current_user_id();
// replace_file_atomically, the one writer of saved files, is in
// header_only/kavo_file_replace.h.

struct DirectoryEntry {
    std::string name;
    bool is_directory = false;
    bool is_symlink = false;
};
// Entries of one folder without "." and "..", in the order the system gives them.
int list_directory(const char* path, std::vector<DirectoryEntry>* out);

// Bytes available to the calling user on the volume holding path.
int disk_free_space(const char* path, std::uint64_t* out);

int current_directory(std::string* out);
int change_directory(const char* path);
int executable_path(std::string* out);
// Canonical absolute path with every link resolved; the file must exist.
int canonical_path(const char* path, std::string* out);

// Turns the program's path text into what the system functions take: on this
// system the long-path prefix "//?/" is meaningless and dropped.
std::string native_path(const std::string& path);

} // namespace Kavo::platform
