/*
 * Loads three optional camera runtimes once, in the constructor, and hands out their function
 * tables through thread-checked getters. Each loader opens its library, fills the matching table
 * symbol by symbol and collects failures in an error text; a table counts as available only if
 * that text stays empty. The Lucid runtime needs one more step, an open system, which is tried
 * only after its table is complete. All state lives in Impl, so returned table pointers and error
 * references last as long as the manager. Teardown runs the runtimes' own shutdown calls first and
 * lets go of the libraries afterwards, since the tables point into them.
 */
#include "services/library_manager/library_manager.h"

#include "platform/dynamic_library.h"
#include "platform/fs.h"
#include "utils/dynamic_library/dynamic_library.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// These are bare names: DynamicLibrary::fileNameForName turns them into file names when a folder
// is given, otherwise loadByName takes them as they are.
constexpr const char* kLibraryManagerIdsName = "uEye_api_64";
constexpr const char* kLibraryManagerSpinnakerName = "kavo_spinnaker_wrapper";
constexpr const char* kLibraryManagerLucidName = "ArenaC_v140";
// Used only to build the file name for the version search. This code loads the wrapper, not this
// library, by name.
constexpr const char* kLibraryManagerSpinnakerRuntime = "Spinnaker_v140";

// The separator goes before a line, and only when text already holds something, so the result has
// no leading or trailing newline: two failures give "A\nB". An untouched text stays empty, which
// the loaders read as success.
void library_manager_append_line(std::string* text, const std::string& line) {
    if (!text->empty()) {
        *text += '\n';
    }
    *text += line;
}

// Looks name up and stores it in entry; a missing name adds its line to error.
template <typename Function>
void library_manager_resolve(const DynamicLibrary& library, const char* name, Function* entry, std::string* error) {
    // The entry is written even when the lookup fails, so a missing function leaves null in the
    // table. Resolving carries on after a failure, which lets the error text name every missing
    // function in one go.
    void* address = library.getProcAddress(name);
    *entry = reinterpret_cast<Function>(address);
    if (address == nullptr) {
        library_manager_append_line(error, std::string("Failed to get function '") + name + "'");
    }
}

// One token serves as both the table field and the exported symbol, so the two cannot drift apart.
// A field therefore has to be spelled exactly like the function in the library.
#define KAVO_LIBRARY_RESOLVE(library, table, name, error) library_manager_resolve(library, #name, &(table).name, error)

// Returns null instead of an unloaded DynamicLibrary, so the loaders need a single null check.
// With a folder set, only the file in that folder is named; there is no second attempt by bare
// name.
std::unique_ptr<DynamicLibrary> library_manager_load(const LibraryManagerPaths& paths, const char* name) {
    DynamicLibrary library = paths.libraryFolder.empty()
                                 ? DynamicLibrary::loadByName(name, false)
                                 : DynamicLibrary::load(paths.libraryFolder + "/" + DynamicLibrary::fileNameForName(name),
                                                        false, false);
    if (!library.isLoaded()) {
        return nullptr;
    }
    return std::make_unique<DynamicLibrary>(std::move(library));
}

// "1.24.0" -> {1, 24, 0}; false when a part is not a number of at most 65535
// or there are more than four.
bool library_manager_parse_version(const std::string& text, std::vector<u32>* parts) {
    // On failure parts may hold the numbers read so far, so its content counts only when the
    // result is true.
    parts->clear();
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // An empty part covers empty text, "1..2" and a trailing dot as in "1.", where start
        // equals the text size on the last pass. The five-digit limit keeps value at 99999 or
        // less, so the u32 sum below cannot overflow before the range check. The size test rejects
        // a fifth part before it is parsed.
        if (end == start || end - start > 5 || parts->size() == 4) {
            return false;
        }
        u32 value = 0;
        for (size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') {
                return false;
            }
            value = value * 10 + static_cast<u32>(text[i] - '0');
        }
        if (value > 65535) {
            return false;
        }
        parts->push_back(value);
        if (end == text.size()) {
            return true;
        }
        // Steps past the dot. For "1.24.0" the passes cover the offsets 0-1, 2-4 and 5-6, and the
        // last one ends at the text size and returns true.
        start = end + 1;
    }
}

} // namespace

