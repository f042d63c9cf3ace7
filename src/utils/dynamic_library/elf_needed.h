#pragma once
// The names a shared library needs (its DT_NEEDED entries), read from the
// bytes of a 64-bit little-endian ELF file, in memory or on disk. Outside
// input: every offset and size is checked against the bytes; a malformed file
// gives no names.

#include <cstdint>
#include <string>
#include <vector>

namespace Kavo {

// False when the bytes are not a 64-bit little-endian ELF file with a
// readable dynamic section; names then stays empty.
bool elf_needed_libraries(const std::uint8_t* bytes, std::uint64_t size, std::vector<std::string>* names);
// The same, read from the file at path with a few positioned reads (the
// headers, the dynamic section and the names), never the whole file.
bool elf_needed_libraries_of_file(const char* path, std::vector<std::string>* names);

} // namespace Kavo
