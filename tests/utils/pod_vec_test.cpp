#include <gtest/gtest.h>

#include "utils/pod_vec.h"

namespace {

TEST(PodVec, PushDoublesCapacityOnlyWhenDoublingSuffices) {
    PodVec<i32> v;
    i32 expected_capacity[] = {1, 2, 4};
    for (i32 i = 0; i < 3; ++i) {
        v.push(i + 1);
        EXPECT_EQ(v.capacity, expected_capacity[i]);
    }
    EXPECT_EQ(v.len, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[2], 3);

    PodVec<i32> copy(v);
    EXPECT_EQ(copy.len, 3);
    EXPECT_EQ(copy.capacity, 3);
    EXPECT_EQ(copy[1], 2);

    PodVec<i32> empty;
    PodVec<i32> empty_copy(empty);
    EXPECT_EQ(empty_copy.capacity, 0);
    EXPECT_EQ(empty_copy.data, nullptr);
}

struct GrowCase {
    i32 len;
    i32 capacity;
    i32 n;
    i32 expected;
};

TEST(PodVec, GrowFollowsTheCapacityRule) {
    const GrowCase cases[] = {
        {0, 0, 1000, 1000},  {1000, 1000, 1000, 2000},  {6, 6, 2494, 2500},
        {100, 100, 50, 200}, {3317, 4673, 8457, 11774},
    };
    for (const GrowCase& c : cases) {
        PodVec<u8> v;
        if (c.capacity > 0) {
            Kavo::pod_vec_grow(&v, c.capacity, 1);
        }
        v.len = c.len;
        Kavo::pod_vec_grow(&v, c.n, 1);
        EXPECT_EQ(v.capacity, c.expected) << "len " << c.len << " capacity " << c.capacity << " n " << c.n;
        EXPECT_EQ(v.len, c.len);
        for (i32 i = c.len; i < c.len + c.n; ++i) {
            ASSERT_EQ(v.data[i], 0);
        }
    }
}

TEST(PodVecDeathTest, IndexOutsideLengthAborts) {
    PodVec<i32> v;
    v.push(1);
    EXPECT_DEATH((void)v[1], "Assertion failed: src/utils/pod_vec.h");
}

} // namespace

namespace {

TEST(PodVec, ConditionalGrowsFollowTheCapacityRule) {
    PodVec<i32> v;
    Kavo::pod_vec_grow(&v, 1, sizeof(i32));
    EXPECT_EQ(v.capacity, 1);
    v.push(1);
    v.push(2);
    EXPECT_EQ(v.len, 2);
    EXPECT_EQ(v.capacity, 2);
    Kavo::pod_vec_grow(&v, 1, sizeof(i32));
    EXPECT_EQ(v.capacity, 4);
    for (int i = 0; i < 1024; ++i) {
        if (v.capacity < v.len + 1) {
            Kavo::pod_vec_grow(&v, 1, sizeof(i32));
        }
    }
    EXPECT_EQ(v.capacity, 4);
    Kavo::pod_vec_grow(&v, 30, sizeof(i32));
    EXPECT_EQ(v.capacity, 32);

    PodVec<u8> big;
    Kavo::pod_vec_grow(&big, 1000, 1);
    big.len = 1000;
    for (int i = 0; i < 3; ++i) {
        big.push(7);
    }
    EXPECT_EQ(big.len, 1003);
    EXPECT_EQ(big.capacity, 2000);
}

TEST(PodVec, PushAndAppendOfOwnElementsSurviveTheGrow) {
    PodVec<i32> v;
    v.push(41);
    for (int i = 0; i < 20; ++i) {
        v.push(v[0]); // the reference points into the buffer that grows
    }
    for (i32 x : v) {
        ASSERT_EQ(x, 41);
    }
    PodVec<i32> w;
    for (i32 i = 0; i < 4; ++i) {
        w.push(i);
    }
    w.append(w.data, w.len);
    ASSERT_EQ(w.len, 8);
    for (i32 i = 0; i < 8; ++i) {
        EXPECT_EQ(w[i], i % 4);
    }
}

TEST(PodVecDeathTest, BadGrowArgumentsAbort) {
    PodVec<u8> v;
    EXPECT_DEATH(Kavo::pod_vec_grow(&v, 0, 1), "Assertion failed: src/utils/pod_vec.cpp");
    EXPECT_DEATH(Kavo::pod_vec_grow(&v, 1, -1), "Assertion failed");
    EXPECT_DEATH(Kavo::pod_vec_grow(nullptr, 1, 1), "Assertion failed");
    v.len = 2147483647 - 1;
    v.capacity = 2147483647 - 1;
    EXPECT_DEATH(Kavo::pod_vec_realloc(&v, 2, 1), "Assertion failed");
    v.len = 0;
    v.capacity = 0;
}

} // namespace
