#pragma once
// The extended link statistics chunk: the payload of one raw-recording data
// block that holds received-datagram records of a network manager's links.
//
// Layout (little-endian, no padding):
//   0  u32 version (kExtendedStatsRawRecVersion = 0)
//   4  u32 count
//   8  count records of 20 bytes:
//        0 u8 link index, 1 u8 packet type, 2 u16 frame_no,
//        4 u16 buffer_count, 6 u16 buffer_index, 8 u32 size, 12 f64 time
//
// Chunks come from recording files: the parser takes any bytes and returns
// the records or an error, never reading past the chunk.

#include <vector>

#include "network/network_manager_threaded_api.h"
#include "utils/types.h"

namespace Kavo {

inline constexpr u32 kExtendedStatsRawRecVersion = 0;
inline constexpr i64 kExtendedStatsChunkHeader = 8;
inline constexpr i64 kExtendedStatsRecordSize = 20;

struct ExtendedStatRecord {
    u8 link = 0;
    ExtendedLinkStat stat;
};

enum class ExtendedStatsChunkError : i32 {
    none = 0,
    too_short = 1, // fewer than 9 bytes
    version = 2,   // not kExtendedStatsRawRecVersion
    size = 3,      // size differs from 8 + 20 x count (computed in 64 bits)
};

std::vector<u8> encode_extended_stats_chunk(const std::vector<ExtendedStatRecord>& records);
// 8 + 20 x the chunk's count, in 64 bits (the chunk holds at least 8 bytes).
i64 extended_stats_chunk_expected_size(const u8* chunk);
// Fills `records` only when the chunk is well formed.
ExtendedStatsChunkError parse_extended_stats_chunk(const u8* data, i64 size,
                                                   std::vector<ExtendedStatRecord>* records);

} // namespace Kavo
