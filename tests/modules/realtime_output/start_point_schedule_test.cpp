// When the streamer answers a player's request for a start point: at once,
// once per loss (the requests that keep coming while the start point is on
// its way are answered by it), again when the start point itself was lost,
// never more often than every kMinFramesBetween frames, across the wrap of
// the 16-bit frame numbers.
#include "modules/realtime_output/start_point_schedule.h"

#include <gtest/gtest.h>

namespace Kavo {
namespace {

TEST(StartPointSchedule, AnswersEachLossOnceAndALostStartPointAgain) {
    StartPointSchedule s;
    EXPECT_FALSE(s.startPointDue()) << "nobody asked";
    s.sent(99, false);
    s.request(100);
    EXPECT_TRUE(s.startPointDue());
    s.sent(103, true);
    EXPECT_FALSE(s.startPointDue());
    // Requests about frames before the start point: it is on its way.
    s.request(100);
    s.request(102);
    EXPECT_FALSE(s.startPointDue());
    // The start point itself lost: another, but only kMinFramesBetween frames after it.
    s.request(103);
    EXPECT_FALSE(s.startPointDue());
    for (i32 i = 1; i < StartPointSchedule::kMinFramesBetween - 1; ++i) {
        s.sent(static_cast<u16>(103 + i), false);
        EXPECT_FALSE(s.startPointDue());
    }
    s.sent(static_cast<u16>(103 + StartPointSchedule::kMinFramesBetween - 1), false);
    EXPECT_TRUE(s.startPointDue());
    s.sent(110, true);
    EXPECT_EQ(s.startPointsSent(), 2u);
}

TEST(StartPointSchedule, FrameNumbersWrap) {
    StartPointSchedule s;
    s.request(65530);
    s.sent(65534, true);
    s.request(65533);
    EXPECT_FALSE(s.startPointDue()) << "65533 comes before the start point 65534";
    for (u16 f : {65535, 0, 1}) {
        s.sent(f, false);
    }
    s.request(1);
    EXPECT_TRUE(s.startPointDue()) << "frame 1 comes after 65534";
}

} // namespace
} // namespace Kavo
