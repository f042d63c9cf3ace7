#pragma once
// The control export of a fake vendor runtime (this folder's libraries, on
// the tests' library path), from the library the program itself binds by
// its bare name. Null, with a test failure, when the fake is not there.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "utils/dynamic_library/dynamic_library.h"

namespace Kavo::test {

inline void* fake_runtime_symbol(const char* library, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, DynamicLibrary> loaded;
    std::lock_guard lock(mutex);
    auto found = loaded.find(library);
    if (found == loaded.end()) {
        found = loaded.emplace(library, DynamicLibrary::loadByName(library, true)).first;
    }
    void* address = found->second.getProcAddress(symbol);
    if (address == nullptr) {
        ADD_FAILURE() << "the fake " << library << " with " << symbol << " is not on the library path";
    }
    return address;
}

} // namespace Kavo::test
