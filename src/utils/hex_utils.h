#pragma once
// Hexadecimal digits and numbers.

#include <string>

#include "utils/types.h"

namespace Kavo {

// '0'-'9', 'a'-'f', 'A'-'F'.
bool is_hex_digit(char c);
// 0-15 for a hex digit, 0 for anything else (callers test is_hex_digit first).
u8 hex_digit_value(char c);
// The low 4 bits as '0'-'9' or 'a'-'f'.
char hex_digit_char(u32 value);
// (high digit, low digit) -> byte.
u8 hex_pair_to_byte(char high, char low);

// Parses up to 8 (16) hex digits, most significant first. A leading "0x" is
// skipped; "-" and " " anywhere are ignored as separators. Any other
// character, or more digits than fit, gives false and leaves the output
// untouched; a text without digits reads as 0. A null output only validates.
bool hex_to_u32(const char* text, u32* out);
bool hex_to_u64(const char* text, u64* out);
// The 32-bit pattern of hex_to_u32 reinterpreted as a float.
bool hex_to_r32(const char* text, r32* out);

// Bytes as lower-case hex digits, two per byte.
std::string hex_encode(const u8* bytes, i32 count);
// An even number of hex digits to bytes; false (output untouched) on an odd
// length or any character that is not a hex digit.
bool hex_decode(const char* text, i32 length, std::string* out);

} // namespace Kavo