// Folder order outranks precision: the first folder with a parsable version decides, even if a
// later one holds a longer version. The result is rebuilt from numbers, so it has four parts and
// no leading zeros, which lets callers compare it as plain text.
std::string versioned_library_version(const std::vector<std::string>& folders, const std::string& fileName) {
    const std::string prefix = fileName + ".";
    for (const std::string& folder : folders) {
        std::vector<platform::DirectoryEntry> entries;
        // An empty or unreadable folder is passed over, so one bad search path entry does not end
        // the search.
        if (folder.empty() || platform::list_directory(folder.c_str(), &entries) != 0) {
            continue;
        }
        std::vector<u32> best;
        for (const platform::DirectoryEntry& entry : entries) {
            // The size test demands at least one character after the dot. The plain "<fileName>"
            // without a version drops out here as well, being shorter than the prefix.
            if (entry.is_directory || entry.name.size() <= prefix.size() ||
                entry.name.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            std::vector<u32> parts;
            // With "libSpinnaker_v140.so.1" and "libSpinnaker_v140.so.1.24.0.60" side by side, the
            // four-part name wins whichever is listed first. Strictly greater means that among
            // names with equally many parts the first one listed stays. Suffixes that are not
            // versions fail to parse and are ignored.
            if (library_manager_parse_version(entry.name.substr(prefix.size()), &parts) && parts.size() > best.size()) {
                best = parts;
            }
        }
        if (best.empty()) {
            continue;
        }
        best.resize(4, 0);
        return std::to_string(best[0]) + "." + std::to_string(best[1]) + "." + std::to_string(best[2]) + "." +
               std::to_string(best[3]);
    }
    return std::string();
}

void spinnaker_apply_version_check(SpinnakerInterface* table, const std::string& foundVersion) {
    table->wrongVersion = false;
    table->versionMessage.clear();
    if (foundVersion.empty() || foundVersion == spinnaker_expected_version) {
        return;
    }
    table->wrongVersion = true;
    table->versionMessage = std::string("Wrong Spinnaker SDK version\nExpected version ") + spinnaker_expected_version +
                            "\nFound version " + foundVersion;
}

// Holds library, table, flags and error text per runtime. Loaded without available means the
// library opened but something after that failed; the getters warn only in that state. Available
// implies loaded and an empty error text.
struct LibraryManager::Impl {
    std::unique_ptr<DynamicLibrary> idsLibrary;
    IdsInterface ids{};
    bool idsAvailable = false;
    bool idsLoaded = false;
    std::string idsError;

    std::unique_ptr<DynamicLibrary> spinnakerLibrary;
    SpinnakerInterface spinnaker{};
    bool spinnakerAvailable = false;
    bool spinnakerLoaded = false;
    std::string spinnakerError;

    std::unique_ptr<DynamicLibrary> lucidLibrary;
    LucidInterface lucid{};
    // Non-null only between a successful acOpenSystem and the destructor, which uses it to decide
    // whether there is a system to close.
    LucidSystem lucidSystem = nullptr;
    bool lucidAvailable = false;
    bool lucidLoaded = false;
    std::string lucidError;

    explicit Impl(const LibraryManagerPaths& paths);
    ~Impl();
    void loadIds(const LibraryManagerPaths& paths);
    void loadSpinnaker(const LibraryManagerPaths& paths);
    void loadLucid(const LibraryManagerPaths& paths);
};

// The three loaders are independent, so a failure in one does not stop the others. The early
// return matters because acOpenSystem may be null in an incomplete table.
LibraryManager::Impl::Impl(const LibraryManagerPaths& paths) {
    loadIds(paths);
    loadSpinnaker(paths);
    loadLucid(paths);
    if (!lucidAvailable) {
        return;
    }
    const i32 result = lucid.acOpenSystem(&lucidSystem);
    if (result != 0) {
        KAVO_LOG_ERROR("Lucid: Failed to open system (%d)", result);
        // Only the available flag is withdrawn. lucidLoaded stays true, so getLucidInterface
        // returns null and logs this error although every function was found.
        lucidAvailable = false;
        lucidError = "Failed to open Lucid system";
        // Whatever the failed call left in the handle is dropped, so the destructor does not close
        // a system that was never opened.
        lucidSystem = nullptr;
    }
}

// Fills the table in one pass. An early return leaves both flags false, the state in which the
// getter returns null without a warning.
void LibraryManager::Impl::loadIds(const LibraryManagerPaths& paths) {
    idsLibrary = library_manager_load(paths, kLibraryManagerIdsName);
    if (idsLibrary == nullptr) {
        idsError = std::string("Failed to load '") + kLibraryManagerIdsName + "'";
        return;
    }
    idsLoaded = true;
    const DynamicLibrary& lib = *idsLibrary;
    std::string* error = &idsError;
    KAVO_LIBRARY_RESOLVE(lib, ids, is_Configuration, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_ResetToDefault, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetDisplayMode, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetColorMode, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_GetSensorInfo, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_AOI, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_AllocImageMem, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_FreeImageMem, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_AddToSequence, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_ClearSequence, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_InitImageQueue, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_ExitImageQueue, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_GetNumberOfCameras, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_GetCameraList, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_InitCamera, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_ExitCamera, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_PixelClock, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_GetFrameTimeRange, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_Exposure, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetAutoParameter, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetHardwareGain, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_Gamma, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_ColorTemperature, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_IO, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetExternalTrigger, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetTriggerDelay, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_TriggerDebounce, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetTimeout, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_SetFrameRate, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_CaptureVideo, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_WaitForNextImage, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_UnlockSeqBuf, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_DeviceInfo, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_CaptureStatus, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_Transfer, error);
    KAVO_LIBRARY_RESOLVE(lib, ids, is_AutoParameter, error);
    // All or nothing: a single missing function withholds the whole table, so a table handed out
    // has no null entries. This relies on idsError being empty on entry, which holds because the
    // loader runs once, from the constructor.
    idsAvailable = idsError.empty();
}

void LibraryManager::Impl::loadSpinnaker(const LibraryManagerPaths& paths) {
    spinnakerLibrary = library_manager_load(paths, kLibraryManagerSpinnakerName);
    if (spinnakerLibrary == nullptr) {
        spinnakerError = std::string("Failed to load '") + kLibraryManagerSpinnakerName + "'";
        return;
    }
    // The check looks only at file names in the folders and does not open the runtime. It is
    // reached only once the wrapper has loaded, and its outcome does not affect
    // spinnakerAvailable: a table with wrongVersion set is still handed out, so users of the table
    // have to look at that flag themselves.
    const std::vector<std::string> folders =
        paths.versionFolders.empty() ? platform::library_search_folders() : paths.versionFolders;
    spinnaker_apply_version_check(
        &spinnaker,
        versioned_library_version(folders, DynamicLibrary::fileNameForName(kLibraryManagerSpinnakerRuntime)));
    spinnakerLoaded = true;
    const DynamicLibrary& lib = *spinnakerLibrary;
    std::string* error = &spinnakerError;
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_init_library, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_destroy_library, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_get_last_error_description, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_get_cameras, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_init_camera, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_deinit_camera, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_begin_acquisition, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_end_acquisition, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_configure_camera, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_set_exposure_gain, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_get_next_frame, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_set_user_buffer, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_wrapper_get_throughput, error);
    KAVO_LIBRARY_RESOLVE(lib, spinnaker, spinnaker_reset_camera, error);
    spinnakerAvailable = spinnakerError.empty();
}

