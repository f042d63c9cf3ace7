/*
 * Reads the monotonic and wall clocks, sleeps, draws random words and converts between UTC dates
 * and seconds since 1970. Clock readings count nanoseconds from one shared origin, which the first
 * reading fixes. Date formatting and parsing meet in days_from_civil and civil_from_days, which
 * turn a day number into year, month and day and back. The value types and engine wrappers at the
 * end build on these flat functions and abort through KAVO_CAST when a number does not fit.
 */
#include "utils/chrono.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>

#include "utils/checked_cast.h"
#include "utils/chacha.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// --- Process clock ---

namespace {
using SteadyClock = std::chrono::steady_clock;

// The origin is fixed by the first reading; function-local statics are
// initialised once and read without a lock afterwards.
SteadyClock::time_point clock_origin() {
    static const SteadyClock::time_point origin = SteadyClock::now();
    return origin;
}

// Clamps to 0 when the reading is not later than the origin. This covers the first call, which
// takes its reading just before the origin is set, and threads racing with it; a negative
// difference would become a huge u64.
u64 nanos_between(SteadyClock::time_point now, SteadyClock::time_point origin) {
    if (now <= origin) {
        return 0;
    }
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin).count());
}
} // namespace

u64 clock_nanos_since_start() {
    // The instant first, then the origin: the very first call reads 0.
    const SteadyClock::time_point now = SteadyClock::now();
    return nanos_between(now, clock_origin());
}

r64 clock_secs_since_start() {
    const u64 nanos = clock_nanos_since_start();
    // Whole seconds and remainder are converted apart, so a large nanosecond count does not lose
    // low digits in one conversion to r64. 1,500,000,000 ns gives 1 + 0.5.
    return static_cast<r64>(nanos / 1000000000ull) + static_cast<r64>(nanos % 1000000000ull) / 1e9;
}

// Each call starts the next lap. A default stopwatch holds instant 0, so its first lap is the time
// since the process clock's origin.
r64 clock_lap(ClockStopwatch* stopwatch) {
    KAVO_ASSERT(stopwatch != nullptr);
    const u64 now = clock_nanos_since_start();
    const u64 previous = stopwatch->instant_nanos;
    stopwatch->instant_nanos = now;
    // Guards the unsigned subtraction: a stored instant later than now gives 0 instead of
    // wrapping.
    const u64 nanos = now > previous ? now - previous : 0;
    return static_cast<r64>(nanos / 1000000000ull) + static_cast<r64>(nanos % 1000000000ull) / 1e9;
}

// --- Sleeps ---

namespace {
// Expects both parts non-negative, which the four callers ensure by clamping. Zero for both yields
// instead of sleeping.
void sleep_split(i64 whole_seconds, i64 nanoseconds) {
    if (whole_seconds <= 0 && nanoseconds <= 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(whole_seconds) + std::chrono::nanoseconds(nanoseconds));
}
} // namespace

void time_sleep_secs(i64 seconds) {
    sleep_split(seconds < 0 ? 0 : seconds, 0);
}

void time_sleep_ms(i64 milliseconds) {
    const i64 v = milliseconds < 0 ? 0 : milliseconds;
    // Splits before scaling, so the multiplication stays below one second's worth of nanoseconds
    // and cannot overflow: 1500 ms becomes 1 s and 500,000,000 ns.
    sleep_split(v / 1000, (v % 1000) * 1000000);
}

void time_sleep_us(i64 microseconds) {
    const i64 v = microseconds < 0 ? 0 : microseconds;
    sleep_split(v / 1000000, (v % 1000000) * 1000);
}

void time_sleep_ns(i64 nanoseconds) {
    const i64 v = nanoseconds < 0 ? 0 : nanoseconds;
    sleep_split(v / 1000000000, v % 1000000000);
}

// --- Random numbers: ChaCha20 keystream per thread ---

namespace {
// Serves one 16-word keystream block at a time and makes the next when it is used up. It has no
// lock, so an instance must stay on one thread; thread_generator sees to that.
class ChaChaGenerator {
public:
    u32 next() {
        if (index_ >= 16) {
            refill();
        }
        return block_[index_++];
    }

private:
    static constexpr u64 kReseedBlocks = 1u << 16; // 4 MiB of output per key

