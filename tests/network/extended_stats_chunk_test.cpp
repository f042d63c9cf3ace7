// Extended link statistics chunks as a recording stores them: a round trip,
// and malformed chunks (short, other version, size that disagrees with the
// count, counts whose 32-bit size would wrap) refused without reading past them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "network/extended_stats_chunk.h"

namespace Kavo {
namespace {

// Checks the chunk encoder and parser against each other and against fixed byte offsets, then
// feeds the parser hand-built bad chunks. The layout is an 8-byte header, version then count,
// followed by 20 bytes per record. record() gives every record buffer count 7 and buffer index 3,
// which the round trip expects back, and header() builds chunks whose count need not match their
// size.
ExtendedStatRecord record(u8 link, u32 type, u16 frame, u32 size, r64 time) {
    ExtendedStatRecord r;
    r.link = link;
    r.stat.packet_type = type;
    r.stat.frame_no = frame;
    r.stat.buffer_count = 7;
    r.stat.buffer_index = 3;
    r.stat.size = size;
    r.stat.time = time;
    return r;
}

// Bytes after the header are 0xcd filler, so a parser that wrongly accepted a chunk would yield
// junk records rather than plausible zeros. Below 8 bytes no header is written, which keeps the
// copies inside the buffer.
std::vector<u8> header(u32 version, u32 count, size_t total) {
    std::vector<u8> chunk(total, 0xcd);
    if (total >= 8) {
        std::memcpy(chunk.data(), &version, 4);
        std::memcpy(chunk.data() + 4, &count, 4);
    }
    return chunk;
}

TEST(ExtendedStatsChunkTest, RecordsSurviveTheRoundTripInTheirByteLayout) {
    // Frame 65535 is the largest a u16 holds, and the two records differ in each field that
    // record() takes, so swapped records would show.
    const std::vector<ExtendedStatRecord> records = {record(0, 0, 65535, 1400, 12.5),
                                                     record(2, 6, 0, 9, 1e9)};
    const std::vector<u8> chunk = encode_extended_stats_chunk(records);
    // 8 + 2 x 20 = 48. Asserted, because the fixed offsets below are read from this buffer.
    ASSERT_EQ(chunk.size(), 48u);
    // The second record's fields at their offsets.
    EXPECT_EQ(chunk[28], 2);
    EXPECT_EQ(chunk[29], 6);
    r64 time = 0.0;
    std::memcpy(&time, &chunk[40], 8);
    EXPECT_EQ(time, 1e9);
    std::vector<ExtendedStatRecord> parsed;
    ASSERT_EQ(parse_extended_stats_chunk(chunk.data(), static_cast<i64>(chunk.size()), &parsed),
              ExtendedStatsChunkError::none);
    ASSERT_EQ(parsed.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(parsed[i].link, records[i].link);
        EXPECT_EQ(parsed[i].stat.packet_type, records[i].stat.packet_type);
        EXPECT_EQ(parsed[i].stat.frame_no, records[i].stat.frame_no);
        EXPECT_EQ(parsed[i].stat.buffer_count, 7);
        EXPECT_EQ(parsed[i].stat.buffer_index, 3);
        EXPECT_EQ(parsed[i].stat.size, records[i].stat.size);
        EXPECT_EQ(parsed[i].stat.time, records[i].stat.time);
    }
    // An empty chunk is 8 bytes: too short to be played.
    const std::vector<u8> empty = encode_extended_stats_chunk({});
    EXPECT_EQ(empty.size(), 8u);
    EXPECT_EQ(parse_extended_stats_chunk(empty.data(), 8, &parsed), ExtendedStatsChunkError::too_short);
}

TEST(ExtendedStatsChunkTest, MalformedChunksAreRefused) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        ExtendedStatsChunkError expected;
    };
    // One record needs exactly 28 bytes, so the version case has a correct size and fails on its
    // version alone, while 27 and 29 miss by one on either side.
    const Case cases[] = {
        {"no bytes", {}, ExtendedStatsChunkError::too_short},
        {"header only", header(0, 0, 8), ExtendedStatsChunkError::too_short},
        {"other version", header(1, 1, 28), ExtendedStatsChunkError::version},
        {"one byte short", header(0, 1, 27), ExtendedStatsChunkError::size},
        {"one byte long", header(0, 1, 29), ExtendedStatsChunkError::size},
        // 8 + 20 x (2^30 + 1) is 28 modulo 2^32.
        {"count whose size wraps in 32 bits", header(0, (1u << 30) + 1, 28), ExtendedStatsChunkError::size},
        {"largest count", header(0, 0xffffffffu, 28), ExtendedStatsChunkError::size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with one record so that both appending to the output and clearing it on an error
        // would change the size.
        std::vector<ExtendedStatRecord> parsed = {record(9, 9, 9, 9, 9.0)};
        EXPECT_EQ(parse_extended_stats_chunk(c.bytes.data(), static_cast<i64>(c.bytes.size()), &parsed),
                  c.expected);
        EXPECT_EQ(parsed.size(), 1u) << "records written for a refused chunk";
    }
    std::vector<ExtendedStatRecord> parsed;
    // The claimed 28 bytes would fit one record, so the null pointer itself has to be refused
    // before the header is read.
    EXPECT_EQ(parse_extended_stats_chunk(nullptr, 28, &parsed), ExtendedStatsChunkError::too_short);
}

} // namespace
} // namespace Kavo
