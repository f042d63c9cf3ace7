#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/environment.h"

namespace Kavo::platform {

DynamicLibrary::~DynamicLibrary() {
    close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool DynamicLibrary::open(const char* nameOrPath) {
    close();
    error_.clear();
    if (nameOrPath == nullptr || nameOrPath[0] == '\0') {
        error_ = "no library name";
        return false;
    }
    handle_ = dlopen(nameOrPath, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : "dlopen failed";
        return false;
    }
    return true;
}

void DynamicLibrary::close() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DynamicLibrary::symbol(const char* name) {
    if (handle_ == nullptr) {
        error_ = "library not loaded";
        return nullptr;
    }
    dlerror(); // clear a stale error: a symbol's address may legitimately be null
    void* address = dlsym(handle_, name);
    if (address == nullptr) {
        const char* text = dlerror();
        error_ = text != nullptr ? text : std::string("symbol is null: ") + name;
    }
    return address;
}

std::vector<std::string> library_search_folders() {
    std::vector<std::string> folders;
    std::string searchPath;
    if (environment_lookup("LD_LIBRARY_PATH", &searchPath)) {
        size_t start = 0;
        while (start <= searchPath.size()) {
            size_t end = searchPath.find(':', start);
            if (end == std::string::npos) {
                end = searchPath.size();
            }
            if (end > start) {
                folders.push_back(searchPath.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    for (const char* folder : {"/usr/local/lib", "/usr/local/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu",
                               "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib"}) {
        folders.emplace_back(folder);
    }
    return folders;
}

} // namespace Kavo::platform
