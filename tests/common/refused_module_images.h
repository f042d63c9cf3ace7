#pragma once
// A CUDA driver that refuses the program's module images, as a real driver
// refuses the stand-in's text images (no machine code): the CUDA stand-in's
// switch, set for the scope. Only loads made inside the scope fail; what
// loaded before keeps working.

#include <cstdlib>

namespace Kavo::test {

class RefusedModuleImages {
public:
    RefusedModuleImages() { ::setenv(kName, "1", 1); }
    ~RefusedModuleImages() { ::unsetenv(kName); }
    RefusedModuleImages(const RefusedModuleImages&) = delete;
    RefusedModuleImages& operator=(const RefusedModuleImages&) = delete;

    static constexpr const char* kName = "KAVO_CUDA_STANDIN_REFUSE_MODULES";
};

} // namespace Kavo::test
