/*
 * Exercises the time and random helpers, from the process clock and sleeps through date text to
 * random numbers and the timer. Duration and TimePoint keep seconds apart from nanoseconds, so
 * sums and differences carry or borrow between the two; a Duration may be negative, a TimePoint
 * may not. Formatting and parsing return false on input they refuse, and several tests check that
 * the output then keeps its old contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "utils/chrono.h"
#include "utils/timer.h"

namespace {

using Kavo::Duration;
using Kavo::TimePoint;

TEST(ProcessClock, NeverDecreasesAndSharesOneOrigin) {
    // The first reading comes from the other clock function, so the first comparison fails if the
    // two count from different origins.
    u64 previous = Kavo::clock_nanos_since_start();
    for (int i = 0; i < 10000; ++i) {
        const u64 now = Kavo::time_now_nanos();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const r64 secs = Kavo::time_now_seconds();
    // The two readings are taken at different moments; half a second leaves room for a slow
    // machine.
    EXPECT_NEAR(secs, static_cast<r64>(Kavo::time_now_nanos()) / 1e9, 0.5);
}

TEST(Sleep, NegativeAmountsReturnAtOnceAndShortSleepsDoSleep) {
    const u64 before = Kavo::time_now_nanos();
    Kavo::time_sleep_ms(-5);
    Kavo::time_sleep_us(1500);
    const u64 after = Kavo::time_now_nanos();
    // There is no upper bound, since a sleep may run long. The negative sleep must return rather
    // than become a huge unsigned wait.
    EXPECT_GE(after - before, 1500000u);
}

TEST(DurationArithmetic, BorrowsFromTheSeconds) {
    struct Case {
        Duration a, b, expected;
    };
    const Case cases[] = {
        {{222, 222}, {111, 111}, {111, 111}},
        {{111, 222}, {-111, 111}, {222, 111}},
        {{111, 0}, {0, 1}, {110, 999999999}},
    };
    // In the last case 0 - 1 ns borrows a second: 111 s becomes 110 s and 999999999 ns.
    for (const Case& c : cases) {
        EXPECT_EQ(c.a - c.b, c.expected);
    }
    EXPECT_EQ((TimePoint{222, 222} - TimePoint{111, 111}), (Duration{111, 111}));
    EXPECT_EQ((TimePoint{111, 0} - TimePoint{1, 1}), (Duration{109, 999999999}));
    // Nanoseconds add to the seconds even when those are negative, so {-5, 500000000} is -4.5 s,
    // and 100 + 4.5 = 104.5.
    EXPECT_EQ((TimePoint{100, 0} - Duration{-5, 500000000}), (TimePoint{104, 500000000}));
    EXPECT_EQ(TimePoint::from(1, 999999999).plusNanos(2), (TimePoint{2, 1}));
    EXPECT_EQ(Duration::fromHours(2).wholeMinutes(), 120);
    // -1.5 minutes is cut towards zero, not down to -2.
    EXPECT_EQ(Duration::fromSeconds(-90).wholeMinutes(), -1);
}

TEST(DurationArithmeticDeathTest, NegativeResultsAndNanosAbort) {
    EXPECT_DEATH((void)(TimePoint{1, 0} - Duration{2, 0}), "Unable to cast -1 to u64");
    EXPECT_DEATH((void)TimePoint{}.plusNanos(-1), "Unable to cast -1 to u64");
    // 1000000000 ns is a full second, one more than the field may hold.
    EXPECT_DEATH((void)Duration::from(0, 1000000000u), "Assertion failed");
}

TEST(WallClock, ReadsAfterTheEpoch) {
    const TimePoint now = Kavo::system_time_now();
    // A loose sanity bound: 500000000 s after the epoch falls in November 1985.
    EXPECT_GT(now.seconds, 500000000u);
    EXPECT_LT(now.nanoseconds, 1000000000u);
}

TEST(DateFormat, FormatsUtcDatesAndRefusesWhatDoesNotFit) {
    char buffer[64];
    ASSERT_TRUE(Kavo::format_date(buffer, sizeof(buffer), "%Y-%m-%d", {500000000, 512000000}));
    EXPECT_STREQ(buffer, "1985-11-05");
    ASSERT_TRUE(Kavo::format_date(buffer, sizeof(buffer), "%Y-%m-%d", {}));
    EXPECT_STREQ(buffer, "1970-01-01");
    // %.3f writes the point and three digits of the nanoseconds, so 512000000 becomes .512.
    ASSERT_TRUE(
        Kavo::format_date(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S%.3f (UTC)", {500000000, 512000000}));
    EXPECT_STREQ(buffer, "1985-11-05 00:53:20.512 (UTC)");

    // With a capacity of 64, a text of 62 characters is accepted and one of 63 refused.
    const std::string fits(62, 'x');
    const std::string too_long(63, 'x');
    EXPECT_TRUE(Kavo::time_format_date(0, 0, fits.c_str(), buffer, 64));
    EXPECT_EQ(std::strlen(buffer), 62u);
    std::strcpy(buffer, "kept");
    EXPECT_FALSE(Kavo::time_format_date(0, 0, too_long.c_str(), buffer, 64));
    EXPECT_STREQ(buffer, "kept");

    EXPECT_FALSE(Kavo::time_format_date(0, 2000000000u, "%S", buffer, 64));
    EXPECT_FALSE(Kavo::time_format_date(0, 1000000000u, "%S", buffer, 64)); // leap second not on :59
    EXPECT_TRUE(Kavo::time_format_date(59, 1000000000u, "%S", buffer, 64));
    EXPECT_FALSE(Kavo::time_format_date(INT64_MAX, 0, "%Y", buffer, 64));
}

TEST(DateParse, ParsesUtcAndRoundTrips) {
    // Starts with nonzero nanoseconds, so the check shows that parsing a bare date clears them.
    // 1980-01-29 is 3680 days of 86400 s after the epoch.
    TimePoint t{7, 7};
    ASSERT_TRUE(Kavo::parse_date("1980-01-29", "%Y-%m-%d", &t));
    EXPECT_EQ(t, (TimePoint{317952000, 0}));
    char buffer[64];
    ASSERT_TRUE(Kavo::format_date(buffer, sizeof(buffer), "%Y-%m-%d", t));
    EXPECT_STREQ(buffer, "1980-01-29");

    const char* text = "2014-11-28 12:00:09";
    ASSERT_TRUE(Kavo::parse_date(text, "%Y-%m-%d %H:%M:%S", &t));
    ASSERT_TRUE(Kavo::format_date(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", t));
    EXPECT_STREQ(buffer, text);
    TimePoint again;
    // %F %T is the short spelling of the format above and must give the same instant.
    ASSERT_TRUE(Kavo::parse_date(buffer, "%F %T", &again));
    EXPECT_EQ(again, t);

    ASSERT_TRUE(Kavo::parse_date("2001-02-03 04:05:06.250", "%Y-%m-%d %H:%M:%S%.3f", &t));
    EXPECT_EQ(t.nanoseconds, 250000000u);

    TimePoint untouched{5, 5};
    // Covers a date before the epoch, a day and a month that do not exist, and trailing text after
    // a valid date.
    for (const char* bad : {"1969-12-31", "2014-02-30", "hello", "2014-11-28x", "", "2014-13-01"}) {
        EXPECT_FALSE(Kavo::parse_date(bad, "%Y-%m-%d", &untouched)) << bad;
    }
    EXPECT_EQ(untouched, (TimePoint{5, 5}));
}

TEST(DurationText, LongAndShortForms) {
    struct Case {
        r64 seconds;
        const char* long_form;
        const char* short_form;
    };
    // Leading units that are zero are dropped, and a unit is padded to two digits only when a
    // larger one precedes it. 3725.5 s is 1 h, 2 min and 5.5 s; the long form ends in
    // milliseconds, the short one in hundredths.
    const Case cases[] = {
        {3725.5, "1h:02m:05s:500ms", "1h:02:05.50"},
        {65.25, "1m:05s:250ms", "1:05.25"},
        {0.5, "0s:500ms", "0.50"},
    };
    char buffer[64];
    for (const Case& c : cases) {
        ASSERT_TRUE(Kavo::format_duration(buffer, sizeof(buffer), c.seconds));
        EXPECT_STREQ(buffer, c.long_form);
        ASSERT_TRUE(Kavo::format_duration_short(buffer, sizeof(buffer), c.seconds));
        EXPECT_STREQ(buffer, c.short_form);
    }
    EXPECT_FALSE(Kavo::format_duration(nullptr, 10, 1.0));
    EXPECT_FALSE(Kavo::format_duration(buffer, 0, 1.0));
}

TEST(LocalTimeStamps, HaveTheirFixedShapes) {
    const std::string iso = Kavo::time_stamp_iso();
    ASSERT_EQ(iso.size(), 19u);
    EXPECT_EQ(iso[10], 'T');
    const std::string file = Kavo::time_stamp_for_file_name();
    // Two characters longer than the ISO form, because "_T_" replaces the single T.
    ASSERT_EQ(file.size(), 21u);
    EXPECT_EQ(file.substr(10, 3), "_T_");
}

TEST(Random, FloatsStayBelowOneAndWordsVary) {
    std::set<u64> seen;
    for (int i = 0; i < 100000; ++i) {
        const r32 f = Kavo::rand_f32();
        ASSERT_GE(f, 0.0f);
        // Strictly below one, so scaling by a count does not give the count itself through a draw
        // of 1.0.
        ASSERT_LT(f, 1.0f);
    }
    for (int i = 0; i < 1000; ++i) {
        seen.insert(Kavo::rand_u64());
    }
    // Among 1000 random 64-bit words a repeat is practically impossible, so one points to a stuck
    // generator.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Timer, LapRestartsAtTheInstantItMeasured) {
    // Starting ten seconds in the past gives a known minimum to measure without sleeping.
    Kavo::Timer timer(Kavo::time_now_seconds() - 10.0);
    EXPECT_GE(timer.elapsedSeconds(), 10.0);
    // Read before lapSeconds, which moves the start.
    const r64 start = timer.startSeconds();
    const r64 lap = timer.lapSeconds();
    // The new start equals the old start plus the returned lap: nothing lost.
    EXPECT_NEAR(timer.startSeconds(), start + lap, 1e-9);
    EXPECT_LT(timer.elapsedSeconds(), 10.0);
    const r64 earlier = Kavo::time_now_seconds() - 1.0;
    timer.setStartSeconds(earlier);
    EXPECT_EQ(timer.startSeconds(), earlier);
    EXPECT_GE(timer.elapsedNanos(), 1000000000);
}

} // namespace