// A complete table makes Lucid available only provisionally; the constructor still has to open the
// system and may take the flag back.
void LibraryManager::Impl::loadLucid(const LibraryManagerPaths& paths) {
    lucidLibrary = library_manager_load(paths, kLibraryManagerLucidName);
    if (lucidLibrary == nullptr) {
        lucidError = std::string("Failed to load '") + kLibraryManagerLucidName + "'";
        return;
    }
    lucidLoaded = true;
    const DynamicLibrary& lib = *lucidLibrary;
    std::string* error = &lucidError;
    KAVO_LIBRARY_RESOLVE(lib, lucid, acOpenSystem, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acCloseSystem, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acGetLastErrorMessage, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemUpdateDevices, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemGetNumDevices, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemGetDeviceModel, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemGetDeviceSerial, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemGetDeviceIpAddressStr, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemCreateDevice, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acSystemDestroyDevice, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceStartStream, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceStopStream, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceGetBuffer, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceRequeueBuffer, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceIsConnected, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceGetNodeMap, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acDeviceGetTLStreamNodeMap, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapSetEnumerationValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapSetIntegerValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapSetFloatValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapSetBooleanValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapGetIntegerValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapGetFloatValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapGetBooleanValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapGetStringValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acNodeMapGetEnumerationValue, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetWidth, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetHeight, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetData, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetTimestampNs, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetPixelFormat, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetBitsPerPixel, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acImageGetPaddingX, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acBufferGetSizeFilled, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acBufferIsIncomplete, error);
    KAVO_LIBRARY_RESOLVE(lib, lucid, acBufferHasImageData, error);
    lucidAvailable = lucidError.empty();
}

