#pragma once
// The plain records and callbacks that cross the network side's flat
// interface with a frame: the player's per-link feedback, one sent frame's
// statistics and the regulator's callbacks. Apart from frame_sender.h so the
// engine's handle names them without the sender's interface.

#include <cstdint>

namespace net::network_manager {

// 40-byte per-link feedback record of the player, as the regulator passes it.
struct ZirodavaLinkFeedback {
    float link_channel_usage;
    float link_bitrate;      // Mbit/s
    float link_latency_diff; // ms
    std::uint64_t age_ns;
    std::int32_t index; // link index
    // The link's packets the player counted, from the first it counted of
    // this link, through the frame numbered `counted_through - 1` (its
    // 16-bit LLTP number); 0: not counted (a player that does not count).
    std::uint32_t counted_through = 0;
    std::uint64_t received_packets = 0;
};
static_assert(sizeof(ZirodavaLinkFeedback) == 40);

// 24-byte record of one sent frame.
struct FrameSendRecord {
    std::uint64_t time_ns;
    std::int32_t bytes;
    std::int32_t frame_no;
    // The datagrams it went out in, the repair packets of FEC among them,
    // as `bytes` counts them (one group's share over several); 0: not
    // counted (a sender that does not count).
    std::uint32_t packets = 0;
    std::uint32_t reserved = 0;
};
static_assert(sizeof(FrameSendRecord) == 24);

// Called once per bonding group and frame while bandwidth control is on.
using GroupStatsCallback = void (*)(void* user, std::int32_t bonding_group, float group_capacity,
                                    bool all_links_bad);
// Called once per link and frame after its group's call. link_id: the uuid
// with its first three fields byte-reversed.
using LinkStatsCallback = void (*)(void* user, std::int32_t bonding_group, const std::uint8_t* link_id,
                                   const ZirodavaLinkFeedback* feedback, float range_start, float range_end,
                                   float capacity, bool feedback_valid, bool fallback);

} // namespace net::network_manager
