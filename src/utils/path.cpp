/*
 * Edits paths as text and leaves what touches the disk to the platform layer, whose error codes
 * become false, an empty result or -1. Text is handled with '/' as separator, so input that may
 * hold backslashes goes through from_windows_path before normalize_path. Folder getters end their
 * result with a slash, which lets callers append a name directly. The functions in the nested path
 * namespace take C strings: a null path aborts the program, and text that is not UTF-8 is refused.
 * No state is kept between calls.
 */
#include "utils/path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "platform/fs.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "kavo_utf8.h"

namespace Kavo {

namespace {

// Both spellings are four characters long, which is the 4 that the substr calls after a prefix
// test cut off.
constexpr const char* long_path_prefix = "//?/";
constexpr const char* long_path_prefix_windows = "\\\\?\\";

// With 0 as the last start position, rfind tries only the beginning and does not scan the rest.
bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Keeps empty parts: "/a//b" gives "", "a", "", "b", and an empty text gives one empty part.
// Callers have to skip or rule out the empty ones.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // An empty pattern matches at each position, so the loop below would not end.
    if (from.empty()) {
        return;
    }
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Going on behind the inserted text keeps a replacement that contains the pattern from
        // being replaced again without end.
        at += to.size();
    }
}

bool is_drive_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The non-folding parts of a normalised path, and its root ("/", "C:" or "").
struct SplitPath {
    std::string root;
    std::vector<std::string> parts;
};

// Expects the output of normalize_path. "/a/b" gives root "/" and parts "a", "b"; a relative path
// gives an empty root, so relative_path can tell the two apart.
SplitPath split_normalized(const std::string& normalized) {
    SplitPath result;
    std::string rest = normalized;
    if (starts_with(rest, long_path_prefix)) {
        rest = rest.substr(4);
    }
    if (!rest.empty() && rest[0] == '/') {
        result.root = "/";
        rest = rest.substr(1);
    } else if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
        // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, so "c:/x" and "C:/x"
        // get the same root.
        result.root = std::string(1, static_cast<char>(rest[0] & ~0x20)) + ":";
        // Skips letter, colon and slash. A bare "C:" has only two characters, and substr(3) would
        // throw on it.
        rest = rest.size() > 2 ? rest.substr(3) : std::string();
    }
    // Splitting an empty rest would yield one empty part, which relative_path would count as a
    // folder level.
    if (!rest.empty()) {
        result.parts = split(rest, '/');
    }
    return result;
}

std::string with_slash(std::string folder) {
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

[[noreturn]] void null_path() {
    dump_core_and_abort("assertion failed: !path.is_null()");
}

// Shared entry check of the path functions: null ends the program, while invalid UTF-8 is an
// ordinary false. The text must be null-terminated, since its length comes from strlen.
bool valid_module_path(const char* path) {
    if (path == nullptr) {
        null_path();
    }
    return path::is_valid_utf8(path, std::strlen(path));
}

bool make_all_levels(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    platform::FileStatus status;
    // A path that exists is settled here: true for a folder, false for anything else, with nothing
    // created.
    if (platform::file_status(path.c_str(), &status) == 0) {
        return status.is_directory;
    }
    // Walk down from the top, creating what is missing. A level that exists
    // as something other than a folder ends the walk with failure.
    std::string prefix;
    // For "/srv/a" the parts are "", "srv", "a", and prefix grows through "/", "/srv/" and
    // "/srv/a". Levels made before a failure are left in place.
    std::string rest = path;
    if (starts_with(rest, long_path_prefix)) {
        prefix = long_path_prefix;
        rest = rest.substr(4);
    }
    std::vector<std::string> parts = split(rest, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
        prefix += parts[i];
        if (i + 1 < parts.size()) {
            prefix += '/';
        }
        // These parts name nothing to create: the empty part of a leading or doubled slash, ".",
        // and a drive such as "C:". They stay in prefix, as the deeper levels need them.
        if (parts[i].empty() || parts[i] == "." || (i == 0 && parts[i].size() == 2 && parts[i][1] == ':')) {
            continue;
        }
        // EEXIST is no failure: the level may have been there before or been made by another
        // process meanwhile. The status check that follows tells whether it is a folder.
        int error = platform::make_directory(prefix.c_str());
        if (error != 0 && error != EEXIST) {
            return false;
        }
        if (platform::file_status(prefix.c_str(), &status) != 0 || !status.is_directory) {
            return false;
        }
    }
    return true;
}

} // namespace

