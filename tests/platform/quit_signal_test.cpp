#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/quit_signal.h"

namespace Kavo::platform {
namespace {

TEST(QuitSignal, ASignalOnlySetsTheFlagAndWakesEveryWaiter) {
    ASSERT_EQ(quit_signal_install(), 0);
    EXPECT_EQ(quit_signal_install(), 0); // again: nothing changes
    EXPECT_FALSE(quit_signal_raised());
    EXPECT_FALSE(quit_signal_wait(20));

    bool wokenOther = false;
    std::thread waiter([&] { wokenOther = quit_signal_wait(-1); });
    // The process survives SIGTERM: the handler replaced the default action.
    ASSERT_EQ(std::raise(SIGTERM), 0);
    waiter.join();
    EXPECT_TRUE(wokenOther);
    EXPECT_TRUE(quit_signal_raised());
    // Later waits return at once: the flag is never cleared.
    EXPECT_TRUE(quit_signal_wait(0));
    EXPECT_TRUE(quit_signal_wait(-1));
}

} // namespace
} // namespace Kavo::platform
