/*
 * Ends a child process by abort, by clean exit and by a failed assertion, since none of these
 * returns, and matches the child's standard error, and for the clean exit its code too.
 */
#include <gtest/gtest.h>

#include "utils/kavo_assert.h"

namespace {

TEST(OrderlyEndDeathTest, AbortLogsItsLineAndNeverReturns) {
    EXPECT_DEATH(dump_core_and_abort("x"),
                 "src/utils/kavo_assert:[0-9]+ dump_core_and_abort\\(\\) \\[ABORT\\] x");
}

TEST(OrderlyEndDeathTest, CleanExitLogsAndEndsWithTheGivenCode) {
    EXPECT_EXIT(clean_exit("Shader compilation failed", 1), ::testing::ExitedWithCode(1),
                "src/utils/kavo_assert:[0-9]+ clean_exit\\(\\) \\[EXIT\\] Shader compilation failed");
}

TEST(OrderlyEndDeathTest, AssertionNamesFileAndLine) {
    EXPECT_DEATH(KAVO_ASSERT(1 + 1 == 3), "Assertion failed: tests/utils/kavo_assert_test.cpp, [0-9]+");
}

} // namespace
