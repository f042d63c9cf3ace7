/*
 * Finds a sender's statistics by linear search over the keys and appends an entry on first sight.
 */
#include "network/receive_stats_utils.h"

#include "utils/checked_cast.h"

namespace Kavo {

SenderReceiveStats& find_or_add_sender_stats(const SenderKey& key, ReceiveStatistics& stats) {
    const i32 count = KAVO_CAST(i32, stats.senders.size());
    for (i32 i = 0; i < count; ++i) {
        if (stats.senders[static_cast<std::size_t>(i)].key == key) {
            return stats.senders[static_cast<std::size_t>(i)];
        }
    }
    SenderReceiveStats& added = stats.senders.emplace_back();
    added.key = key;
    // Only a new entry starts its timer; a found one keeps last_seen as it was.
    added.last_seen.start();
    return added;
}

} // namespace Kavo
