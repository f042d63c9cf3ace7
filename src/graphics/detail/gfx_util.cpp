#include "graphics/detail/gfx_util.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "utils/kavo_assert.h"

namespace Kavo::gfx {

std::vector<std::string> str_split(const char* text, char delimiter) {
    std::vector<std::string> parts;
    if (text == nullptr || text[0] == '\0') {
        return parts;
    }
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == delimiter || *p == '\0') {
            parts.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == '\0') {
                break;
            }
            start = p + 1;
        }
    }
    return parts;
}

static bool is_trim_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string str_trim(const char* text) {
    std::string out;
    if (text == nullptr) {
        return out;
    }
    size_t begin = 0;
    size_t end = std::strlen(text);
    while (begin < end && is_trim_space(text[begin])) {
        ++begin;
    }
    while (end > begin && is_trim_space(text[end - 1])) {
        --end;
    }
    out.reserve(end - begin);
    bool inRun = false;
    for (size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            if (!inRun) {
                out.push_back(' ');
            }
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    return out;
}

bool str_starts_with(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && std::memcmp(text.data(), prefix, n) == 0;
}

bool str_parse_i32(const char* text, i32* out) {
    KAVO_ASSERT(out != nullptr);
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (*p == '\0') {
        return false;
    }
    i64 value = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
        value = value * 10 + (*p - '0');
        if (value > static_cast<i64>(INT_MAX) + 1) {
            return false;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *out = static_cast<i32>(value);
    return true;
}

bool str_parse_number(const char* text, r32* out) {
    if (text == nullptr) {
        return false;
    }
    // strtod_l with the "C" locale so that a user locale with decimal commas changes nothing.
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    const double v = strtod_l(text, &end, cLocale);
    if (end == text) {
        return false;
    }
    *out = static_cast<r32>(v);
    return true;
}

std::string str_replace_all(const std::string& text, const std::string& search,
                            const std::string& replacement) {
    if (search.empty()) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(search, pos);
        if (hit == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, hit - pos);
        out.append(replacement);
        pos = hit + search.size();
    }
    return out;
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

std::string path_stem(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) {
        return std::string();
    }
    return path.substr(start, dot - start);
}

u64 murmur_hash64a(const void* data, u32 length, u64 seed) {
    const u64 m = 0xc6a4a7935bd1e995ULL;
    const int r = 47;
    u64 h = seed ^ (length * m);
    const u8* bytes = static_cast<const u8*>(data);
    const u32 blocks = length / 8;
    for (u32 i = 0; i < blocks; ++i) {
        u64 k = 0;
        std::memcpy(&k, bytes + static_cast<size_t>(i) * 8, 8); // little-endian host
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    const u8* tail = bytes + static_cast<size_t>(blocks) * 8;
    switch (length & 7) {
    case 7:
        h ^= static_cast<u64>(tail[6]) << 48;
        [[fallthrough]];
    case 6:
        h ^= static_cast<u64>(tail[5]) << 40;
        [[fallthrough]];
    case 5:
        h ^= static_cast<u64>(tail[4]) << 32;
        [[fallthrough]];
    case 4:
        h ^= static_cast<u64>(tail[3]) << 24;
        [[fallthrough]];
    case 3:
        h ^= static_cast<u64>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<u64>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= static_cast<u64>(tail[0]);
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

r64 time_now_seconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<r64>(std::chrono::steady_clock::now() - start).count();
}

static const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

[[noreturn]] static void cast_failed(const char* file, int line, const char* value, const char* type) {
    char message[256];
    std::snprintf(message, sizeof(message), "[%s:%d] Unable to cast %s to %s", base_name(file), line, value,
                  type);
    dump_core_and_abort(message);
}

u32 checked_i32_to_u32(i32 v, const char* file, int line) {
    if (v < 0) {
        cast_failed(file, line, std::to_string(v).c_str(), "u32");
    }
    return static_cast<u32>(v);
}

u64 checked_i32_to_u64(i32 v, const char* file, int line) {
    if (v < 0) {
        cast_failed(file, line, std::to_string(v).c_str(), "u64");
    }
    return static_cast<u64>(v);
}

i32 checked_u64_to_i32(u64 v, const char* file, int line) {
    if (v > static_cast<u64>(INT_MAX)) {
        cast_failed(file, line, std::to_string(v).c_str(), "i32");
    }
    return static_cast<i32>(v);
}

i32 checked_i64_to_i32(i64 v, const char* file, int line) {
    if (v < INT_MIN || v > INT_MAX) {
        cast_failed(file, line, std::to_string(v).c_str(), "i32");
    }
    return static_cast<i32>(v);
}

r32 checked_r64_to_r32(r64 v, const char* file, int line) {
    if (!(v >= -3.4028234663852886e38 && v <= 3.4028234663852886e38)) {
        char value[64];
        std::snprintf(value, sizeof(value), "%f", v);
        cast_failed(file, line, value, "r32");
    }
    return static_cast<r32>(v);
}

} // namespace Kavo::gfx
