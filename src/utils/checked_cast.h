#pragma once
// Checked numeric conversions. Every narrowing or sign-changing conversion in
// the engine goes through these: a value outside the target range (or a NaN)
// is a broken invariant and ends the process with
//   "[<caller base name>:<line>] Unable to cast <value> to <target>"
// where <value> is printed with the printf conversion of the source type
// ("%d", "%u", "%lld", "%llu", "%f"...).
//
// Header-only. Use KAVO_CAST(Target, value) to pass the call site.

#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <utility>

#include "utils/kavo_assert.h"
#include "utils/types.h"

namespace Kavo {

namespace checked_cast_detail {

template <typename T> constexpr const char* type_name() {
    if constexpr (std::is_same_v<T, i8>) {
        return "i8";
    } else if constexpr (std::is_same_v<T, u8>) {
        return "u8";
    } else if constexpr (std::is_same_v<T, i16>) {
        return "i16";
    } else if constexpr (std::is_same_v<T, u16>) {
        return "u16";
    } else if constexpr (std::is_same_v<T, i32>) {
        return "i32";
    } else if constexpr (std::is_same_v<T, u32>) {
        return "u32";
    } else if constexpr (std::is_same_v<T, i64> || std::is_same_v<T, long long>) {
        return "i64";
    } else if constexpr (std::is_same_v<T, u64> || std::is_same_v<T, unsigned long long>) {
        return "u64";
    } else if constexpr (std::is_same_v<T, r32>) {
        return "r32";
    } else if constexpr (std::is_same_v<T, r64>) {
        return "r64";
    } else {
        return "unknown";
    }
}

inline const char* base_name(const char* path) {
    const char* base = path ? path : "";
    for (const char* p = base; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    return base;
}

// Formats the message and aborts. The value arrives widened: integers as
// long long / unsigned long long, floats as double.
[[noreturn]] inline void fail(const char* file, int line, const char* value_text, const char* target) {
    char message[512];
    std::snprintf(message, sizeof(message), "[%s:%d] Unable to cast %s to %s", base_name(file), line,
                  value_text, target);
    dump_core_and_abort(message);
}

template <typename From>
[[noreturn]] void fail_value(From value, const char* file, int line, const char* target) {
    char text[128];
    if constexpr (std::is_floating_point_v<From>) {
        std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    } else if constexpr (std::is_signed_v<From>) {
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    } else {
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
    }
    fail(file, line, text, target);
}

} // namespace checked_cast_detail

// Converts value to To, aborting when it does not fit. Floating sources are
// truncated toward zero for integer targets and rounded to nearest for r32.
template <typename To, typename From> To checked_cast(From value, const char* file, int line) {
    static_assert(std::is_arithmetic_v<To> && std::is_arithmetic_v<From>);
    if constexpr (std::is_floating_point_v<From>) {
        if constexpr (std::is_floating_point_v<To>) {
            if (!(value >= static_cast<From>(std::numeric_limits<To>::lowest()) &&
                  value <= static_cast<From>(std::numeric_limits<To>::max()))) {
                checked_cast_detail::fail_value(value, file, line, checked_cast_detail::type_name<To>());
            }
            return static_cast<To>(value);
        } else {
            // Bounds as exact powers of two: [min, max + 1). The comparison is
            // false for NaN, so NaN aborts as well.
            constexpr long double lo = static_cast<long double>(std::numeric_limits<To>::min());
            constexpr long double hi = static_cast<long double>(std::numeric_limits<To>::max()) + 1.0L;
            const long double v = static_cast<long double>(value);
            if (!(v >= lo && v < hi)) {
                checked_cast_detail::fail_value(value, file, line, checked_cast_detail::type_name<To>());
            }
            return static_cast<To>(value);
        }
    } else if constexpr (std::is_floating_point_v<To>) {
        return static_cast<To>(value);
    } else {
        if (!std::in_range<To>(value)) {
            checked_cast_detail::fail_value(value, file, line, checked_cast_detail::type_name<To>());
        }
        return static_cast<To>(value);
    }
}

// The named conversions of the engine; each takes the caller's file and line.
inline i32 checked_cast_r32_to_i32(r32 v, const char* file, int line) {
    return checked_cast<i32>(v, file, line);
}
inline u32 checked_cast_r32_to_u32(r32 v, const char* file, int line) {
    return checked_cast<u32>(v, file, line);
}
inline u64 checked_cast_r32_to_u64(r32 v, const char* file, int line) {
    return checked_cast<u64>(v, file, line);
}
inline i32 checked_cast_r64_to_i32(r64 v, const char* file, int line) {
    return checked_cast<i32>(v, file, line);
}
inline i64 checked_cast_r64_to_i64(r64 v, const char* file, int line) {
    return checked_cast<i64>(v, file, line);
}
inline u64 checked_cast_r64_to_u64(r64 v, const char* file, int line) {
    return checked_cast<u64>(v, file, line);
}
inline r32 checked_cast_r64_to_r32(r64 v, const char* file, int line) {
    return checked_cast<r32>(v, file, line);
}
inline u32 checked_cast_i32_to_u32(i32 v, const char* file, int line) {
    return checked_cast<u32>(v, file, line);
}
inline u64 checked_cast_i32_to_u64(i32 v, const char* file, int line) {
    return checked_cast<u64>(v, file, line);
}
inline u64 checked_cast_i64_to_u64(i64 v, const char* file, int line) {
    return checked_cast<u64>(v, file, line);
}
inline i64 checked_cast_u64_to_i64(u64 v, const char* file, int line) {
    return checked_cast<i64>(v, file, line);
}
inline i32 checked_cast_u64_to_i32(u64 v, const char* file, int line) {
    return checked_cast<i32>(v, file, line);
}
inline i32 checked_cast_u32_to_i32(u32 v, const char* file, int line) {
    return checked_cast<i32>(v, file, line);
}
inline i16 checked_cast_u32_to_i16(u32 v, const char* file, int line) {
    return checked_cast<i16>(v, file, line);
}

} // namespace Kavo

// KAVO_CAST(i32, size): checked conversion with the call site in the message.
#define KAVO_CAST(To, value) ::Kavo::checked_cast<To>((value), __FILE__, __LINE__)