// --- Path text ---

std::string path_directory(const std::string& path) {
    // "/a/b.txt" gives "/a/", and "/a/" comes back unchanged. A name without a slash is returned
    // whole, not as an empty folder.
    if (path.empty() || (path.size() > 1 && path.back() == '/')) {
        return path;
    }
    size_t last = path.rfind('/');
    return last == std::string::npos ? path : path.substr(0, last + 1);
}

// Same rules as path_directory, but only backslashes count: "C:\a\b" gives "C:\a\".
std::string path_directory_backslash(const std::string& path) {
    if (path.empty() || (path.size() > 1 && path.back() == '\\')) {
        return path;
    }
    size_t last = path.rfind('\\');
    return last == std::string::npos ? path : path.substr(0, last + 1);
}

// A path that ends in a slash has an empty file name.
std::string path_file_name(const std::string& path) {
    size_t last = path.rfind('/');
    return last == std::string::npos ? path : path.substr(last + 1);
}

// Cuts at the last dot: "a.tar.gz" gives "a.tar". A name without a dot, or whose only dot comes
// first, gives an empty stem, not the name.
std::string path_stem(const std::string& path) {
    std::string name = path_file_name(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name.substr(0, dot);
}

// Looks at the file name only, so the dot in "/v1.2/readme" does not count. ".profile" gives
// "profile", although its stem is empty.
std::string path_extension(const std::string& path) {
    std::string name = path_file_name(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Returns a pointer into the caller's text, valid only as long as that text. A backslash takes
// precedence over any slash: "a\b/c" gives "b/c".
const char* file_name_from_path(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char* backslash = std::strrchr(path, '\\');
    if (backslash != nullptr) {
        return backslash + 1;
    }
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Works on the text alone, without asking the disk about links. "/a/./b/../c/" becomes "/a/c"; a
// ".." with nothing left to remove is dropped, so "/../x" becomes "/x". Null gives an empty
// string.
std::string normalize_path(const char* path) {
    std::string text = path != nullptr ? path : "";
    // The prefix is taken off before splitting and put back at the end; otherwise its slashes
    // would collapse and "?" would become a folder name.
    bool long_form = starts_with(text, long_path_prefix);
    if (long_form) {
        text = text.substr(4);
    }
    bool absolute = !text.empty() && text[0] == '/';
    std::vector<std::string> kept;
    for (std::string& part : split(text, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string result;
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += kept[i];
    }
    if (absolute) {
        result = "/" + result;
    }
    if (long_form) {
        result = long_path_prefix + result;
    }
    return result;
}

// "\\?\C:\a" becomes "C:/a". The long prefix is dropped for good; to_windows_path does not bring
// it back.
std::string from_windows_path(const std::string& path) {
    std::string result = starts_with(path, long_path_prefix_windows) ? path.substr(4) : path;
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::string to_windows_path(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '/') {
            c = '\\';
        }
    }
    return result;
}

// Note the order: the folder comes second. It is put in front as it is, so it must end with its
// separator: "b" with "/a/" gives "/a/b". An absolute path ignores the folder.
std::string path_join(const std::string& path, const std::string& directory) {
    if (!directory.empty() && !path::is_absolute(path.c_str())) {
        return directory + path;
    }
    return path;
}

// Joins by text alone and gives an empty option when relative is absolute, holds a null character
// or backslash, or climbs above base. An empty relative gives base with its slash.
Option<std::string> path_join_within(const std::string& base, const std::string& relative) {
    if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos) {
        return {};
    }
    // is_absolute also answers false for text that is not UTF-8, so the leading slash is tested
    // separately. The drive test catches "C:x", which is_absolute does not count as absolute.
    if (path::is_absolute(relative.c_str()) || (!relative.empty() && relative[0] == '/') ||
        (relative.size() >= 2 && is_drive_letter(relative[0]) && relative[1] == ':')) {
        return {};
    }
    std::vector<std::string> kept;
    for (std::string& part : split(relative, '/')) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // "a/../b" passes, as "a" is there to remove; in "a/../../b" the second ".." finds
            // nothing left and the whole join is refused.
            if (kept.empty()) {
                return {}; // would climb above base
            }
            kept.pop_back();
            continue;
        }
        kept.push_back(std::move(part));
    }
    std::string result = with_slash(base);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += kept[i];
    }
    return result;
}

