#pragma once
// Kavo::DynamicLibrary: owns one shared library loaded at run time (plug-ins,
// vendor runtimes), optionally through a private copy so that the library file
// itself stays free to be rebuilt (hot reload).
//
// Copies are named "<stem>.<6 digits>.hotreload.so" and lie in a folder of the
// temporary folder that only the calling user may enter (mode 0700); each copy
// is created exclusively, never over an existing file. Unloading first looks
// for live threads that the library's code started (the program's
// pthread_create hook, platform/loaded_modules.h): such a library is reported
// and stays mapped, since its thread would run on in unmapped code.
//
// Render thread; move-only.

#include <memory>
#include <string>

#include "utils/types.h"

namespace Kavo {

class DynamicLibrary {
public:
    // Loads path (a '/' path). With hotReloadCopy the private copy is loaded
    // instead. An empty library when loading fails: "%s load failure: %s"
    // (warning) when logFailure is set, "Failed to copy library from %s to %s"
    // (error) when the copy fails. A path that is itself a hot-reload copy
    // gives an empty library without a message. Only a regular file of at
    // most kMaxLibraryFileBytes is loaded (a pipe or device in a plug-in
    // folder is refused and named by the opener of named files).
    static constexpr u64 kMaxLibraryFileBytes = u64{1} << 31;
    static DynamicLibrary load(const std::string& path, bool hotReloadCopy, bool logFailure);
    // Loads a vendor runtime by its bare name, searched on the library path
    // the system's way: "uEye_api_64" loads "libuEye_api_64.so". A name that
    // already ends in ".so" (or ".so.<n>") is searched as it stands; a name
    // holding a '/' is refused (use load). Logs as load does.
    static DynamicLibrary loadByName(const std::string& name, bool logFailure);
    // The file name a bare library name is searched under (see loadByName).
    static std::string fileNameForName(const std::string& name);

    DynamicLibrary();
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool isLoaded() const;
    // Address of an export, null when missing or not loaded.
    void* getProcAddress(const char* name) const;
    // Unload without looking for threads left running (probe loads).
    void setQuietUnload(bool quiet);
    // The path given to load; the copy loaded instead (empty without one).
    const std::string& path() const;
    const std::string& copyPath() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The private folder of hot-reload copies, with a trailing '/', created when
// missing; empty when it cannot be made private to the calling user.
std::string hot_reload_folder();
// True when path names a hot-reload copy (".hotreload." before the extension).
bool is_hot_reload_copy(const std::string& path);
// Deletes the copies a crashed run left in the private folder.
void delete_hot_reload_leftovers();

} // namespace Kavo
