/*
 * Turns received-datagram records into one flat byte chunk and back. Both directions use the same
 * fixed offsets, so a change to one must be mirrored in the other. Fields move through memcpy
 * because some, such as the time at offset 12, may be unaligned; the bytes keep the host's order.
 */
#include "network/extended_stats_chunk.h"

#include <cstring>

#include "utils/checked_cast.h"

namespace Kavo {
namespace {

void put_u16(u8* p, u16 v) {
    std::memcpy(p, &v, 2);
}
void put_u32(u8* p, u32 v) {
    std::memcpy(p, &v, 4);
}
u16 get_u16(const u8* p) {
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
}
u32 get_u32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// Reads the count without a length check of its own. A count of 3 gives 8 + 20 x 3 = 68.
i64 extended_stats_chunk_expected_size(const u8* chunk) {
    return kExtendedStatsChunkHeader + kExtendedStatsRecordSize * static_cast<i64>(get_u32(chunk + 4));
}

std::vector<u8> encode_extended_stats_chunk(const std::vector<ExtendedStatRecord>& records) {
    std::vector<u8> chunk(static_cast<size_t>(kExtendedStatsChunkHeader +
                                              kExtendedStatsRecordSize * static_cast<i64>(records.size())));
    put_u32(&chunk[0], kExtendedStatsRawRecVersion);
    put_u32(&chunk[4], KAVO_CAST(u32, records.size()));
    u8* p = chunk.data() + kExtendedStatsChunkHeader;
    for (const ExtendedStatRecord& r : records) {
        p[0] = r.link;
        p[1] = KAVO_CAST(u8, r.stat.packet_type);
        put_u16(p + 2, r.stat.frame_no);
        put_u16(p + 4, r.stat.buffer_count);
        put_u16(p + 6, r.stat.buffer_index);
        put_u32(p + 8, r.stat.size);
        std::memcpy(p + 12, &r.stat.time, 8);
        p += kExtendedStatsRecordSize;
    }
    return chunk;
}

ExtendedStatsChunkError parse_extended_stats_chunk(const u8* data, i64 size,
                                                   std::vector<ExtendedStatRecord>* records) {
    // A chunk encoded from no records is 8 bytes long, so it comes back as too_short and not as an
    // empty list.
    if (data == nullptr || size < 9) {
        return ExtendedStatsChunkError::too_short;
    }
    if (get_u32(data) != kExtendedStatsRawRecVersion) {
        return ExtendedStatsChunkError::version;
    }
    const u32 count = get_u32(data + 4);
    // In 64 bits: in 32 a count near 2^32 / 20 wraps to a small size and the
    // records would be read far past the chunk.
    if (size != extended_stats_chunk_expected_size(data)) {
        return ExtendedStatsChunkError::size;
    }
    // The size check has tied count to the bytes really present, so a damaged count cannot cause a
    // huge reservation here.
    records->clear();
    records->reserve(count);
    const u8* p = data + kExtendedStatsChunkHeader;
    for (u32 i = 0; i < count; ++i, p += kExtendedStatsRecordSize) {
        ExtendedStatRecord r;
        r.link = p[0];
        r.stat.packet_type = p[1];
        r.stat.frame_no = get_u16(p + 2);
        r.stat.buffer_count = get_u16(p + 4);
        r.stat.buffer_index = get_u16(p + 6);
        r.stat.size = get_u32(p + 8);
        std::memcpy(&r.stat.time, p + 12, 8);
        records->push_back(r);
    }
    return ExtendedStatsChunkError::none;
}

} // namespace Kavo
