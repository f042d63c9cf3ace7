/*
 * Converts text between UTF-8 and UTF-16, reads and writes whole text files, and edits, tests,
 * parses and formats strings. Malformed input is repaired with U+FFFD rather than rejected, except
 * when stepping through single code points, where it ends the step. Decoding rests on kavo_utf8,
 * so the rules for what counts as malformed sit in one place. The two UTF conversions size their
 * output for the worst case, write through a raw pointer and trim; most other functions build a
 * new string. Case and whitespace handling go through small ASCII helpers instead of the
 * locale-dependent C functions.
 */
#include "utils/str.h"

#include "kavo_utf8.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>

#include "utils/file.h"
#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/file.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

// --- Formatting ---

std::string string_format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring pass uses up its argument list, so it gets a copy and the original stays fresh
    // for the pass that writes.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return std::string();
    }
    // One byte more than the measured length, because vsnprintf also writes a terminating NUL; the
    // resize below takes it off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(std::strlen(text.c_str()));
    return text;
}

// --- UTF-8 and UTF-16 ---

namespace {
constexpr u32 kReplacement = kavo_utf8::kReplacement;
} // namespace

std::u16string utf8_to_wide(std::string_view text) {
    // Never more UTF-16 units than UTF-8 bytes: size once, write through a
    // pointer, trim at the end.
    std::u16string out(text.size(), u'\0');
    char16_t* w = out.data();
    const auto* s = reinterpret_cast<const u8*>(text.data());
    const u8* end = s + text.size();
    while (s < end) {
        // ASCII runs, eight bytes at a time.
        while (end - s >= 8) {
            // The mask tests the top bit of all eight bytes at once. A set bit means a non-ASCII
            // byte somewhere in the block, so the code below takes one character and the outer
            // loop then tries a block again. memcpy allows s to be unaligned.
            u64 block = 0;
            std::memcpy(&block, s, 8);
            if (block & 0x8080808080808080ull) {
                break;
            }
            for (int i = 0; i < 8; ++i) {
                w[i] = static_cast<char16_t>(s[i]);
            }
            w += 8;
            s += 8;
        }
        // The block loop may have consumed the input exactly, as with a text of 8 or 16 ASCII
        // bytes; reading *s then would go past the end.
        if (s >= end) {
            break;
        }
        if (*s < 0x80) {
            *w++ = static_cast<char16_t>(*s++);
            continue;
        }
        const kavo_utf8::Decoded d = kavo_utf8::decode(s, static_cast<std::size_t>(end - s));
        // The length is at least 1 even for a malformed sequence, so the loop moves forward on any
        // input.
        s += d.length;
        if (d.codepoint >= 0x10000) {
            // Surrogate pair: U+1F600 leaves v = 0xF600, whose upper bits 0x3D give 0xD83D and
            // whose low ten bits 0x200 give 0xDE00.
            const u32 v = d.codepoint - 0x10000;
            *w++ = static_cast<char16_t>(0xD800 | (v >> 10));
            *w++ = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        } else {
            *w++ = static_cast<char16_t>(d.codepoint);
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

namespace {
// Writes the 1 to 4 bytes of cp at o and returns the position after them, without a NUL. The
// caller provides the room. U+20AC, for example, becomes E2 82 AC.
char* put_utf8(char* o, u32 cp) {
    if (cp < 0x80) {
        *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *o++ = static_cast<char>(0xC0 | (cp >> 6));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *o++ = static_cast<char>(0xE0 | (cp >> 12));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *o++ = static_cast<char>(0xF0 | (cp >> 18));
        *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return o;
}
} // namespace

std::string wide_to_utf8(std::u16string_view text) {
    // At most three bytes per UTF-16 unit (a surrogate pair gives four for two).
    std::string out(text.size() * 3, '\0');
    char* o = out.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const u32 c = text[i];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate counts only together with a low one right behind it. The bounds
            // test comes first, so a high surrogate at the very end is treated as unpaired.
            if (i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // Reverses the split in utf8_to_wide: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200
                // = 0x1F600. The extra ++i skips the low half, which would otherwise be written
                // again as U+FFFD.
                o = put_utf8(o, 0x10000 + ((c - 0xD800) << 10) + (static_cast<u32>(text[i + 1]) - 0xDC00));
                ++i;
            } else {
                // Only the lone high surrogate is replaced; the unit after it is handled by the
                // next round in its own right.
                o = put_utf8(o, kReplacement);
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            o = put_utf8(o, kReplacement);
        } else {
            o = put_utf8(o, c);
        }
    }
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

std::string ansi_to_utf8(std::string_view text) {
    return kavo_utf8::lossy(text);
}
std::string utf8_to_ansi(std::string_view text) {
    return kavo_utf8::lossy(text);
}

bool utf8_next_codepoint(const char*& cursor, const char* end, u32& out) {
    // A null cursor counts as the end of the text.
    if (!cursor || cursor >= end) {
        return false;
    }
    const kavo_utf8::Decoded d =
        kavo_utf8::decode(reinterpret_cast<const unsigned char*>(cursor), static_cast<std::size_t>(end - cursor));
    // Since the cursor stays put on malformed input, a caller that wants to go on must skip bytes
    // itself; calling again gives false again.
    if (!d.valid) {
        return false;
    }
    out = d.codepoint;
    cursor += d.length;
    return true;
}

// --- Whole text files ---

bool str_read_file(const std::string& path, std::string& out) {
    // Reading into a local string keeps out untouched when the read fails.
    std::string bytes;
    if (!read_entire_file(path, &bytes)) {
        return false;
    }
    // Text mode: a carriage return before a line feed is dropped.
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Only the carriage return directly before a line feed goes: a lone one stays, and
        // "\r\r\n" becomes "\r\n". This exactly undoes what write_text_file adds.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        text += bytes[i];
    }
    out += text;
    return true;
}

bool write_text_file(const std::string& path, const std::string& text) {
    std::string bytes;
    // Room for about one line feed per 32 bytes; text with shorter lines just makes the string
    // grow.
    bytes.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return save_file(path, bytes.data(), bytes.size());
}

// --- Editing ---

std::string str_replace_first(const std::string& text, const std::string& pattern,
                              const std::string& replacement) {
    // An empty pattern is found at offset 0, so the replacement is then put in front of the text,
    // unlike in str_replace_all.
    const std::size_t at = text.find(pattern);
    if (at == std::string::npos) {
        return text;
    }
    std::string out = text;
    out.replace(at, pattern.size(), replacement);
    return out;
}

std::string str_replace_all(const std::string& text, const std::string& pattern,
                            const std::string& replacement) {
    // An empty pattern would match at every position without moving from forward, and the loop
    // would never end.
    if (pattern.empty()) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(pattern, from);
        if (at == std::string::npos) {
            break;
        }
        out.append(text, from, at - from);
        out += replacement;
        // Searching resumes behind the match in the source text, not in out: replacing "aa" by "b"
        // in "aaa" gives "ba".
        from = at + pattern.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

namespace {
// Narrower than is_c_space, which str_parse_int uses: vertical tab and form feed are not trimmed.
bool is_trim_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

std::string str_trim(const char* text) {
    if (!text) {
        return std::string();
    }
    const char* begin = text;
    while (*begin && is_trim_space(*begin)) {
        ++begin;
    }
    // Nothing but whitespace: the result is empty.
    if (!*begin) {
        return std::string();
    }
    const char* end = begin + std::strlen(begin);
    while (end > begin && is_trim_space(end[-1])) {
        --end;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(end - begin));
    for (const char* p = begin; p < end; ++p) {
        // Line breaks inside the text are kept and separate the runs: "a \t b" becomes "a b", but
        // the spaces on both sides of a line feed each stay as one.
        if (*p == ' ' || *p == '\t') {
            out += ' ';
            while (p + 1 < end && (p[1] == ' ' || p[1] == '\t')) {
                ++p;
            }
        } else {
            out += *p;
        }
    }
    return out;
}

std::vector<std::string> str_split(const char* text, char delimiter) {
    std::vector<std::string> parts;
    if (!text || !*text) {
        return parts;
    }
    const char* start = text;
    // The loop has no end condition because the closing NUL must also finish a part: "a,,b" gives
    // "a", "" and "b", and a trailing delimiter gives a last empty part.
    for (const char* p = text;; ++p) {
        if (*p == delimiter || *p == '\0') {
            parts.emplace_back(start, static_cast<std::size_t>(p - start));
            if (*p == '\0') {
                break;
            }
            start = p + 1;
        }
    }
    return parts;
}

// --- Tests ---

bool str_starts_with(const char* text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    // The length test must come first: it keeps memcmp from reading beyond a text shorter than the
    // prefix.
    return std::strlen(text) >= n && std::memcmp(text, prefix, n) == 0;
}

bool str_ends_with(const char* text, const char* suffix) {
    const std::size_t t = std::strlen(text);
    const std::size_t n = std::strlen(suffix);
    return t >= n && std::memcmp(text + t - n, suffix, n) == 0;
}

bool str_contains(const char* text, const char* part) {
    return std::strstr(text, part) != nullptr;
}

bool str_contains_ignore_case(const char* text, const char* part) {
    // Both sides are copied in upper case. A null argument turns into an empty string there, and
    // an empty part is found in any text.
    const std::string a = str_to_upper(text);
    const std::string b = str_to_upper(part);
    return a.find(b) != std::string::npos;
}

// --- Case ---

std::string str_to_upper(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out) {
        c = ascii_upper(c);
    }
    return out;
}

std::string str_to_lower(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out) {
        c = ascii_lower(c);
    }
    return out;
}

std::string str_to_lower_ascii(const char* text) {
    return str_to_lower(text);
}

// --- Parsing ---

bool str_parse_int(const std::string& text, i32* out) {
    KAVO_ASSERT(out != nullptr);
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_c_space(text[i])) {
        ++i;
    }
    if (i == n) {
        return false;
    }
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') {
        negative = text[i] == '-';
        ++i;
        // A sign without digits is not a number.
        if (i == n) {
            return false;
        }
    }
    i64 value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        // Checking the range after each digit keeps value small enough that the next
        // multiplication cannot overflow i64. The sign is applied first because the limits differ:
        // "-2147483648" passes, "2147483648" does not.
        const i64 signed_value = negative ? -value : value;
        if (signed_value < -2147483648LL || signed_value > 2147483647LL) {
            return false;
        }
    }
    *out = static_cast<i32>(negative ? -value : value);
    return true;
}

