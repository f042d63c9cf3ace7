#include <gtest/gtest.h>

#include "engine/exclusive_start_scheduler.h"

namespace {

using Kavo::ExclusiveStartScheduler;
using Kavo::Uuid;

class ExclusiveStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        scheduler = ExclusiveStartScheduler::New::create([this] { return now; });
        ASSERT_TRUE(scheduler.isValid());
    }
    double now = 50.0;
    ExclusiveStartScheduler scheduler;
};

TEST_F(ExclusiveStartTest, NilIdIsReplacedByAStableOne) {
    Uuid id;
    EXPECT_FALSE(scheduler.request(id, 1.0, 0));
    EXPECT_FALSE(id.isNil());
    const Uuid first = id;
    scheduler.request(id, 1.0, 0);
    EXPECT_EQ(id, first);
    EXPECT_EQ(scheduler.waitingCount(), 1);
}

TEST_F(ExclusiveStartTest, HighestPriorityFirstThenTheNextWhenTheDurationRunsOut) {
    Uuid low, high;
    scheduler.request(low, 2.0, 1);
    scheduler.request(high, 3.0, 5);
    scheduler.update();
    EXPECT_TRUE(scheduler.request(high, 3.0, 5));
    EXPECT_FALSE(scheduler.request(low, 2.0, 1));

    // The holder keeps asking: it still loses the slot once its 3 s are over.
    for (int i = 0; i < 31; ++i) {
        now += 0.1;
        scheduler.request(high, 3.0, 5);
        scheduler.request(low, 2.0, 1);
        scheduler.update();
    }
    EXPECT_TRUE(scheduler.request(low, 2.0, 1));
    EXPECT_FALSE(scheduler.request(high, 3.0, 5));
}

TEST_F(ExclusiveStartTest, LatestRequestSetsDurationAndPriority) {
    Uuid a, b;
    scheduler.request(a, 1.0, 9);
    scheduler.request(b, 1.0, 5);
    scheduler.request(a, 1.0, 1); // a lowers its priority while waiting
    scheduler.update();
    EXPECT_EQ(scheduler.holder(), b);
}

// A source that stopped asking (removed, disabled) must not be handed the slot
// and block the sources still waiting.
TEST_F(ExclusiveStartTest, CandidateThatStoppedAskingIsDropped) {
    Uuid holder, gone, waiting;
    scheduler.request(holder, 2.0, 0);
    scheduler.update();               // holder takes the slot for 2 s
    scheduler.request(gone, 30.0, 9); // asks once, then goes away
    for (int i = 0; i < 25; ++i) {    // 2.5 s; only `waiting` keeps asking
        now += 0.1;
        scheduler.request(waiting, 1.0, 1);
        scheduler.update();
    }
    EXPECT_EQ(scheduler.holder(), waiting);
    EXPECT_EQ(scheduler.waitingCount(), 0);

    // Asking again later queues it anew.
    EXPECT_FALSE(scheduler.request(gone, 30.0, 9));
    EXPECT_EQ(scheduler.waitingCount(), 1);
}

TEST_F(ExclusiveStartTest, RequestWithinTheTimeoutKeepsTheCandidate) {
    Uuid holder, slow;
    scheduler.request(holder, 5.0, 0);
    scheduler.update();
    scheduler.request(slow, 1.0, 0);
    for (int i = 0; i < 4; ++i) { // asks every 0.9 s
        now += 0.9;
        scheduler.request(slow, 1.0, 0);
        scheduler.update();
    }
    EXPECT_EQ(scheduler.waitingCount(), 1);
}

} // namespace
