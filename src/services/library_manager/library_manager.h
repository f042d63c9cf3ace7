#pragma once
// Kavo::LibraryManager: binds the optional camera runtimes at run time, without
// linking them: the uEye runtime ("uEye_api_64"), the Spinnaker wrapper
// ("kavo_spinnaker_wrapper") and the Arena C runtime ("ArenaC_v140").
//
// Construction loads each by bare name (lib<name>.so on the library search
// path), resolves its function table (camera_sdk_tables.h) and keeps one error
// text per runtime, one line per failure: "Failed to load '<name>'", or a
// "Failed to get function '<name>'" line per missing function, or "Failed to
// open Lucid system". The state is settled there; nothing reloads later. A
// missing runtime is a normal state: its getter returns null.
//
// The Spinnaker check: when a versioned file "libSpinnaker_v140.so.<version>"
// lies on the library search path and its version is not 1.24.0.60, the
// Spinnaker table carries wrongVersion and the message; without such a file the
// check is skipped.
//
// The engine makes one during its creation (main thread). The getters run on
// the main or the render thread only (getLucidSystem on the render thread
// only): a call elsewhere ends the process. The tables are read-only after
// construction, except SpinnakerInterface::initialised.

#include <memory>
#include <string>
#include <vector>

#include "services/camera_sdk/camera_sdk_tables.h"

namespace Kavo {

// Where the runtimes are looked for. Empty fields mean the system's way.
struct LibraryManagerPaths {
    // Folder holding lib<name>.so of each runtime; empty: the library search path.
    std::string libraryFolder;
    // Folders searched for the versioned Spinnaker file; empty: the library
    // search path.
    std::vector<std::string> versionFolders;
};

class LibraryManager {
public:
    LibraryManager();
    explicit LibraryManager(const LibraryManagerPaths& paths);
    ~LibraryManager();
    LibraryManager(const LibraryManager&) = delete;
    LibraryManager& operator=(const LibraryManager&) = delete;

    static std::unique_ptr<LibraryManager> create();

    // The table, or null: without the runtime silently; when it loaded but is
    // incomplete with the warning "Error loading Ids: <error text>" (likewise
    // "Spinnaker", "Lucid") on every call.
    IdsInterface* getIdsInterface();
    SpinnakerInterface* getSpinnakerInterface();
    LucidInterface* getLucidInterface();
    // The open Arena system, or null when the Lucid table is not available.
    // Render thread only.
    LucidSystem getLucidSystem();

    // The error texts (empty when the runtime is available).
    const std::string& idsError() const;
    const std::string& spinnakerError() const;
    const std::string& lucidError() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The Spinnaker version the wrapper is built for.
constexpr const char* spinnaker_expected_version = "1.24.0.60";

// The version in the name of the first file "<fileName>.<version>" found in
// folders (in order; the one with the most version parts in a folder): up to
// four numbers of at most 65535 joined by '.', padded with ".0" to four. Empty
// when no such file is found.
std::string versioned_library_version(const std::vector<std::string>& folders, const std::string& fileName);

// The Spinnaker check over a found version (empty: skipped). Sets wrongVersion
// and versionMessage on table when the version differs from the expected one,
// clears both otherwise.
void spinnaker_apply_version_check(SpinnakerInterface* table, const std::string& foundVersion);

} // namespace Kavo
