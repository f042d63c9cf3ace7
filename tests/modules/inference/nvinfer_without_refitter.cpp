// A runtime library that lacks createInferRefitter_INTERNAL but is otherwise
// complete and new enough: the binding must refuse it.
#include <cstdint>

#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

KAVO_EXPORT void* createInferBuilder_INTERNAL(void*, int32_t) noexcept { return nullptr; }
KAVO_EXPORT void* createInferRuntime_INTERNAL(void*, int32_t) noexcept { return nullptr; }
KAVO_EXPORT void* getPluginRegistry() noexcept { return nullptr; }
KAVO_EXPORT void* getLogger() noexcept { return nullptr; }
KAVO_EXPORT int32_t getInferLibVersion() noexcept { return 8601; }
