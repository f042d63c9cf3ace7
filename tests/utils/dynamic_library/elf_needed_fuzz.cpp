// elf_needed_libraries over arbitrary bytes: never reads outside them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/dynamic_library/elf_needed.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    Kavo::elf_needed_libraries(data, size, &names);
    return 0;
}
