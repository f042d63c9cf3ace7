#include "platform/environment.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

extern char** environ;

namespace Kavo::platform {

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return {};
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace

bool environment_lookup(const char* name, std::string* value) {
    if (name == nullptr || name[0] == '\0' || value == nullptr) {
        return false;
    }
    if (const char* exact = std::getenv(name)) {
        *value = exact;
        return true;
    }
    size_t length = std::strlen(name);
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* text = *entry;
        size_t i = 0;
        while (i < length && text[i] != '\0' && ascii_lower(text[i]) == ascii_lower(name[i])) {
            ++i;
        }
        if (i == length && text[i] == '=') {
            *value = text + length + 1;
            return true;
        }
    }
    return false;
}

int environment_set(const char* name, const char* value) {
    if (name == nullptr || name[0] == '\0') {
        return EINVAL;
    }
    int rc = value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    return rc == 0 ? 0 : errno;
}

std::string temp_directory() {
    std::string temp = absolute_variable("TMPDIR");
    return temp.empty() ? std::string("/tmp") : without_trailing_slashes(temp);
}

std::string user_text(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    std::string text = std::to_string(uid);
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        text += std::string(" (") + found->pw_name + ")";
    }
    return text;
}

std::string private_temp_directory(std::string* why) {
    const std::string folder = temp_directory() + "/kavo-" + std::to_string(::getuid());
    const int error = make_private_directory(folder.c_str());
    if (error == 0) {
        return folder;
    }
    if (why != nullptr) {
        // What holds the name, for the message (lstat: a link is named, not followed).
        struct stat st {};
        std::string cause = std::string("cannot be used: ") + std::strerror(error);
        if (error == EPERM && ::lstat(folder.c_str(), &st) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
            cause = S_ISLNK(st.st_mode)          ? std::string("is a symbolic link")
                    : !S_ISDIR(st.st_mode)       ? std::string("is not a folder")
                    : st.st_uid != ::geteuid()   ? "belongs to user " + user_text(st.st_uid)
                                                 : std::string("may be used by other users (mode ") + mode + ")";
        }
        *why = "the folder " + folder + " " + cause;
    }
    return {};
}

std::string private_data_fallback_directory() {
    std::string folder = private_temp_directory();
    if (!folder.empty()) {
        return folder;
    }
    static const std::string once = [] {
        std::string pattern = temp_directory() + "/kavo-" + std::to_string(::getuid()) + "-XXXXXX";
        return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }();
    return once;
}

namespace {

// Whether path is a folder the user may write in, or could be made as one:
// its nearest existing folder is one the user may write in.
bool writable_or_makeable_folder(std::string path) {
    for (;;) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            return S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
        }
        if (errno != ENOENT) {
            return false;
        }
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            return false;
        }
        path.resize(slash);
    }
}

} // namespace

std::string usable_data_home() {
    const std::string data = user_data_home();
    // A home folder is never made: one that the password database names but
    // that does not exist ("/nonexistent" of a service user) is no home.
    struct stat st {};
    const bool homeNeeded = absolute_variable("XDG_DATA_HOME").empty();
    const std::string home = homeNeeded ? home_directory() : std::string();
    const bool homeThere = !homeNeeded || (::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    if (!data.empty() && homeThere && writable_or_makeable_folder(data)) {
        return data;
    }
    return private_data_fallback_directory();
}

std::string runtime_directory(std::string* why) {
    std::string runtime = absolute_variable("XDG_RUNTIME_DIR");
    return runtime.empty() ? private_temp_directory(why) : without_trailing_slashes(runtime);
}

std::string videos_directory() {
    std::string videos = absolute_variable("XDG_VIDEOS_DIR");
    if (!videos.empty()) {
        return without_trailing_slashes(videos);
    }
    std::string home = home_directory();
    return (home == "/" ? std::string() : home) + "/Videos";
}

} // namespace Kavo::platform