#undef KAVO_LIBRARY_RESOLVE

// Shutdown calls go through the tables, so they must come before the libraries are released.
LibraryManager::Impl::~Impl() {
    if (lucidSystem != nullptr) {
        lucid.acCloseSystem(lucidSystem);
        lucidSystem = nullptr;
    }
    // The initialised flag is not set here but by the table's user, so destroy runs only if
    // someone initialised the library. The catch is needed because an exception leaving a
    // destructor would terminate the process.
    if (spinnakerLibrary != nullptr && spinnaker.initialised) {
        try {
            if (spinnaker.spinnaker_wrapper_destroy_library != nullptr) {
                spinnaker.spinnaker_wrapper_destroy_library();
            }
        } catch (...) {
            KAVO_LOG_ERROR("Exception ocurred while freeing the spinnaker interface.");
        }
        spinnaker.initialised = false;
    }
    lucidLibrary.reset();
    spinnakerLibrary.reset();
    idsLibrary.reset();
}

LibraryManager::LibraryManager() : LibraryManager(LibraryManagerPaths{}) {}

// All loading happens inside this call, on the constructing thread, including the opening of the
// Lucid system.
LibraryManager::LibraryManager(const LibraryManagerPaths& paths) : impl_(std::make_unique<Impl>(paths)) {}

// Defined here, where Impl is complete; the header only declares Impl, and unique_ptr cannot
// delete an incomplete type.
LibraryManager::~LibraryManager() = default;

std::unique_ptr<LibraryManager> LibraryManager::create() {
    return std::make_unique<LibraryManager>();
}

namespace {
// Shared by the three table getters. getLucidSystem makes its own, narrower check.
bool library_manager_on_main_or_render_thread() {
    const ThreadRole role = get_thread_info();
    return role == thread_role_main || role == thread_role_render;
}
} // namespace

// The thread check comes first, so a call from a wrong thread ends the process even when the
// runtime is absent. The pointer refers to the manager's own table and must not be used after the
// manager is gone.
IdsInterface* LibraryManager::getIdsInterface() {
    if (!library_manager_on_main_or_render_thread()) {
        dump_core_and_abort("Assertion failed: src/services/library_manager, 567");
    }
    if (impl_->idsAvailable) {
        return &impl_->ids;
    }
    if (impl_->idsLoaded) {
        KAVO_LOG_WARN("Error loading Ids: %s", impl_->idsError.c_str());
    }
    return nullptr;
}

SpinnakerInterface* LibraryManager::getSpinnakerInterface() {
    if (!library_manager_on_main_or_render_thread()) {
        dump_core_and_abort("Assertion failed: src/services/library_manager, 580");
    }
    if (impl_->spinnakerAvailable) {
        return &impl_->spinnaker;
    }
    if (impl_->spinnakerLoaded) {
        KAVO_LOG_WARN("Error loading Spinnaker: %s", impl_->spinnakerError.c_str());
    }
    return nullptr;
}

LucidInterface* LibraryManager::getLucidInterface() {
    if (!library_manager_on_main_or_render_thread()) {
        dump_core_and_abort("Assertion failed: src/services/library_manager, 597");
    }
    if (impl_->lucidAvailable) {
        return &impl_->lucid;
    }
    if (impl_->lucidLoaded) {
        KAVO_LOG_WARN("Error loading Lucid: %s", impl_->lucidError.c_str());
    }
    return nullptr;
}

// Null covers a missing runtime, an incomplete table and a system that failed to open. Unlike
// getLucidInterface it logs nothing.
LucidSystem LibraryManager::getLucidSystem() {
    if (get_thread_info() != thread_role_render) {
        dump_core_and_abort("Assertion failed: src/services/library_manager, 609");
    }
    return impl_->lucidAvailable ? impl_->lucidSystem : nullptr;
}

// The error getters have no thread check. They return references into Impl, whose texts do not
// change after construction.
const std::string& LibraryManager::idsError() const {
    return impl_->idsError;
}
const std::string& LibraryManager::spinnakerError() const {
    return impl_->spinnakerError;
}
const std::string& LibraryManager::lucidError() const {
    return impl_->lucidError;
}

} // namespace Kavo
