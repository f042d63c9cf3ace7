#include "utils/dynamic_library/dynamic_library.h"

#include <cerrno>
#include <cstring>

#include "platform/dynamic_library.h"
#include "platform/fs.h"
#include "platform/loaded_modules.h"
#include "utils/dynamic_library/elf_needed.h"
#include "utils/log.h"
#include "utils/named_file.h"
#include "utils/path.h"
#include "utils/str.h"

namespace Kavo {

namespace {
constexpr const char* kCopyMarker = ".hotreload.";
constexpr int kCopyAttempts = 32;
} // namespace

namespace {
// Loads every library that path needs and that lies in path's folder, so that
// the loader finds them by name when it loads path (or a copy of it).
std::vector<platform::DynamicLibrary> load_libraries_beside(const std::string& path) {
    std::vector<platform::DynamicLibrary> loaded;
    std::vector<std::string> needed;
    if (!elf_needed_libraries_of_file(path.c_str(), &needed)) {
        return loaded;
    }
    const std::string folder = path_directory(path);
    for (const std::string& name : needed) {
        const std::string beside = folder + name;
        if (name.find('/') != std::string::npos || !is_file(beside)) {
            continue;
        }
        platform::DynamicLibrary library;
        if (library.open(beside.c_str())) {
            loaded.push_back(std::move(library));
        }
    }
    return loaded;
}
} // namespace

struct DynamicLibrary::Impl {
    // Libraries the plug-in needs that lie beside it, loaded before it
    // (a copy in the temporary folder would not find them); closed after it.
    std::vector<platform::DynamicLibrary> besides;
    std::string path;
    std::string copyPath;
    platform::DynamicLibrary library;
    platform::AddressRange range;
    bool quietUnload = false;

    ~Impl() {
        if (!library.isOpen()) {
            removeCopy();
            return;
        }
        if (!quietUnload && range.end != 0) {
            if (const int tid = platform::live_thread_started_in(range); tid != 0) {
                log_error(__FILE__, "~Impl", __LINE__, "%s left thread after shutdown! (tid: %d)", path.c_str(), tid);
                library.leak(); // the copy stays too: the mapping still reads it
                for (auto& beside : besides) {
                    beside.leak();
                }
                return;
            }
        }
        if (range.end != 0) {
            platform::fault_note_remove(range);
        }
        library.close();
        besides.clear();
        removeCopy();
    }

    void removeCopy() {
        if (!copyPath.empty()) {
            platform::remove_file(copyPath.c_str());
        }
    }
};

std::string hot_reload_folder() {
    const std::string folder = get_temp_dir() + "kavo_hotreload_" + std::to_string(platform::current_user_id());
    if (platform::make_private_directory(folder.c_str()) != 0) {
        return {};
    }
    return folder + "/";
}

bool is_hot_reload_copy(const std::string& path) {
    return path_file_name(path).find(kCopyMarker) != std::string::npos;
}

void delete_hot_reload_leftovers() {
    const std::string folder = hot_reload_folder();
    if (folder.empty()) {
        return;
    }
    for (const std::string& entry : list_directory(folder.c_str(), false)) {
        if (is_hot_reload_copy(entry)) {
            platform::remove_file(entry.c_str());
        }
    }
}

namespace {
// Opens file into impl and names the library's address range for fault
// reports; on failure "<shownName> load failure: <why>" when logFailure.
bool open_noted(DynamicLibrary::Impl& impl, const std::string& file, const std::string& shownName, bool logFailure,
                const char* function) {
    if (!impl.library.open(file.c_str())) {
        if (logFailure) {
            log_warning(__FILE__, function, __LINE__, "%s load failure: %s", shownName.c_str(),
                        impl.library.errorText().c_str());
        }
        return false;
    }
    if (platform::library_address_range(impl.library.nativeHandle(), &impl.range)) {
        platform::fault_note_add(impl.range, shownName.c_str());
    }
    return true;
}
} // namespace

DynamicLibrary DynamicLibrary::load(const std::string& path, bool hotReloadCopy, bool logFailure) {
    DynamicLibrary result;
    if (is_hot_reload_copy(path)) {
        return result;
    }
    // A library found in a plug-in folder is loaded only when it is a
    // regular file: the loader (and the copy of a hot-reloaded one) would
    // wait on a pipe put there and never finish a device.
    if (!NamedFile::open(path, FileNaming{"a plug-in folder", kMaxLibraryFileBytes, ""}).isOpen()) {
        if (logFailure) {
            log_warning(__FILE__, "load", __LINE__, "%s load failure: %s", path.c_str(), "not a library file");
        }
        return result;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    std::string fileToLoad = path;
    if (hotReloadCopy) {
        const std::string folder = hot_reload_folder();
        std::string copy;
        int error = EPERM;
        for (int attempt = 0; attempt < kCopyAttempts && !folder.empty(); ++attempt) {
            copy = folder + path_stem(path) + "." + random_digits6() + ".hotreload.so";
            error = platform::copy_file_exclusive(path.c_str(), copy.c_str());
            if (error != EEXIST) {
                break;
            }
        }
        if (error != 0) {
            log_error(__FILE__, "load", __LINE__, "Failed to copy library from %s to %s", path.c_str(),
                      copy.empty() ? folder.c_str() : copy.c_str());
            return result;
        }
        impl->copyPath = copy;
        fileToLoad = copy;
    }
    impl->besides = load_libraries_beside(path);
    // A path without a '/' would be searched for; name the file itself.
    if (fileToLoad.find('/') == std::string::npos) {
        fileToLoad = "./" + fileToLoad;
    }
    if (!open_noted(*impl, fileToLoad, path, logFailure, "load")) {
        return result; // impl's destructor removes the copy
    }
    result.impl_ = std::move(impl);
    return result;
}

std::string DynamicLibrary::fileNameForName(const std::string& name) {
    const std::size_t so = name.rfind(".so");
    const bool hasSuffix = so != std::string::npos &&
                           (so + 3 == name.size() || name[so + 3] == '.');
    return hasSuffix ? name : "lib" + name + ".so";
}

DynamicLibrary DynamicLibrary::loadByName(const std::string& name, bool logFailure) {
    DynamicLibrary result;
    if (name.empty() || name.find('/') != std::string::npos) {
        if (logFailure) {
            log_warning(__FILE__, "loadByName", __LINE__, "%s load failure: %s", name.c_str(),
                        "not a bare library name");
        }
        return result;
    }
    auto impl = std::make_unique<Impl>();
    impl->path = fileNameForName(name);
    if (!open_noted(*impl, impl->path, impl->path, logFailure, "loadByName")) {
        return result;
    }
    result.impl_ = std::move(impl);
    return result;
}

DynamicLibrary::DynamicLibrary() = default;
DynamicLibrary::~DynamicLibrary() = default;
DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept = default;
DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept = default;

bool DynamicLibrary::isLoaded() const {
    return impl_ != nullptr && impl_->library.isOpen();
}

void* DynamicLibrary::getProcAddress(const char* name) const {
    if (!isLoaded() || name == nullptr) {
        return nullptr;
    }
    return impl_->library.symbol(name);
}

void DynamicLibrary::setQuietUnload(bool quiet) {
    if (impl_ != nullptr) {
        impl_->quietUnload = quiet;
    }
}

const std::string& DynamicLibrary::path() const {
    static const std::string empty;
    return impl_ != nullptr ? impl_->path : empty;
}

const std::string& DynamicLibrary::copyPath() const {
    static const std::string empty;
    return impl_ != nullptr ? impl_->copyPath : empty;
}

} // namespace Kavo
