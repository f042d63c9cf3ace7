#pragma once
// Run-time loading of shared libraries by name or by explicit path (dlopen).
// The library stays loaded while the handle lives unless release() is called.

#include <string>

namespace Kavo::platform {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // A bare name goes through the system's search path; a name with a '/'
    // is opened as that file. Empty on failure (see lastError()).
    static DynamicLibrary open(const std::string& nameOrPath);
    bool isValid() const { return handle_ != nullptr; }
    void* symbol(const char* name) const;
    // Keeps the library loaded for the life of the process.
    void release() { handle_ = nullptr; }
    // The loader's text of the last failed open of this thread.
    static std::string lastError();

private:
    void* handle_ = nullptr;
};

} // namespace Kavo::platform
