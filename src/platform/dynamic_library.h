#pragma once
// Run-time binding of shared libraries by name (dlopen/dlsym): vendor runtimes
// that may be missing on a machine (NDI, GPU SDKs) are bound this way so the
// program starts without them.

#include <string>
#include <vector>

namespace Kavo::platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary(); // unloads
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads a library by file name (searched the system's way) or by path
    // (when it holds a '/'). Symbols are resolved at once and kept local to
    // the library. False with errorText() set when it cannot be loaded; a
    // library loaded before is unloaded first.
    bool open(const char* nameOrPath);
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    // Address of an exported symbol, or null (errorText() then says why).
    void* symbol(const char* name);
    template <typename F> F function(const char* name) { return reinterpret_cast<F>(symbol(name)); }

    // The loader's handle (dlopen), null when not open.
    void* nativeHandle() const { return handle_; }
    // Forgets the handle without closing it: the library stays mapped.
    void leak() { handle_ = nullptr; }

    // The loader's text for the last failure of this object.
    const std::string& errorText() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The folders a bare library name is searched in, in the loader's order as far
// as a program can know it: each entry of LD_LIBRARY_PATH, then the system's
// default folders. Used to find files beside a runtime (versioned names).
std::vector<std::string> library_search_folders();

} // namespace Kavo::platform
