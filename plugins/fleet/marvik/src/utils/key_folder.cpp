/*
 * Finds or creates the user's private folders and writes owner-only files into them.
 * private_folder builds on private_root, which builds on base_folder, and both pass their own
 * level through ensure_private_directory before handing it out. The order matters because a folder
 * is made one level at a time, inside a parent that was already checked. Errors travel up as text,
 * with an empty string meaning success where only a string is returned.
 */
#include "utils/key_folder.h"

#include "kavo_plugin_sdk/named_file.h"
#include "kavo_plugin_sdk/saved_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace marvik {

namespace fs = std::filesystem;

std::string ensure_private_directory(const fs::path& folder) {
    // An existing entry is no error here, since the checks below decide whether it can be used.
    // mkdir makes the last level only, so the parent must exist.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return "cannot create " + folder.string() + ": " + std::strerror(errno);
    }
    // lstat looks at the entry itself; stat would follow a symlink and report its target as a
    // directory.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return "cannot inspect " + folder.string() + ": " + std::strerror(errno);
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        return folder.string() + " is not a directory of its own (a symlink or a file)";
    }
    if (st.st_uid != ::geteuid()) {
        return folder.string() + " belongs to another user";
    }
    // Mode 0750 leaves 050 under the mask and is tightened to 0700, while 0700 leaves 0 and needs
    // no call. Ownership was settled above, so only the user's own folder is changed.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return "cannot make " + folder.string() + " private: " + std::strerror(errno);
    }
    return {};
}

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The base folder: must exist, and is only used (never created) when it is
// the runtime folder; the data folder is created as the user's own.
std::variant<fs::path, std::string> base_folder() {
    // A runtime folder that is unset, relative, missing or owned by someone else is passed over
    // without an error, and the data folder is tried instead.
    const std::string runtime = env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/') {
        struct stat st {};
        if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            return fs::path(runtime);
        }
    }
    // The program's own per-user data folder, found the way it finds it.
    const std::string data = kavo_sdk::user_data_home();
    if (data.empty()) {
        return std::string("neither XDG_RUNTIME_DIR nor a per-user data folder (XDG_DATA_HOME, a home folder) is "
                           "available");
    }
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) {
        return "cannot create " + data + ": " + ec.message();
    }
    return fs::path(data);
}

} // namespace

std::variant<fs::path, std::string> private_root() {
    auto base = base_folder();
    if (auto* error = std::get_if<std::string>(&base)) {
        return *error;
    }
    const fs::path root = std::get<fs::path>(base) / "kavo_fleet";
    if (std::string error = ensure_private_directory(root); !error.empty()) {
        return error;
    }
    return root;
}

std::variant<fs::path, std::string> private_folder(const std::string& name) {
    auto root = private_root();
    if (auto* error = std::get_if<std::string>(&root)) {
        return *error;
    }
    // The name has to be a single component: for "a/b" the mkdir would fail unless "a" was already
    // there.
    const fs::path folder = std::get<fs::path>(root) / name;
    if (std::string error = ensure_private_directory(folder); !error.empty()) {
        return error;
    }
    return folder;
}

std::string write_private_file(const fs::path& path, const std::string& content, FileLife life) {
    return kavo_sdk::save_file(path.string(), content, kavo_sdk::SavedFileAccess::owner_only,
                               life == FileLife::Stored ? kavo_sdk::SavedFileLife::stored
                                                        : kavo_sdk::SavedFileLife::process);
}

} // namespace marvik
