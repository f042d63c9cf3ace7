#include "graphics/detail/gfx_util.h"

#include <cstdio>

#include "math/checked_cast.h"
#include "utils/chrono.h"
#include "utils/murmur_hash.h"
#include "utils/path.h"
#include "utils/str.h"

// Thin forwards to the application core's helpers, kept so the graphics code
// reads the same whichever layer provides them; the binary file read stays
// here because image files must not go through the text reader.
namespace Kavo::gfx {

std::vector<std::string> str_split(const char* text, char delimiter) {
    return Kavo::str_split(text, delimiter);
}
std::string str_trim(const char* text) {
    return Kavo::str_trim(text);
}
bool str_starts_with(const std::string& text, const char* prefix) {
    return Kavo::str_starts_with(text.c_str(), prefix);
}
bool str_parse_i32(const char* text, i32* out) {
    return text != nullptr && Kavo::str_parse_int(text, out);
}
bool str_parse_number(const char* text, r32* out) {
    return text != nullptr && Kavo::str_parse_number(text, out);
}
std::string str_replace_all(const std::string& text, const std::string& search,
                            const std::string& replacement) {
    return Kavo::str_replace_all(text, search, replacement);
}
std::string path_stem(const std::string& path) {
    return Kavo::path_stem(path);
}
u64 murmur_hash64a(const void* data, u32 length, u64 seed) {
    return Kavo::murmur_hash64a(data, length, seed);
}
r64 time_now_seconds() {
    return Kavo::time_now_seconds();
}

u32 checked_i32_to_u32(i32 v, const char* file, int line) {
    return checked_cast_i32_to_u32(v, file, line);
}
u64 checked_i32_to_u64(i32 v, const char* file, int line) {
    return checked_cast_i32_to_u64(v, file, line);
}
i32 checked_u64_to_i32(u64 v, const char* file, int line) {
    return checked_cast_u64_to_i32(v, file, line);
}
i32 checked_i64_to_i32(i64 v, const char* file, int line) {
    return checked_cast<i32>(v, file, line);
}
r32 checked_r64_to_r32(r64 v, const char* file, int line) {
    return checked_cast_r64_to_r32(v, file, line);
}

bool str_read_file(const char* path, std::string* out) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    std::string data;
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        data.append(buffer, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        return false;
    }
    *out = std::move(data);
    return true;
}

} // namespace Kavo::gfx
