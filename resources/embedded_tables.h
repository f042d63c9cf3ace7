#pragma once
// Layout of the generated lookup tables (resources/embed_resources.py).
// Entries are sorted by name length, then name; data lives in .rodata for the
// whole process and is followed by one NUL byte that size does not count.

#include <cstdint>

namespace Kavo::embedded {

struct EmbeddedEntry {
    const char* name;
    std::uint32_t nameLength;
    const unsigned char* data;
    std::uint32_t size;     // bytes for files and shaders, floats for models
    const char* sourcePath; // absolute path of the file in the source tree at build time
};

struct EmbeddedTable {
    const EmbeddedEntry* entries;
    std::uint32_t count;
};

extern const EmbeddedTable filesTable;
extern const EmbeddedTable modelsTable;
extern const EmbeddedTable shadersTable;

} // namespace Kavo::embedded
