// OBJ text from outside: any bytes parse to data or a clean failure.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphics/mesh/mesh_factory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Kavo::ObjData out;
    std::vector<Kavo::ObjTriangle> triangles;
    if (Kavo::parse_obj(text, &out, &triangles)) {
        if (out.positions.size() % 9 != 0 || triangles.size() * 9 != out.positions.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
