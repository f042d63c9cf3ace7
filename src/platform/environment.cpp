#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

std::string home_directory() {
    std::string home = absolute_variable("HOME");
    if (!home.empty()) {
        return without_trailing_slashes(home);
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return without_trailing_slashes(found->pw_dir);
    }
    return {};
}

std::string user_data_home() {
    std::string data = absolute_variable("XDG_DATA_HOME");
    if (!data.empty()) {
        return without_trailing_slashes(data);
    }
    std::string home = home_directory();
    if (home.empty()) {
        return {};
    }
    return (home == "/" ? std::string() : home) + "/.local/share";
}

std::string temp_directory() {
    std::string temp = absolute_variable("TMPDIR");
    return temp.empty() ? std::string("/tmp") : without_trailing_slashes(temp);
}

std::string runtime_directory() {
    std::string runtime = absolute_variable("XDG_RUNTIME_DIR");
    return runtime.empty() ? temp_directory() : without_trailing_slashes(runtime);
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