std::string escape_path_for_url(const std::string& path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (c == ' ') {
            result += "%20";
        } else {
            result += c;
        }
    }
    return result;
}

std::string replace_path_placeholders(const std::string& text, const std::string& local,
                                      const std::string& ip, i32 port) {
    std::string result = text;
    // The time stamp is made only when the placeholder occurs, and one stamp serves each
    // occurrence in the text.
    if (result.find("%DATETIME%") != std::string::npos) {
        replace_all(result, "%DATETIME%", time_stamp_for_file_name());
    }
    replace_all(result, "%LOCAL%", local);
    replace_all(result, "%IP%", ip);
    replace_all(result, "%PORT%", std::to_string(port));
    return result;
}

// --- File system queries and changes ---

bool is_file(const std::string& path) {
    platform::FileStatus status;
    return platform::file_status(path.c_str(), &status) == 0 && status.is_file;
}

bool is_directory(const std::string& path) {
    platform::FileStatus status;
    return platform::file_status(path.c_str(), &status) == 0 && status.is_directory;
}

bool create_directory(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    int error = platform::make_directory(path.c_str());
    if (error == 0) {
        return true;
    }
    // A folder that is already there counts as success, anything else of that name as failure.
    // Only the last level is created; create_directories makes the ones above too.
    return error == EEXIST && is_directory(path);
}

bool create_directories(const std::string& path) {
    return make_all_levels(path);
}

int change_directory(const std::string& path) {
    return platform::change_directory(path.c_str()) == 0 ? 0 : -1;
}

// Treats from as a folder and compares whole parts, case-sensitively. From "/a/b/c" to "/a/d" one
// part is common, which gives "../../d". Different roots, such as two drives or absolute against
// relative, return false and leave out untouched.
bool relative_path(const std::string& from, const std::string& to, std::string& out) {
    SplitPath a = split_normalized(normalize_path(from_windows_path(from).c_str()));
    SplitPath b = split_normalized(normalize_path(from_windows_path(to).c_str()));
    if (a.root != b.root) {
        return false;
    }
    size_t common = 0;
    while (common < a.parts.size() && common < b.parts.size() && a.parts[common] == b.parts[common]) {
        ++common;
    }
    std::string result;
    // When to lies in or below from there is nothing to climb: "/a" to "/a/b" gives "./b", and
    // equal paths give ".".
    if (common == a.parts.size()) {
        result = ".";
    } else {
        for (size_t i = common; i < a.parts.size(); ++i) {
            result += (i == common ? ".." : "/..");
        }
    }
    for (size_t i = common; i < b.parts.size(); ++i) {
        // The leading slash is right for the first part too, since result already holds "." or a
        // row of "..".
        result += '/';
        result += b.parts[i];
    }
    out = result;
    return true;
}

// Base and path are put together without a separator, so one of them must supply it. Path comes
// back unchecked when the joined folder does not exist.
std::string resolve_directory(const std::string& path, const std::string& base) {
    if (base.empty()) {
        return path;
    }
    std::string joined = base + path;
    return is_directory(joined) ? joined : path;
}

// Null, an empty path and a failed listing all give an empty list, so a caller cannot tell them
// from an empty folder. Entries are full paths in the order the platform gives them.
std::vector<std::string> list_directory(const char* folder, bool include_folders) {
    std::vector<std::string> result;
    if (folder == nullptr) {
        return result;
    }
    std::string normalized = normalize_path(from_windows_path(folder).c_str());
    if (normalized.empty()) {
        return result;
    }
    std::vector<platform::DirectoryEntry> entries;
    if (platform::list_directory(normalized.c_str(), &entries) != 0) {
        return result;
    }
    std::string prefix = with_slash(normalized);
    for (const platform::DirectoryEntry& entry : entries) {
        bool folder_entry = entry.is_directory;
        // For a link the entry's own flag is not used; is_directory decides, so a link it reports
        // as a folder is filtered like one.
        if (entry.is_symlink) {
            folder_entry = is_directory(prefix + entry.name);
        }
        if (folder_entry && !include_folders) {
            continue;
        }
        result.push_back(prefix + entry.name);
    }
    return result;
}

