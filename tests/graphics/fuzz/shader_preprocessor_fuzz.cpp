// GLSL text through the shader preprocessor: bounded output, no crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/shader/shader_preprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> included;
    const std::string out = Kavo::preprocess_shader_source(text, &included, false);
    // Each loop emits at most kMaxLoopExpansionLines lines of at most the input's length.
    if (out.size() > (size + 64) * (static_cast<size_t>(Kavo::kMaxLoopExpansionLines) + 1) * 4) {
        __builtin_trap();
    }
    return 0;
}