    // Replaces the whole state. Words 0 to 3 are ChaCha20's fixed constants, the rest comes from
    // the random device, and word 12 is then cleared to count blocks from 0.
    void reseed() {
        std::random_device device; // the operating system's random source
        state_[0] = 0x61707865;
        state_[1] = 0x3320646e;
        state_[2] = 0x79622d32;
        state_[3] = 0x6b206574;
        for (int i = 4; i < 16; ++i) {
            state_[i] = device();
        }
        state_[12] = 0; // block counter
        blocks_ = 0;
    }

    void refill() {
        // A count of 0 means no key has been set yet, so the first refill always seeds. Later ones
        // seed again after 65,536 blocks of 64 bytes, long before the 32-bit counter could wrap.
        if (blocks_ == 0 || blocks_ >= kReseedBlocks) {
            reseed();
        }
        std::array<u32, 16> x = state_;
        chacha20_permute(x.data());
        for (int i = 0; i < 16; ++i) {
            // Adds the input state, the step chacha20_permute leaves out. The bare permutation can
            // be run backwards, so without this sum a block would reveal the key.
            block_[i] = x[i] + state_[i];
        }
        // The counter must advance between blocks, or the same key would produce the same block
        // again.
        state_[12] += 1;
        blocks_ += 1;
        index_ = 0;
    }

    std::array<u32, 16> state_{};
    std::array<u32, 16> block_{};
    u64 blocks_ = 0;
    // Starts at the end of the block, so the first call to next() refills before it reads.
    int index_ = 16;
};

ChaChaGenerator& thread_generator() {
    thread_local ChaChaGenerator generator;
    return generator;
}
} // namespace

u32 rand_u32() {
    return thread_generator().next();
}

u64 rand_u64() {
    // Two statements fix the order of the draws; inside one expression the compiler could choose
    // which half comes first.
    const u64 low = rand_u32();
    const u64 high = rand_u32();
    return low | (high << 32);
}

r32 rand_f32() {
    // Dropping 8 bits leaves 24, which r32 holds exactly. The largest result is 16777215/16777216;
    // converting all 32 bits could round up to 1.0.
    return static_cast<r32>(rand_u32() >> 8) * (1.0f / 16777216.0f);
}

// --- Wall clock ---

bool time_system_time_now(u64* seconds, u32* nanoseconds) {
    KAVO_ASSERT(seconds != nullptr && nanoseconds != nullptr);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const i64 nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos < 0) {
        return false;
    }
    *seconds = static_cast<u64>(nanos / 1000000000);
    *nanoseconds = static_cast<u32>(nanos % 1000000000);
    return true;
}

// --- Civil calendar (proleptic Gregorian, UTC) ---