bool get_disk_free_space(const std::string& folder, u64& out) {
    u64 bytes = 0;
    if (platform::disk_free_space(folder.c_str(), &bytes) != 0) {
        return false;
    }
    out = bytes;
    return true;
}

Option<FileTime> get_file_modified_time(const std::string& path) {
    FileTime time;
    if (!path::modified_time(path.c_str(), &time.seconds, &time.nanoseconds)) {
        return {};
    }
    return time;
}

bool copy_file(const std::string& from, const std::string& to) {
    return platform::copy_file(from.c_str(), to.c_str()) == 0;
}

std::string random_digits6() {
    return random_digits(6);
}

std::string random_digits(u64 width) {
    // At most `width` characters of the zero-padded decimal value.
    constexpr u64 max_width = 4096;
    // The cap bounds the string that a huge width would make the padding allocate.
    if (width > max_width) {
        width = max_width;
    }
    // A 32-bit value has at most ten digits. With width 6, 42 becomes "000042" and 4294967295 is
    // cut to "429496"; widths above ten get leading zeros.
    std::string digits = std::to_string(rand_u32());
    if (digits.size() < width) {
        digits.insert(0, width - digits.size(), '0');
    }
    return digits.substr(0, static_cast<size_t>(width));
}

// --- Well-known folders ---

std::string get_current_dir() {
    std::string cwd;
    if (platform::current_directory(&cwd) != 0) {
        // Returns early, because with_slash would turn an empty string into "/", the root folder.
        return {};
    }
    return with_slash(cwd);
}

std::string get_executable_path() {
    std::string exe;
    return platform::executable_path(&exe) == 0 ? exe : std::string();
}

// Falls back to the temporary folder when no home is known, so the result is never empty.
std::string get_home_dir() {
    std::string home = platform::home_directory();
    return home.empty() ? with_slash(platform::temp_directory()) : with_slash(home);
}

std::string get_local_app_data_dir() {
    // Without a usable home folder (none known, one that does not exist, one
    // the user may not write in) the user's private folder in the temporary
    // folder is the only place left that is certainly writable (the shared
    // temporary folder itself is open to other users).
    return with_slash(platform::usable_data_home());
}

// Relies on the slash that get_local_app_data_dir ends with, and does not itself create the "kavo"
// folder.
std::string get_user_data_dir() {
    return get_local_app_data_dir() + "kavo/";
}

std::string get_system_root_dir() {
    return "/";
}

std::string get_program_data_dir() {
    // Data shared by every user: the first of $XDG_DATA_DIRS when set.
    std::string dirs;
    if (platform::environment_lookup("XDG_DATA_DIRS", &dirs)) {
        // Without a ':' find returns npos and substr takes the whole value. An empty or relative
        // first entry leads to the default below; later entries are not tried.
        std::string first = dirs.substr(0, dirs.find(':'));
        if (!first.empty() && first[0] == '/') {
            return with_slash(first);
        }
    }
    return "/usr/local/share/";
}

std::string get_system_program_data_dir() {
    return "/var/lib/";
}

std::string get_temp_dir() {
    return with_slash(platform::temp_directory());
}

std::string get_videos_dir() {
    return with_slash(platform::videos_directory());
}

// --- The flat path module ---

