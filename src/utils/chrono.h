#pragma once
// Time and clocks.
//
// One monotonic process clock serves the engine and the network modules, so
// every time stamp that crosses between them has the same origin: the first
// reading in the process (which returns 0). Around it: thread sleeps,
// per-thread random numbers, the wall clock, UTC date parsing and formatting,
// local time stamps and the wall-clock value types TimePoint and Duration.
//
// All functions are safe on any thread; only the random generator has state,
// and it is per thread.

#include <string>

#include "utils/types.h"

namespace Kavo {

// --- Flat clock interface (also used by the network modules under net/) ---
// Nanoseconds since the process clock's origin.
u64 clock_nanos_since_start();
// Whole seconds since the origin plus the nanosecond remainder / 1e9.
r64 clock_secs_since_start();

// One monotonic instant, in nanoseconds since the origin.
struct ClockStopwatch {
    u64 instant_nanos = 0;
};
// Seconds since the stored instant; stores the instant that was read.
r64 clock_lap(ClockStopwatch* stopwatch);

// Sleep the calling thread; a negative amount counts as 0, and 0 only yields
// the rest of the time slice.
void time_sleep_secs(i64 seconds);
void time_sleep_ms(i64 milliseconds);
void time_sleep_us(i64 microseconds);
void time_sleep_ns(i64 nanoseconds);

// Wall clock since 1970-01-01 UTC; false (outputs untouched) before that.
bool time_system_time_now(u64* seconds, u32* nanoseconds);

// Parses a UTC date with a strftime-style format (%Y %m %d %H %M %S %j %F %T
// %.3f %.6f %.9f %.f %% and literal text; a space matches any run of
// whitespace). When the text does not match the whole format, it is tried as
// a date alone: the format up to its first time field, at 00:00:00. False for
// unparsable text or dates before 1970.
bool time_parse_date(const char* text, const char* format, u64* seconds, u32* nanoseconds);

// Formats a UTC instant with a strftime-style format plus %.Nf (a dot and N
// fraction digits) and %.f. The text is copied only when its length + 1 is
// less than bufferSize (so at most bufferSize - 2 characters); false otherwise,
// and for instants outside the calendar or invalid nanoseconds (leap seconds
// only on the 59th second of a minute).
bool time_format_date(i64 seconds, u32 nanoseconds, const char* format, char* buffer, i32 bufferSize);

// Per-thread cryptographically strong random numbers (ChaCha20 keyed from the
// operating system's random source).
u32 rand_u32();
u64 rand_u64(); // two words, the first as the low half
r32 rand_f32(); // top 24 bits of one word × 2^-24, in [0, 1)

struct Duration;

// Wall-clock instant.
struct TimePoint {
    u64 seconds = 0;     // since 1970-01-01 00:00:00 UTC
    u32 nanoseconds = 0; // 0..999,999,999

    static TimePoint zero() { return {}; }
    static TimePoint from(u64 seconds, u32 nanoseconds) { return TimePoint{seconds, nanoseconds}; }

    // Adds n nanoseconds; n must not be negative.
    TimePoint plusNanos(i64 n) const;

    friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// Signed span of time; nanoseconds always add to the seconds (-1.5 s is
// -2 s + 500,000,000 ns).
struct Duration {
    i64 seconds = 0;
    u32 nanoseconds = 0;

    static Duration from(i64 seconds, u32 nanoseconds); // asserts nanoseconds < 1e9
    static Duration zero() { return {}; }
    static Duration fromSeconds(i32 n) { return Duration{n, 0}; }
    static Duration fromMinutes(i32 n) { return Duration{static_cast<i64>(n) * 60, 0}; }
    static Duration fromHours(i32 n) { return Duration{static_cast<i64>(n) * 3600, 0}; }
    static Duration fromDays(i32 n) { return Duration{static_cast<i64>(n) * 86400, 0}; }
    i64 wholeMinutes() const { return seconds / 60; }
    i64 wholeHours() const { return seconds / 3600; }
    i64 wholeDays() const { return seconds / 86400; }

    friend bool operator==(const Duration&, const Duration&) = default;
};

Duration operator-(const Duration& a, const Duration& b);
TimePoint operator-(const TimePoint& a, const Duration& b);
Duration operator-(const TimePoint& a, const TimePoint& b);

// Seconds on the process clock: the time base of Kavo::Timer and frame pacing.
inline r64 time_now_seconds() {
    return clock_secs_since_start();
}
inline u64 time_now_nanos() {
    return clock_nanos_since_start();
}

// Wall clock; zero when unavailable.
TimePoint system_time_now();

// Local time "%Y-%m-%dT%H:%M:%S".
std::string time_stamp_iso();
// Local time "%Y-%m-%d_T_%H_%M_%S", for generated file and folder names.
std::string time_stamp_for_file_name();

bool parse_date(const char* text, const char* format, TimePoint* out);
bool format_date(char* buffer, i32 size, const char* format, TimePoint time);

// "1h:02m:05s:500ms", "1m:05s:250ms", "0s:500ms".
bool format_duration(char* buffer, i32 size, r64 seconds);
// "1h:02:05.50", "1:05.25", "0.50".
bool format_duration_short(char* buffer, i32 size, r64 seconds);

} // namespace Kavo