namespace {
// Days since 1970-01-01 of a civil date.
i64 days_from_civil(i64 y, i64 m, i64 d) {
    // January and February count as months of the previous year, so a leap day falls at the end of
    // the shifted year and the month formula needs no leap case.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe in 0..399: year -1 gives era -1 and yoe
    // 399.
    const i64 era = (y >= 0 ? y : y - 399) / 400;
    const i64 yoe = y - era * 400;
    // Day of the year counted from March 1. For January 1 the shifted month is 10, giving (1530 +
    // 2) / 5 = 306.
    const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146,097 days. For 1970-01-01, era 4 gives 584,388 and doe is
    // 135,080; their sum 719,468 is the offset removed, so the result is 0.
    return era * 146097 + doe - 719468;
}

// Inverse of days_from_civil, working through the same March-based years. Day 0 gives era 4, yoe
// 369, doy 306 and mp 10, which become January 1 of 1970.
void civil_from_days(i64 z, i64* y, i64* m, i64* d) {
    z += 719468;
    const i64 era = (z >= 0 ? z : z - 146096) / 146097;
    const i64 doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term keeps the final day of an era,
    // 146,096, in year 399 instead of 400.
    const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const i64 mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp + (mp < 10 ? 3 : -9);
    *y = yoe + era * 400 + (*m <= 2);
}

bool is_leap(i64 y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table unchecked.
i64 days_in_month(i64 y, i64 m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (m == 2 && is_leap(y)) ? 29 : days[m - 1];
}

// The calendar range the date functions accept (years -262143..262142).
constexpr i64 kMinYear = -262143;
constexpr i64 kMaxYear = 262142;

// Needs nanos below one second, so that the padded text has nine digits. Digits are cut, not
// rounded: 5,999,999 ns with 3 digits gives ".005".
void append_fraction(std::string& out, u32 nanos, int digits) {
    if (digits < 0) {
        // "%.f": as many digit groups as needed, none for whole seconds.
        if (nanos == 0) {
            return;
        }
        // 500,000,000 needs 3 digits, 250,000 needs 6 and 1,500 needs 9.
        digits = nanos % 1000000 == 0 ? 3 : (nanos % 1000 == 0 ? 6 : 9);
    }
    char text[16];
    std::snprintf(text, sizeof(text), "%09u", nanos);
    out += '.';
    out.append(text, static_cast<std::size_t>(digits));
}
} // namespace

bool time_format_date(i64 seconds, u32 nanoseconds, const char* format, char* buffer, i32 bufferSize) {
    KAVO_ASSERT(format != nullptr);
    KAVO_ASSERT(buffer != nullptr);
    KAVO_ASSERT(bufferSize > 0);
    // Values from 1,000,000,000 to 1,999,999,999 stand for a leap second plus its fraction; more
    // than that is invalid.
    if (nanoseconds > 1999999999u) {
        return false;
    }
    i64 day = seconds / 86400;
    i64 second_of_day = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step down: -1 becomes day -1 at
    // second 86,399, which is 1969-12-31 23:59:59.
    if (second_of_day < 0) {
        second_of_day += 86400;
        day -= 1;
    }
    if (nanoseconds >= 1000000000u && second_of_day % 60 != 59) {
        return false;
    }
    i64 y = 0;
    i64 m = 0;
    i64 d = 0;
    // Bound the day before the calendar arithmetic so it cannot overflow.
    if (day < -100000000 || day > 100000000) {
        return false;
    }
    civil_from_days(day, &y, &m, &d);
    if (y < kMinYear || y > kMaxYear) {
        return false;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = static_cast<int>(second_of_day / 3600);
    tm.tm_min = static_cast<int>(second_of_day / 60 % 60);
    tm.tm_sec = static_cast<int>(second_of_day % 60);
    u32 fraction = nanoseconds;
    if (nanoseconds >= 1000000000u) {
        tm.tm_sec = 60; // leap second
        fraction -= 1000000000u;
    }
    // Adding 11 keeps the value positive for negative days and makes day 0 come out as 4, Thursday
    // when Sunday is 0.
    tm.tm_wday = static_cast<int>(((day % 7) + 11) % 7); // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(day - days_from_civil(y, 1, 1));

    // Replace the fraction specifiers by their digits, keep the rest for strftime.
    std::string rewritten;
    // Fractions are expanded first because strftime has no specifier for them.
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            rewritten += *p;
            continue;
        }
        if (p[1] == '.') {
            const char* q = p + 2;
            int digits = -1;
            if (*q >= '0' && *q <= '9') {
                digits = *q - '0';
                ++q;
            }
            if (*q == 'f' && (digits == -1 || digits == 3 || digits == 6 || digits == 9)) {
                append_fraction(rewritten, fraction, digits);
                p = q;
                continue;
            }
            return false;
        }
        // A lone final percent sign is refused; otherwise it would combine with the marker
        // appended below.
        if (p[1] == '\0') {
            return false;
        }
        // Copies the specifier as a pair, so the second sign of "%%" cannot start a new one:
        // "%%.3f" prints as the literal "%.3f".
        rewritten += '%';
        rewritten += p[1];
        ++p;
    }
    // A trailing marker tells an empty result from a failed one.
    rewritten += '#';
    char text[4096];
    // strftime returns 0 both for an empty result and for one that does not fit. With the marker
    // present, 0 can only mean failure.
    const std::size_t n = std::strftime(text, sizeof(text), rewritten.c_str(), &tm);
    if (n == 0) {
        return false;
    }
    const std::size_t length = n - 1;
    // Ten characters need a bufferSize of at least 12.
    if (static_cast<i64>(length) + 1 >= bufferSize) {
        return false;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return true;
}

namespace {
// The defaults stand for fields the format omits, so a year alone means January 1 at midnight. The
// two flags record which fields were read, since a default value cannot show that.
struct DateFields {
    i64 year = 0;
    i64 month = 1;
    i64 day = 1;
    i64 year_day = 0; // 1-based, 0 when absent
    i64 hour = 0;
    i64 minute = 0;
    i64 second = 0;
    u32 nanos = 0;
    bool has_year = false;
    bool has_month_day = false;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Moves s past the digits it takes and accepts fewer than max_digits. It reads greedily, so a
// four-digit "%Y" needs a non-digit after it. The callers' limit of six digits rules out overflow.
bool read_number(const char*& s, int max_digits, bool allow_sign, i64* out) {
    bool negative = false;
    if (allow_sign && (*s == '-' || *s == '+')) {
        negative = *s == '-';
        ++s;
    }
    int count = 0;
    i64 value = 0;
    while (count < max_digits && *s >= '0' && *s <= '9') {
        value = value * 10 + (*s - '0');
        ++s;
        ++count;
    }
    if (count == 0) {
        return false;
    }
    *out = negative ? -value : value;
    return true;
}

// Walks format and text side by side and stores the numbers with no range check; time_parse_date
// does that afterwards. On failure, f may be partly filled.
bool parse_fields(const char* text, const char* format, DateFields* f) {
    const char* s = text;
    for (const char* p = format; *p; ++p) {
        if (is_space(*p)) {
            while (is_space(*s)) {
                ++s;
            }
            continue;
        }
        if (*p != '%') {
            if (*s != *p) {
                return false;
            }
            ++s;
            continue;
        }
        ++p;
        switch (*p) {
        case 'Y':
            if (!read_number(s, 6, true, &f->year)) {
                return false;
            }
            f->has_year = true;
            break;
        case 'm':
            if (!read_number(s, 2, false, &f->month)) {
                return false;
            }
            f->has_month_day = true;
            break;
        case 'd':
        case 'e':
            // "%e" accepts a day padded with spaces, such as " 5"; "%d" does not.
            while (*p == 'e' && *s == ' ') {
                ++s;
            }
            if (!read_number(s, 2, false, &f->day)) {
                return false;
            }
            f->has_month_day = true;
            break;
        case 'j':
            if (!read_number(s, 3, false, &f->year_day)) {
                return false;
            }
            break;
        case 'H':
            if (!read_number(s, 2, false, &f->hour)) {
                return false;
            }
            break;
        case 'M':
            if (!read_number(s, 2, false, &f->minute)) {
                return false;
            }
            break;
        case 'S':
            if (!read_number(s, 2, false, &f->second)) {
                return false;
            }
            break;
        case '.': {
            ++p;
            int digits = -1;
            if (*p >= '0' && *p <= '9') {
                digits = *p - '0';
                ++p;
            }
            if (*p != 'f') {
                return false;
            }
            if (*s != '.') {
                if (digits == -1) {
                    break; // "%.f" allows a whole second
                }
                return false;
            }
            ++s;
            u32 nanos = 0;
            int count = 0;
            while (*s >= '0' && *s <= '9' && count < 9) {
                nanos = nanos * 10 + static_cast<u32>(*s - '0');
                ++s;
                ++count;
            }
            // "%.3f" wants exactly three digits, while "%.f" takes one to nine. Further digits
            // stay in the text and must match the rest of the format.
            if (count == 0 || (digits > 0 && count != digits)) {
                return false;
            }
            // Scales the digits to nanoseconds: ".25" reads as 25 and is multiplied by ten seven
            // times, giving 250,000,000.
            for (int i = count; i < 9; ++i) {
                nanos *= 10;
            }
            f->nanos = nanos;
            break;
        }
        case '%':
            if (*s++ != '%') {
                return false;
            }
            break;
        // Also catches a format that ends in a lone percent sign, before the loop could step past
        // its terminator.
        default:
            return false;
        }
    }
    // Text left over after the format is a mismatch.
    return *s == '\0';
}
} // namespace

// Writes the outputs only on success, after all checks have passed.
bool time_parse_date(const char* text, const char* format, u64* seconds, u32* nanoseconds) {
    KAVO_ASSERT(text != nullptr);
    KAVO_ASSERT(format != nullptr);
    KAVO_ASSERT(seconds != nullptr && nanoseconds != nullptr);
    // %F and %T are shorthands; expand them once so the parser sees fields only.
    std::string expanded;
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'F') {
            expanded += "%Y-%m-%d";
            ++p;
        } else if (p[0] == '%' && p[1] == 'T') {
            expanded += "%H:%M:%S";
            ++p;
        } else if (p[0] == '%' && p[1] != '\0') {
            // Keeps other specifiers whole, so in "%%F" the F stays literal text.
            expanded += p[0];
            expanded += p[1];
            ++p;
        } else {
            expanded += *p;
        }
    }
    DateFields f;
    if (!parse_fields(text, expanded.c_str(), &f) || !f.has_year) {
        return false;
    }
    if (f.year < kMinYear || f.year > kMaxYear) {
        return false;
    }
    i64 days = 0;
    // The day of the year counts only when no month or day was read; otherwise month and day
    // decide.
    if (f.year_day > 0 && !f.has_month_day) {
        if (f.year_day > (is_leap(f.year) ? 366 : 365)) {
            return false;
        }
        // year_day starts at 1: day 60 of 2024 is 59 days after January 1, so February 29.
        days = days_from_civil(f.year, 1, 1) + f.year_day - 1;
    } else {
        // The month is tested first because days_in_month uses it as an index.
        if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month)) {
            return false;
        }
        days = days_from_civil(f.year, f.month, f.day);
    }
    // Upper bounds are enough, since these fields are read without a sign. Second 60 is refused,
    // so leap seconds do not parse.
    if (f.hour > 23 || f.minute > 59 || f.second > 59) {
        return false;
    }
    const i64 total = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second;
    if (total < 0) {
        return false;
    }
    *seconds = static_cast<u64>(total);
    *nanoseconds = f.nanos;
    return true;
}

