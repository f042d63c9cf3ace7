// .cube text against the parser: any bytes give a table or one error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/lut.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Kavo::LutData lut;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (Kavo::parse_cube_lut(text, &lut) == nullptr) {
        const size_t n = static_cast<size_t>(lut.size);
        if (lut.data.size() != 3 * n * n * n) {
            __builtin_trap();
        }
    }
    return 0;
}
