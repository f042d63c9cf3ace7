// The rate limit of repeatable log lines, on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "utils/log_rate_limit.h"

namespace Kavo {
namespace {

constexpr i64 kSecond = 1'000'000'000;

TEST(LogRateLimit, OneLinePerIntervalAndTheNextCountsTheHeldBack) {
    LogRateLimit limit(kSecond);
    u64 held = 99;
    ASSERT_TRUE(limit.allow(5 * kSecond, &held)) << "the first line always goes out";
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(log_suppressed_note(held), "");
    for (i64 t = 0; t < 1000; ++t) {
        EXPECT_FALSE(limit.allow(5 * kSecond + t * (kSecond / 1000), &held));
    }
    ASSERT_TRUE(limit.allow(6 * kSecond, &held));
    EXPECT_EQ(held, 1000u);
    EXPECT_EQ(log_suppressed_note(held), " (1000 similar lines suppressed)");
    ASSERT_TRUE(limit.allow(60 * kSecond, &held)) << "a quiet site speaks at once";
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(log_suppressed_note(1), " (1 similar line suppressed)");
}

TEST(LogRateLimit, ThreadsDueAtOnceWriteOneLineAndLoseNoCount) {
    // Lines held back while the winner is between its claim of the interval
    // and its take of the count may be reported on the winner's line or on
    // the next: which one is the threads' race. No count is lost over all
    // the lines that go out.
    LogRateLimit limit(kSecond);
    std::atomic<int> written{0};
    std::atomic<u64> reported{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 1000; ++n) {
                u64 held = 0;
                if (limit.allow(kSecond, &held)) {
                    ++written;
                    reported += held;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(written.load(), 1);
    u64 held = 0;
    ASSERT_TRUE(limit.allow(3 * kSecond, &held));
    EXPECT_EQ(reported.load() + held, 3999u) << "the one line written and the next report every line held back";
}

} // namespace
} // namespace Kavo