// --- Value types ---

Duration Duration::from(i64 seconds, u32 nanoseconds) {
    KAVO_ASSERT(nanoseconds <= 999999999u);
    return Duration{seconds, nanoseconds};
}

TimePoint TimePoint::plusNanos(i64 n) const {
    // A negative n aborts here. The sum below cannot overflow, as n is at most 2^63 - 1.
    const u64 add = KAVO_CAST(u64, n);
    const u64 total = add + nanoseconds;
    return TimePoint{seconds + total / 1000000000ull, static_cast<u32>(total % 1000000000ull)};
}

Duration operator-(const Duration& a, const Duration& b) {
    if (a.nanoseconds < b.nanoseconds) {
        return Duration{a.seconds - b.seconds - 1, a.nanoseconds + 1000000000u - b.nanoseconds};
    }
    return Duration{a.seconds - b.seconds, a.nanoseconds - b.nanoseconds};
}

TimePoint operator-(const TimePoint& a, const Duration& b) {
    const i64 as = KAVO_CAST(i64, a.seconds);
    i64 s = 0;
    u32 ns = 0;
    if (a.nanoseconds < b.nanoseconds) {
        s = as - b.seconds - 1;
        ns = a.nanoseconds + 1000000000u - b.nanoseconds;
    } else {
        s = as - b.seconds;
        ns = a.nanoseconds - b.nanoseconds;
    }
    // A result before 1970 has negative seconds and aborts in this cast.
    return TimePoint{KAVO_CAST(u64, s), ns};
}

