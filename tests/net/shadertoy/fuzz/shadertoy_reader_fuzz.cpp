// Any bytes as the service's answer: code or one error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/shadertoy/shadertoy_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const shadertoy::ShaderAnswer a =
        shadertoy::read_shader_answer(std::string_view(reinterpret_cast<const char*>(data), size));
    if (a.ok != a.error.empty()) {
        __builtin_trap(); // an accepted answer has no error, a refused one has one
    }
    if (!a.ok && !a.firstPassCode.empty()) {
        __builtin_trap();
    }
    return 0;
}
