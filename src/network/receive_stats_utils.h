#pragma once
// What the receiving side measured of the last 64 frames of one LLTP stream,
// in total and per remote sender (one of the streamer's link sockets). Owned
// by the LLTP capture under its own lock; copies are deep.

#include <array>
#include <vector>

#include "utils/timer.h"
#include "utils/types.h"

namespace Kavo {

// 8 bytes compared as one value: IPv4 (u32), port (u16), valid (u8), 0.
struct SenderKey {
    u32 address = 0;
    u16 port = 0;
    u8 valid = 0;
    u8 zero = 0;

    friend bool operator==(const SenderKey&, const SenderKey&) = default;
};
static_assert(sizeof(SenderKey) == 8);

struct FrameReceiveStats {
    i64 emit_time = 0; // streamer's emit time; greater is newer; 0 never held a frame
    i32 lost_packets = 0;
    i32 frame_number = 0;
    r32 channel_usage = 0.0f;
    i64 arrival_time = 0;        // ns
    i64 packet_receive_time = 0; // ns
    i32 counter = 0;
    i32 received_bytes = 0;
    u64 packets_arrived = 0; // the stream's packets arrived until this record (LltpFrameStats)
    std::vector<i32> packet_senders; // per packet: index into senders, -1 unknown
    std::vector<bool> packet_flags;
};

constexpr int kReceiveStatsFrames = 64;

struct SenderReceiveStats {
    SenderKey key;
    i32 link_index = 0;
    Timer last_seen;
    std::array<FrameReceiveStats, kReceiveStatsFrames> frames{}; // oldest first
};

struct ReceiveStatistics {
    std::array<FrameReceiveStats, kReceiveStatsFrames> frames{}; // slot 63 newest
    bool reset = false;
    // The player shows no picture since a frame went missing or could not
    // be decoded and waits for a start point: 1 + that frame's 16-bit LLTP
    // number (the newest such frame); 0 while the picture is whole.
    u32 startPointWanted = 0;
    std::vector<SenderReceiveStats> senders; // order of first appearance
};

// The entry of key in stats.senders, appended (link index 0, timer started,
// empty frames) when missing. Valid until senders changes.
SenderReceiveStats& find_or_add_sender_stats(const SenderKey& key, ReceiveStatistics& stats);

} // namespace Kavo