// Goes through Duration so the result can be negative when a is earlier than b.
Duration operator-(const TimePoint& a, const TimePoint& b) {
    const Duration da{KAVO_CAST(i64, a.seconds), a.nanoseconds};
    const Duration db{KAVO_CAST(i64, b.seconds), b.nanoseconds};
    return da - db;
}

// --- Engine-side wrappers ---

TimePoint system_time_now() {
    TimePoint t;
    if (!time_system_time_now(&t.seconds, &t.nanoseconds)) {
        return TimePoint{};
    }
    return t;
}

namespace {
std::string local_time_text(const char* format) {
    // std::localtime shares one static result; the mutex makes it safe here.
    static std::mutex mutex;
    const std::time_t now = std::time(nullptr);
    char text[4096];
    // Held until strftime has finished, because tm points into the shared result.
    std::lock_guard<std::mutex> lock(mutex);
    const std::tm* tm = std::localtime(&now);
    if (!tm || std::strftime(text, sizeof(text), format, tm) == 0) {
        return std::string();
    }
    return std::string(text);
}
} // namespace

std::string time_stamp_iso() {
    return local_time_text("%Y-%m-%dT%H:%M:%S");
}
std::string time_stamp_for_file_name() {
    return local_time_text("%Y-%m-%d_T_%H_%M_%S");
}

