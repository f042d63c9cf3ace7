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
        {0, 0, 1000, 1000}, {1000, 1000, 1000, 2000}, {6, 6, 2494, 2500},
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