namespace path {

bool is_valid_utf8(const char* text, size_t length) {
    return kavo_utf8::valid(text, length);
}

// Accepts either separator on every platform. "C:/x" is absolute, but "C:" and "C:x" are not, as a
// separator must follow the colon.
bool is_absolute(const char* path) {
    if (!valid_module_path(path)) {
        return false;
    }
    size_t length = std::strlen(path);
    if (length >= 1 && is_separator(path[0])) {
        return true; // "/x", "//server/share", "\\?\C:\x", "//?/C:/x"
    }
    return length >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

bool exists(const char* path) {
    if (!valid_module_path(path)) {
        return false;
    }
    platform::FileStatus status;
    return platform::file_status(path, &status) == 0;
}

bool create_dir_all(const char* path) {
    if (!valid_module_path(path)) {
        return false;
    }
    return make_all_levels(path);
}

// The outcome of the removal is dropped; a caller that needs it has to ask exists afterwards.
void remove_dir_all(const char* path) {
    if (!valid_module_path(path)) {
        return;
    }
    (void)platform::remove_tree(path);
}

bool modified_time(const char* path, u64* seconds, u32* nanoseconds) {
    if (!valid_module_path(path) || seconds == nullptr || nanoseconds == nullptr) {
        return false;
    }
    platform::FileStatus status;
    // A time before 1970 is negative and would wrap to a huge unsigned value, so it counts as
    // unknown. The outputs are written only on success.
    if (platform::file_status(path, &status) != 0 || status.modified_seconds < 0) {
        return false;
    }
    *seconds = static_cast<u64>(status.modified_seconds);
    *nanoseconds = status.modified_nanoseconds;
    return true;
}

namespace {

// "log_" + tag + "_" + YYYY-MM-DD + ".txt", the names of the daily log
// files, and "log_" + tag + "_" + YYYY-MM-DD + "." + part + ".txt", the parts
// set aside at the size cap.
bool is_own_dated_log(const std::string& name, const std::string& tag) {
    std::string head = "log_" + tag + "_";
    constexpr size_t date_length = 10;
    // The length is tested first, so the offsets below stay inside the name. With tag "app" the
    // head is 8 characters, and the shortest match has 8 + 10 + 4 = 22.
    if (name.size() < head.size() + date_length + 4 || !starts_with(name, head.c_str()) ||
        name.compare(name.size() - 4, 4, ".txt") != 0) {
        return false;
    }
    // What stands between date and ".txt": empty for a daily file, ".12" for a part. A lone "." or
    // ".1a" is refused.
    const std::string part = name.substr(head.size() + date_length, name.size() - head.size() - date_length - 4);
    if (!part.empty() && (part.size() < 2 || part[0] != '.' || part.find_first_not_of("0123456789", 1) != std::string::npos)) {
        return false;
    }
    // Checks the shape only, not whether month and day exist. It also keeps tag "app" from
    // matching files of tag "app_x", where a letter stands in place of the first digit.
    const char* date = name.c_str() + head.size();
    for (size_t i = 0; i < date_length; ++i) {
        bool dash = i == 4 || i == 7;
        if (dash ? date[i] != '-' : (date[i] < '0' || date[i] > '9')) {
            return false;
        }
    }
    return true;
}

} // namespace

// Removes this tag's dated logs whose last modification, not the date in their name, is more than
// days ago. Zero days turns the clean-up off, even before folder is checked for null. A file that
// cannot be removed does not stop the loop.
void delete_old_log_files(const char* folder, u32 days, const char* app_tag, const char* held_file) {
    if (days == 0 || !valid_module_path(folder) || app_tag == nullptr || app_tag[0] == '\0') {
        return;
    }
    // By name: the log being written may be a link's target or reached by
    // another spelling of its folder, but never has another name.
    const std::string held_name = held_file != nullptr ? path_file_name(held_file) : std::string();
    std::string tag = app_tag;
    // A file name cannot contain a slash, so such a tag could match nothing.
    if (tag.find('/') != std::string::npos) {
        return;
    }
    u64 now_seconds = 0;
    u32 now_nanos = 0;
    // Without the current time no age can be worked out, so nothing is deleted.
    if (!time_system_time_now(&now_seconds, &now_nanos)) {
        return;
    }
    std::vector<platform::DirectoryEntry> entries;
    if (platform::list_directory(folder, &entries) != 0) {
        return;
    }
    std::string prefix = with_slash(folder);
    // Widened before multiplying: in 32 bits the product would overflow from 49711 days on.
    u64 limit = static_cast<u64>(days) * 86400u;
    for (const platform::DirectoryEntry& entry : entries) {
        if (!is_valid_utf8(entry.name.c_str(), entry.name.size()) || !is_own_dated_log(entry.name, tag) ||
            entry.name == held_name) {
            continue;
        }
        std::string full = prefix + entry.name;
        platform::FileStatus status;
        if (platform::file_status(full.c_str(), &status, false) != 0 || !status.is_file) {
            continue; // folders and links stay
        }
        // This also keeps the unsigned subtraction below from wrapping, which would make a newer
        // file look very old.
        if (status.modified_seconds < 0 || static_cast<u64>(status.modified_seconds) > now_seconds) {
            continue; // modified in the future: stays
        }
        // Strictly older: with 7 days the limit is 604800 seconds, and a file of exactly that age
        // stays.
        if (now_seconds - static_cast<u64>(status.modified_seconds) > limit) {
            (void)platform::remove_file(full.c_str());
        }
    }
}

} // namespace path

} // namespace Kavo
