// A stand-in NDI runtime for the library start tests. KAVO_FAKE_NDI_MODE
// picks its answers: "ok" (default), "fail" (initialise fails on a supported
// CPU), "unsupported" (initialise fails, CPU not supported).
#include <cstdlib>
#include <cstring>

namespace {
int destroyCount = 0;

const char* mode() {
    const char* m = std::getenv("KAVO_FAKE_NDI_MODE");
    return m != nullptr ? m : "ok";
}
} // namespace

extern "C" {
__attribute__((visibility("default"))) bool NDIlib_initialize() {
    return std::strcmp(mode(), "ok") == 0;
}
__attribute__((visibility("default"))) void NDIlib_destroy() {
    destroyCount += 1;
}
__attribute__((visibility("default"))) bool NDIlib_is_supported_CPU() {
    return std::strcmp(mode(), "unsupported") != 0;
}
__attribute__((visibility("default"))) int kavo_fake_ndi_destroy_count() {
    return destroyCount;
}
}
