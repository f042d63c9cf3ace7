/*
 * Probes the checked numeric casts at the last value a target type holds and at the first one
 * beyond it. Values in range come back converted; others end the process with a message giving
 * file, line, value and target type, so those calls run as death tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/checked_cast.h"

namespace {

TEST(CheckedCast, AcceptsTheWholeTargetRange) {
    EXPECT_EQ(Kavo::checked_cast_r32_to_i32(-2147483648.0f, "a.cpp", 1), std::numeric_limits<i32>::min());
    // Fractions are cut towards zero: -1.9 gives -1, not -2.
    EXPECT_EQ(Kavo::checked_cast_r32_to_i32(-1.9f, "a.cpp", 1), -1);
    EXPECT_EQ(Kavo::checked_cast_r32_to_i32(1.9f, "a.cpp", 1), 1);
    // 2^32 - 256 is the largest float below 2^32, so it is the last one u32 can take.
    EXPECT_EQ(Kavo::checked_cast_r32_to_u32(4294967040.0f, "a.cpp", 1), 4294967040u);
    EXPECT_EQ(Kavo::checked_cast_r64_to_i64(-9223372036854775808.0, "a.cpp", 1),
              std::numeric_limits<i64>::min());
    // Likewise 2^64 - 2048, the largest double below 2^64.
    EXPECT_EQ(Kavo::checked_cast_r64_to_u64(18446744073709549568.0, "a.cpp", 1), 18446744073709549568ull);
    EXPECT_EQ(Kavo::checked_cast_r64_to_r32(3.4028234663852886e38, "a.cpp", 1),
              std::numeric_limits<r32>::max());
    EXPECT_EQ(Kavo::checked_cast_i32_to_u32(0, "a.cpp", 1), 0u);
    EXPECT_EQ(Kavo::checked_cast_u64_to_i64(9223372036854775807ull, "a.cpp", 1),
              std::numeric_limits<i64>::max());
    EXPECT_EQ(Kavo::checked_cast_u64_to_i32(2147483647ull, "a.cpp", 1), 2147483647);
    EXPECT_EQ(Kavo::checked_cast_u32_to_i16(32767u, "a.cpp", 1), 32767);
    EXPECT_EQ(KAVO_CAST(u8, 255), 255);
}

using CheckedCastDeathTest = ::testing::Test;

TEST_F(CheckedCastDeathTest, OutOfRangeAbortsWithTheCallSiteAndValue) {
    // 2^31 is one past the i32 maximum. Just the last part of the path appears in the message.
    EXPECT_DEATH(Kavo::checked_cast_r32_to_i32(2147483648.0f, "src/x/caller.cpp", 42),
                 "\\[ABORT\\] \\[caller.cpp:42\\] Unable to cast 2147483648.000000 to i32");
    // NaN compares false with every bound, so a test for being too small or too large would let it
    // through.
    EXPECT_DEATH(Kavo::checked_cast_r32_to_i32(std::nanf(""), "f.cpp", 1), "Unable to cast nan to i32");
    EXPECT_DEATH(Kavo::checked_cast_r32_to_u32(-0.5f - 1.0f, "f.cpp", 1), "Unable to cast -1.500000 to u32");
    EXPECT_DEATH(Kavo::checked_cast_r64_to_r32(1e39, "f.cpp", 1), "to r32");
    EXPECT_DEATH(Kavo::checked_cast_r64_to_i64(9223372036854775808.0, "f.cpp", 1), "to i64");
    EXPECT_DEATH(Kavo::checked_cast_i32_to_u64(-1, "f.cpp", 7), "\\[f.cpp:7\\] Unable to cast -1 to u64");
    EXPECT_DEATH(Kavo::checked_cast_u64_to_i64(9223372036854775808ull, "f.cpp", 1),
                 "Unable to cast 9223372036854775808 to i64");
    EXPECT_DEATH(Kavo::checked_cast_u64_to_i32(2147483648ull, "f.cpp", 1),
                 "Unable to cast 2147483648 to i32");
    EXPECT_DEATH(Kavo::checked_cast_u32_to_i32(4294967295u, "f.cpp", 1), "Unable to cast 4294967295 to i32");
    EXPECT_DEATH(Kavo::checked_cast_u32_to_i16(32768u, "f.cpp", 1), "Unable to cast 32768 to i16");
    // The macro supplies file and line itself, so the message names this test file.
    EXPECT_DEATH(KAVO_CAST(u8, 256), "checked_cast_test.cpp:[0-9]+\\] Unable to cast 256 to u8");
}

} // namespace
