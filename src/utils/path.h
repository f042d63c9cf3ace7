#pragma once
// Paths and well-known folders.
//
// Inside the program a path is UTF-8 text with '/' as separator, and a
// folder's path ends with '/'. Only the platform layer turns it into what the
// system takes. The text functions never touch the file system; the queries
// and changes below go through src/platform.

#include <string>
#include <vector>

#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {

// A point in time since 1970-01-01 00:00:00 UTC.
struct FileTime {
    u64 seconds = 0;
    u32 nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

// --- Path text (pure) ---
// The folder part including its last '/'. The path itself when it is empty,
// ends in '/' (and is longer than one character) or holds no '/'.
std::string path_directory(const std::string& path);
// The same with '\' as separator (Windows-form library paths).
std::string path_directory_backslash(const std::string& path);
// Text after the last '/' (all of it when there is none).
std::string path_file_name(const std::string& path);
// File name without its last extension; empty when it has no '.' or starts with its only '.'.
std::string path_stem(const std::string& path);
// Text after the last '.' of the file name, without the dot; empty when none.
std::string path_extension(const std::string& path);
// Pointer into path behind its last '\', else its last '/', else path itself.
const char* file_name_from_path(const char* path);
// Drops empty and "." parts, folds ".." (a ".." above the start is dropped, so
// the result never climbs above where the path starts), no trailing '/'.
// Keeps a leading '/' and a leading long-path prefix "//?/".
std::string normalize_path(const char* path);
// Drops a leading "\\?\" and turns every '\' into '/'.
std::string from_windows_path(const std::string& path);
// Turns every '/' into '\'.
std::string to_windows_path(const std::string& path);
// directory + path when directory is not empty and path is not absolute; else path.
std::string path_join(const std::string& path, const std::string& directory);
// Joins base and a relative path that must stay inside base: absolute paths,
// drive letters, backslashes, NUL bytes and ".." parts that climb above base
// give none. The result is base (with a '/' added when missing) followed by
// the normalised relative path.
Option<std::string> path_join_within(const std::string& base, const std::string& relative);
// Every space becomes "%20".
std::string escape_path_for_url(const std::string& path);
// Replaces %DATETIME% (local time stamp for file names), %LOCAL%, %IP% and %PORT%.
std::string replace_path_placeholders(const std::string& text, const std::string& local,
                                      const std::string& ip, i32 port);

// --- File system queries and changes ---
bool is_file(const std::string& path);
bool is_directory(const std::string& path);
// Creates one folder; true when created or already a folder. False when
// something else (a file) has that name.
bool create_directory(const std::string& path);
// Creates the folder and every missing parent; true when it is a folder afterwards.
bool create_directories(const std::string& path);
// 0 on success, negative on failure.
int change_directory(const std::string& path);
// Relative path from a folder to a file (lexical, after normalising both).
// False, out untouched, when there is none (one absolute and one relative,
// different drives).
bool relative_path(const std::string& from, const std::string& to, std::string& out);
// base + path when that names an existing folder; else path (also when base is empty).
std::string resolve_directory(const std::string& path, const std::string& base);
// Full paths of the entries of a folder ("folder/name"), optionally with
// subfolders; empty when the folder can't be listed.
std::vector<std::string> list_directory(const char* folder, bool include_folders);
// Bytes free for the user on the volume holding folder; out untouched on failure.
bool get_disk_free_space(const std::string& folder, u64& out);
Option<FileTime> get_file_modified_time(const std::string& path);
// Copies one file, replacing an existing destination.
bool copy_file(const std::string& from, const std::string& to);
// A random number as at most 6 (or width) decimal digits, zero-padded.
std::string random_digits6();
std::string random_digits(u64 width);

// --- Well-known folders (each ends with '/') ---
std::string get_current_dir();
std::string get_executable_path(); // a file path, no trailing '/'
std::string get_home_dir();
// Per-user application data ($XDG_DATA_HOME, else ~/.local/share).
std::string get_local_app_data_dir();
// get_local_app_data_dir() + "kavo/": kavo.conf and the log files.
std::string get_user_data_dir();
std::string get_system_root_dir();
std::string get_program_data_dir();
std::string get_system_program_data_dir();
std::string get_temp_dir();
std::string get_videos_dir();

// --- The flat path module (C strings; a null path ends the process with
// "assertion failed: !path.is_null()"; text that is not valid UTF-8 makes the
// operation do nothing and report failure) ---
namespace path {
bool is_valid_utf8(const char* text, size_t length);
// Absolute: '/x', a drive letter with colon and separator (C:/x, C:\x), a
// network share (//server/share) or a long-path form.
bool is_absolute(const char* path);
bool exists(const char* path);
bool create_dir_all(const char* path);
void remove_dir_all(const char* path);
bool modified_time(const char* path, u64* seconds, u32* nanoseconds);
// Deletes this program's own dated log files in folder (not recursive):
// regular files named "log_" + app_tag + "_YYYY-MM-DD.txt" whose last change
// lies more than days × 86400 seconds in the past. Any other file stays, also
// other programs' logs and the file named held_file (the log being written;
// null or empty: none). days 0 keeps every file, as the log file sink reads
// it. Errors are ignored.
void delete_old_log_files(const char* folder, u32 days, const char* app_tag, const char* held_file = nullptr);
} // namespace path

} // namespace Kavo
