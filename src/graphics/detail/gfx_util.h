#pragma once
// The text, file, hash, clock and checked-conversion helpers the graphics
// layer uses, under one private name space of src/graphics and src/camera.
// All but the binary file read forward to src/utils and src/math.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo::gfx {

// Parts between delimiters, empty parts kept; an empty text gives no parts.
std::vector<std::string> str_split(const char* text, char delimiter);
// Trims spaces, tabs, CR and LF at both ends; inner runs of spaces and tabs become one space.
std::string str_trim(const char* text);
bool str_starts_with(const std::string& text, const char* prefix);
// Optional leading white space, one optional sign, then only decimal digits within i32.
bool str_parse_i32(const char* text, i32* out);
// A decimal number read from the start of the text in the "C" format; trailing characters ignored.
bool str_parse_number(const char* text, r32* out);
// Replaces every occurrence scanning left to right, resuming after each replacement.
std::string str_replace_all(const std::string& text, const std::string& search,
                            const std::string& replacement);
// Whole file into out; false (out untouched) when it cannot be opened or read.
bool str_read_file(const char* path, std::string* out);
// File name after the last '/' up to its last '.'; empty when there is no '.'.
std::string path_stem(const std::string& path);

u64 murmur_hash64a(const void* data, u32 length, u64 seed);

// Seconds since the first call in this process, monotonic.
r64 time_now_seconds();

// Checked conversions: the value when it fits, else abort with
// "[file:line] Unable to cast <value> to <type>".
u32 checked_i32_to_u32(i32 v, const char* file, int line);
u64 checked_i32_to_u64(i32 v, const char* file, int line);
i32 checked_u64_to_i32(u64 v, const char* file, int line);
i32 checked_i64_to_i32(i64 v, const char* file, int line);
r32 checked_r64_to_r32(r64 v, const char* file, int line);

} // namespace Kavo::gfx

#define KAVO_CAST_I32_U32(v) ::Kavo::gfx::checked_i32_to_u32((v), __FILE__, __LINE__)
#define KAVO_CAST_I32_U64(v) ::Kavo::gfx::checked_i32_to_u64((v), __FILE__, __LINE__)
#define KAVO_CAST_U64_I32(v) ::Kavo::gfx::checked_u64_to_i32((v), __FILE__, __LINE__)
#define KAVO_CAST_I64_I32(v) ::Kavo::gfx::checked_i64_to_i32((v), __FILE__, __LINE__)
#define KAVO_CAST_R64_R32(v) ::Kavo::gfx::checked_r64_to_r32((v), __FILE__, __LINE__)
