// The owning handle on the LLTP depayloader: empty states, moves, and the
// abort of a query on an empty handle.
#include "network/lltp_depay_wrapper.h"

#include <gtest/gtest.h>

#include "network/network_manager_threaded_api.h"

namespace Kavo {
namespace {

void no_frame(void*, const u8*, u64, u16) {}
void no_stats(void*, const net::lltp::LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16, i32) {}
void no_reset(void*) {}

TEST(LltpDepayWrapperHandleTest, MovesLeaveTheSourceEmptyAndReplaceTheTarget) {
    LltpDepayWrapper empty;
    EXPECT_FALSE(empty.isValid());

    auto network = NetworkManagerThreadedApi::create(true);
    const LltpDepaySettings settings{true, 1, 1.0f, 500};
    LltpDepayWrapper first = LltpDepayWrapper::create(network.getHandle(), no_frame, nullptr, no_stats, no_reset,
                                                      nullptr, &settings);
    ASSERT_TRUE(first.isValid());
    u32 addresses[16] = {};
    EXPECT_EQ(first.getSourceAddresses(addresses), 0u) << "no sender yet";

    LltpDepayWrapper moved(std::move(first));
    EXPECT_FALSE(first.isValid());
    EXPECT_TRUE(moved.isValid());

    // Move-assigning a new handle stops the old depayloader; the target holds the new one.
    moved = LltpDepayWrapper::create(network.getHandle(), no_frame, nullptr, no_stats, no_reset, nullptr, &settings);
    EXPECT_TRUE(moved.isValid());
    EXPECT_EQ(moved.counters().frames_delivered.load(), 0u);
    moved = LltpDepayWrapper();
    EXPECT_FALSE(moved.isValid());
}

TEST(LltpDepayWrapperHandleDeathTest, QueriesOnAnEmptyHandleAbortWithTheirLine) {
    LltpDepayWrapper empty;
    u32 addresses[16] = {};
    EXPECT_DEATH(empty.getSourceAddresses(addresses), "Assertion failed: src/network/lltp_depay_wrapper, 77");
    EXPECT_DEATH(empty.counters(), "Assertion failed: src/network/lltp_depay_wrapper, 82");
}

} // namespace
} // namespace Kavo
