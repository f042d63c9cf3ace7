#pragma once
// Saving a plug-in's files: the program's own writer
// (src/platform/header_only/kavo_file_replace.h), so a plug-in's project, key
// or token is replaced whole like every file the host saves: written beside,
// flushed, renamed over, the folder flushed. A kill or a full disk leaves the
// old file or the new one.

#include <cstring>
#include <string>

#include "kavo_file_replace.h"

namespace kavo_sdk {

using Kavo::platform::SavedFileAccess;
using Kavo::platform::SavedFileLife;

// Replaces path with size bytes at data. Empty on success, else the system's
// reason ("No space left on device", "not a regular file", ...) for the
// caller to report with its own context.
inline std::string save_file(const std::string& path, const void* data, size_t size,
                             SavedFileAccess access = SavedFileAccess::kept,
                             SavedFileLife life = SavedFileLife::stored) {
    const int error = Kavo::platform::replace_file_atomically(path.c_str(), data, size, access, life);
    if (error == 0) {
        return {};
    }
    return error == Kavo::platform::kNotRegularFile ? "not a regular file" : std::strerror(error);
}

inline std::string save_file(const std::string& path, const std::string& bytes,
                             SavedFileAccess access = SavedFileAccess::kept,
                             SavedFileLife life = SavedFileLife::stored) {
    return save_file(path, bytes.data(), bytes.size(), access, life);
}

} // namespace kavo_sdk