bool parse_date(const char* text, const char* format, TimePoint* out) {
    KAVO_ASSERT(out != nullptr);
    return time_parse_date(text, format, &out->seconds, &out->nanoseconds);
}

// Takes its arguments in another order than time_format_date and aborts when the seconds exceed
// the i64 range.
bool format_date(char* buffer, i32 size, const char* format, TimePoint time) {
    return time_format_date(KAVO_CAST(i64, time.seconds), time.nanoseconds, format, buffer, size);
}

bool format_duration(char* buffer, i32 size, r64 seconds) {
    if (!buffer || size < 1) {
        return false;
    }
    r64 x = seconds;
    // Each unit is cut, not rounded, and the rest passed on: 3725.5 gives 1 hour, 2 minutes, 5
    // seconds and 500 ms. NaN or an hour count beyond i32 aborts.
    const i32 hours = KAVO_CAST(i32, std::trunc(x / 3600.0));
    x -= hours * 3600.0;
    const i32 minutes = KAVO_CAST(i32, std::trunc(x / 60.0));
    const i32 secs = KAVO_CAST(i32, std::trunc(x - minutes * 60.0));
    const i32 millis = KAVO_CAST(i32, std::trunc((x - minutes * 60.0 - secs) * 1000.0));
    int n = 0;
    if (hours >= 1) {
        n = std::snprintf(buffer, static_cast<std::size_t>(size), "%dh:%02dm:%02ds:%03dms", hours, minutes,
                          secs, millis);
    } else if (minutes >= 1) {
        n = std::snprintf(buffer, static_cast<std::size_t>(size), "%dm:%02ds:%03dms", minutes, secs, millis);
    } else {
        n = std::snprintf(buffer, static_cast<std::size_t>(size), "%ds:%03dms", secs, millis);
    }
    return n > 0;
}

bool format_duration_short(char* buffer, i32 size, r64 seconds) {
    if (!buffer || size < 1) {
        return false;
    }
    r64 x = seconds;
    const i32 hours = KAVO_CAST(i32, std::trunc(x / 3600.0));
    x -= hours * 3600.0;
    const i32 minutes = KAVO_CAST(i32, std::trunc(x / 60.0));
    // Seconds keep their fraction here. In "%05.02f" the width 5 includes the point and both
    // decimals, so 5.25 prints as "05.25".
    const r64 secs = x - minutes * 60.0;
    int n = 0;
    if (hours >= 1) {
        n = std::snprintf(buffer, static_cast<std::size_t>(size), "%dh:%02d:%05.02f", hours, minutes, secs);
    } else if (minutes >= 1) {
        n = std::snprintf(buffer, static_cast<std::size_t>(size), "%d:%05.02f", minutes, secs);
    } else {
        n = std::snprintf(buffer, static_cast<std::size_t>(size), "%.02f", secs);
    }
    return n > 0;
}

} // namespace Kavo
