#pragma once
// Strings and text conversion.
//
// Text inside the engine is UTF-8 in byte strings; UTF-16 exists only at the
// boundary to Windows-style interfaces. Case changes and character classes
// touch ASCII only, whatever the process locale. All functions are
// re-entrant and keep no state.

#include <string>
#include <string_view>
#include <vector>

#include "utils/types.h"

namespace Kavo {

// --- Formatting ---
// printf into a new string; an encoding error gives an empty string, and a
// NUL written by "%c" ends the result there.
std::string string_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- UTF-8 and UTF-16 ---
// Malformed UTF-8 (bad lead or continuation bytes, overlong forms, surrogate
// code points, values above U+10FFFF, a sequence cut off by the end) becomes
// U+FFFD, one per maximal invalid subpart; nothing past the input is read.
std::u16string utf8_to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string wide_to_utf8(std::u16string_view text);
// The process's narrow code page is UTF-8 on this platform: these only repair
// malformed sequences (to U+FFFD), so the result is always valid UTF-8.
std::string ansi_to_utf8(std::string_view text);
std::string utf8_to_ansi(std::string_view text);

// Decodes one code point at cursor (never reading at or past end) and moves
// the cursor past it. False, with cursor and out untouched, at the end or on
// a malformed sequence.
bool utf8_next_codepoint(const char*& cursor, const char* end, u32& out);

// --- Whole text files ---
// Appends the file's text to out, dropping a carriage return before a line
// feed. False (out untouched) when the file cannot be opened or read.
bool str_read_file(const std::string& path, std::string& out);
// Saves text with "\r\n" line ends through save_file (utils/file.h): the old
// file is replaced whole. Logs and returns false when it cannot be.
bool write_text_file(const std::string& path, const std::string& text);

// --- Editing ---
std::string str_replace_first(const std::string& text, const std::string& pattern,
                              const std::string& replacement);
// Left to right, non-overlapping; replacements are never searched again. An
// empty pattern returns the text unchanged.
std::string str_replace_all(const std::string& text, const std::string& pattern,
                            const std::string& replacement);
// Drops leading and trailing space, tab, CR and LF; runs of spaces and tabs
// inside become one space.
std::string str_trim(const char* text);
// n delimiters give n + 1 parts (empty ones kept); an empty text gives none.
std::vector<std::string> str_split(const char* text, char delimiter);

// --- Tests ---
bool str_starts_with(const char* text, const char* prefix);
bool str_ends_with(const char* text, const char* suffix);
bool str_contains(const char* text, const char* part);
bool str_contains_ignore_case(const char* text, const char* part);

// --- Case (ASCII letters only) ---
std::string str_to_upper(const char* text);
std::string str_to_lower(const char* text);
std::string str_to_lower_ascii(const char* text);

// --- Parsing ---
// Strict decimal i32: leading whitespace, optional sign, digits only. Out is
// written only on success; a null out is a broken invariant.
bool str_parse_int(const std::string& text, i32* out);
// Lenient float in the classic locale: stops at the first byte that cannot
// continue the number ("-10,0" reads -10). Out is written only on success.
bool str_parse_number(const std::string& text, r32* out);
// "%.2f px" -> "%d px": each float conversion becomes "%d"; formats without
// one come back unchanged.
std::string float_format_to_int_format(const char* format);

// --- Numbers as text ---
// "1023 B", "1.00 KB", "1.50 MB", "2.00 GB", "1.00 TB" (binary multiples).
bool str_format_bytes(char* buffer, i32 size, u64 bytes);
// Decimal digits grouped in threes with commas ("1,234,567"); independent of
// the installed locales.
std::string str_format_grouped(u64 value);

// --- Busy indicator, cycling every two seconds on the process clock ---
const char* busy_dots_text();        // "", ".", "..", "..."
const char* busy_dots_text_padded(); // "   ", ".  ", ".. ", "..."

} // namespace Kavo

using Kavo::write_text_file;
