/*
 * Checks that looking up a sender's statistics adds an entry only for a key not seen before, and
 * that a copied statistics object shares no nested vectors with its source.
 */
#include "network/receive_stats_utils.h"

#include <gtest/gtest.h>

namespace Kavo {
namespace {

TEST(ReceiveStatsUtils, OneEntryPerSenderInOrderOfAppearance) {
    ReceiveStatistics stats;
    const SenderKey a{0x0A000001, 5000, 1, 0};
    const SenderKey b{0x0A000001, 5001, 1, 0}; // same address, other port
    SenderReceiveStats& first = find_or_add_sender_stats(a, stats);
    EXPECT_EQ(first.link_index, 0);
    first.link_index = 3;
    find_or_add_sender_stats(b, stats);
    ASSERT_EQ(stats.senders.size(), 2u);
    // Looked up afresh instead of reusing first, since adding b may have moved the entries.
    SenderReceiveStats& again = find_or_add_sender_stats(a, stats);
    EXPECT_EQ(&again, &stats.senders[0]);
    EXPECT_EQ(again.link_index, 3);
    EXPECT_EQ(stats.senders.size(), 2u);
    EXPECT_EQ(stats.senders[1].frames[63].emit_time, 0);
    EXPECT_TRUE(stats.senders[1].frames[0].packet_senders.empty());
}

TEST(ReceiveStatsUtils, CopiesAreDeep) {
    ReceiveStatistics stats;
    stats.frames[63].packet_senders = {0, 1, -1};
    find_or_add_sender_stats(SenderKey{1, 2, 1, 0}, stats);
    ReceiveStatistics copy = stats;
    // Changing the source after the copy exposes shared storage: the copy must keep its 3 packet
    // senders and its one sender.
    stats.frames[63].packet_senders.push_back(2);
    stats.senders.clear();
    EXPECT_EQ(copy.frames[63].packet_senders.size(), 3u);
    EXPECT_EQ(copy.senders.size(), 1u);
}

} // namespace
} // namespace Kavo
