/*
 * Checks that a named guard admits one holder at a time and that a lock which cannot be made reads
 * as not single. Guards are raw pointers, and destroying the holder is what frees the name for the
 * next create.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/single_instance.h"

namespace Kavo {
namespace {

// The random suffix keeps the name apart from that of another test run on the same machine, whose
// lock would make the first guard fail.
std::string unique_name() {
    std::random_device rd;
    return "kavo_test_guard_" + std::to_string(rd());
}

TEST(SingleInstance, FirstHoldsSecondIsRefusedUntilTheFirstEnds) {
    const std::string name = unique_name();
    SingleInstanceGuard* first = single_instance_guard_create(name.c_str());
    ASSERT_TRUE(single_instance_guard_is_single(first));
    SingleInstanceGuard* second = single_instance_guard_create(name.c_str());
    EXPECT_FALSE(single_instance_guard_is_single(second));
    EXPECT_EQ(second->state, 0);
    single_instance_guard_destroy(second);
    // The refused guard held nothing: the first still holds the lock.
    SingleInstanceGuard* third = single_instance_guard_create(name.c_str());
    EXPECT_FALSE(single_instance_guard_is_single(third));
    single_instance_guard_destroy(third);

    single_instance_guard_destroy(first);
    SingleInstanceGuard* after = single_instance_guard_create(name.c_str());
    EXPECT_TRUE(single_instance_guard_is_single(after));
    single_instance_guard_destroy(after);
}

TEST(SingleInstance, ALockThatCannotBeMadeCountsAsAnotherInstance) {
    SingleInstanceGuard* guard = single_instance_guard_create("bad/name with spaces");
    EXPECT_FALSE(single_instance_guard_is_single(guard));
    // State 2 tells a lock that could not be made from one already held, which gives 0 above.
    EXPECT_EQ(guard->state, 2);
    single_instance_guard_destroy(guard);
    EXPECT_FALSE(single_instance_guard_is_single(nullptr));
}

} // namespace
} // namespace Kavo
