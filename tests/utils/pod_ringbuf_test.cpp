#include <gtest/gtest.h>

#include <vector>

#include "utils/pod_ringbuf.h"

namespace {

std::vector<i32> contents(const Kavo::PodRingbuf<i32>& ring) {
    std::vector<i32> out;
    for (i32 i = 0; i < ring.size(); ++i) {
        out.push_back(ring.at(i));
    }
    return out;
}

TEST(PodRingbuf, PushBackOverwritesTheOldestWhenFull) {
    Kavo::PodRingbuf<i32> ring(3);
    EXPECT_TRUE(ring.empty());
    ring.pushBack(1);
    ring.pushBack(2);
    ring.pushBack(3);
    EXPECT_TRUE(ring.full());
    EXPECT_EQ(ring.head, 0);
    ring.pushBack(4);
    EXPECT_EQ(contents(ring), (std::vector<i32>{2, 3, 4}));
    EXPECT_EQ(ring.head, 1);
    ring.pushBack(5);
    EXPECT_EQ(contents(ring), (std::vector<i32>{3, 4, 5}));
    EXPECT_EQ(ring.head, 2);
    EXPECT_EQ(ring.front(), 3);
    EXPECT_EQ(ring.back(), 5);
    EXPECT_EQ(ring.popBack(), 5);
    EXPECT_EQ(ring.popFront(), 3);
    EXPECT_EQ(contents(ring), (std::vector<i32>{4}));
    EXPECT_EQ(ring.sizeInBytes(), 4);
}

TEST(PodRingbuf, PushFrontDropsTheNewestWhenFull) {
    Kavo::PodRingbuf<i32> ring(3);
    ring.pushFront(1);
    ring.pushFront(2);
    EXPECT_EQ(contents(ring), (std::vector<i32>{2, 1}));
    ring.pushFront(3);
    ring.pushFront(4);
    EXPECT_EQ(contents(ring), (std::vector<i32>{4, 3, 2}));
}

TEST(PodRingbuf, ValueConstructionFillsTheRingAndCopiesAreDeep) {
    Kavo::PodRingbuf<r32> ring(4, 2.5f);
    EXPECT_TRUE(ring.full());
    for (i32 i = 0; i < 4; ++i) {
        EXPECT_EQ(ring.at(i), 2.5f);
    }
    Kavo::PodRingbuf<r32> copy(ring);
    copy.pushBack(9.0f);
    EXPECT_EQ(ring.back(), 2.5f);
    EXPECT_EQ(copy.back(), 9.0f);
    Kavo::PodRingbuf<r32> moved(static_cast<Kavo::PodRingbuf<r32>&&>(copy));
    EXPECT_EQ(copy.data, nullptr);
    EXPECT_EQ(moved.size(), 4);
    Kavo::PodRingbuf<i32> zeroed(5);
    for (i32 i = 0; i < 5; ++i) {
        EXPECT_EQ(zeroed.data[i], 0);
    }
}

TEST(PodRingbufDeathTest, MisuseAborts) {
    Kavo::PodRingbuf<i32> ring(2);
    EXPECT_DEATH(ring.popFront(), "Assertion failed: src/utils/pod_ringbuf.h");
    EXPECT_DEATH(ring.back(), "Assertion failed");
    ring.pushBack(1);
    EXPECT_DEATH(ring.at(1), "Assertion failed");
    EXPECT_DEATH(Kavo::PodRingbuf<i32>(-1), "Assertion failed: src/utils/pod_ringbuf.cpp");
}

} // namespace
