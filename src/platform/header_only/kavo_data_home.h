#pragma once
// The user's home and per-user data folders, header only: the program's
// platform layer (platform/environment.h) and the plug-ins (through the
// plug-in SDK, which links no program library) find them the same way.
// Linux only; a Windows port replaces this file.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace Kavo::platform {

namespace data_home_detail {

// A variable's value when it is an absolute path, else "".
inline std::string absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

inline std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

} // namespace data_home_detail

// The user's home folder ($HOME when absolute, else the password database).
// No trailing slash; empty when neither knows one.
inline std::string home_directory() {
    using namespace data_home_detail;
    const std::string home = absolute_variable("HOME");
    if (!home.empty()) {
        return without_trailing_slashes(home);
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return without_trailing_slashes(found->pw_dir);
    }
    return {};
}

// Per-user application data, by the XDG base directory convention:
// $XDG_DATA_HOME when it is an absolute path, else <home>/.local/share.
// Always absolute; no trailing slash. Empty when neither the variable nor a
// home folder is known (never a relative path).
inline std::string user_data_home() {
    using namespace data_home_detail;
    const std::string data = absolute_variable("XDG_DATA_HOME");
    if (!data.empty()) {
        return without_trailing_slashes(data);
    }
    const std::string home = home_directory();
    if (home.empty()) {
        return {};
    }
    return (home == "/" ? std::string() : home) + "/.local/share";
}

} // namespace Kavo::platform