bool str_parse_number(const std::string& text, r32* out) {
    std::istringstream stream(text);
    // With the classic locale the decimal separator is a point, whatever global locale the program
    // has set.
    stream.imbue(std::locale::classic());
    r32 value = 0;
    stream >> value;
    // Reaching the end of the text while reading digits sets only the end-of-file state, so a text
    // that is all number succeeds.
    if (stream.fail() || stream.bad()) {
        return false;
    }
    if (out) {
        *out = value;
    }
    return true;
}

std::string float_format_to_int_format(const char* format) {
    std::string out;
    bool found = false;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        // An escaped percent sign is copied as a pair, so its second half cannot be taken for the
        // start of a conversion.
        if (p[1] == '%') {
            out += "%%";
            ++p;
            continue;
        }
        const char* q = p + 1;
        // Skips width and precision, which are dropped: "%5.1f" becomes "%d".
        while ((*q >= '0' && *q <= '9') || *q == '.') {
            ++q;
        }
        if (*q == 'f') {
            out += "%d";
            found = true;
            p = q;
        } else {
            // Some other conversion: only the percent sign is copied here, and the following
            // rounds copy the rest unchanged.
            out += *p;
        }
    }
    return found ? out : std::string(format);
}

// --- Numbers as text ---

bool str_format_bytes(char* buffer, i32 size, u64 bytes) {
    if (!buffer || size < 1) {
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(size);
    const r64 value = static_cast<r64>(bytes);
    int written = 0;
    // The unit is picked from the exact byte count before rounding: 1536 gives "1.50 KB", while
    // 1048575 is still below 1 MB and gives "1024.00 KB".
    if (bytes >= (1ull << 40)) {
        written = std::snprintf(buffer, n, "%.02f TB", value / static_cast<r64>(1ull << 40));
    } else if (bytes >= (1ull << 30)) {
        written = std::snprintf(buffer, n, "%.02f GB", value / static_cast<r64>(1ull << 30));
    } else if (bytes >= (1ull << 20)) {
        written = std::snprintf(buffer, n, "%.02f MB", value / static_cast<r64>(1ull << 20));
    } else if (bytes >= 1024) {
        written = std::snprintf(buffer, n, "%.02f KB", value / 1024.0);
    } else {
        written = std::snprintf(buffer, n, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return written > 0;
}

std::string str_format_grouped(u64 value) {
    const std::string digits = std::to_string(value);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    // Length of the first group, 1 to 3 digits. For 1234567 it is 1, so commas go before digits 1
    // and 4 (counted from 0); for 123456 it is 3, with one comma before digit 3. No comma can come
    // first.
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i >= lead && (i - lead) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

// --- Busy indicator ---

namespace {
// Step 0 to 3 of the two-second cycle, half a second each: at 7.3 s the remainder is 1.3, which
// gives step 2. It depends on the clock alone, so indicators drawn at the same time agree.
int busy_phase() {
    const r64 t = std::fmod(time_now_seconds(), 2.0);
    if (t < 0.5) {
        return 0;
    }
    if (t < 1.0) {
        return 1;
    }
    if (t < 1.5) {
        return 2;
    }
    return 3;
}
} // namespace

const char* busy_dots_text() {
    // Indexed by busy_phase. The texts are static, so the returned pointer stays valid and must
    // not be freed.
    static const char* texts[] = {"", ".", "..", "..."};
    return texts[busy_phase()];
}

const char* busy_dots_text_padded() {
    // Each text is three characters wide, so in a fixed-width font whatever follows does not move.
    static const char* texts[] = {"   ", ".  ", ".. ", "..."};
    return texts[busy_phase()];
}

} // namespace Kavo
