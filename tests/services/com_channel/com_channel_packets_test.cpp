// Wire records, sequence acceptance and reassembly of one link's receiver.
#include "services/com_channel/com_channel_packets.h"

#include <vector>

#include <gtest/gtest.h>

#include <random>

#include "services/com_channel/compression.h"
#include "utils/crc32.h"

namespace Kavo::com_channel {
namespace {

// Both callbacks fill the same record, and the large flag tells them apart. The payload is a copy,
// so expectations can still read it after the datagram that carried it is gone.
struct Delivered {
    u32 id;
    std::vector<u8> payload;
    bool large;
};

// Keeps messages of both kinds in one list, so a test can check the arrival order as well as the
// contents. The last callback argument is not recorded.
class RecordingSink final : public ComChannelSink {
public:
    void onMessage(u32 id, const u8* data, i32 size, u64) override {
        delivered.push_back({id, std::vector<u8>(data, data + size), false});
    }
    void onLargeMessage(u32 id, const u8* data, i32 size, u64) override {
        delivered.push_back({id, std::vector<u8>(data, data + size), true});
    }
    void onStatistics(const StatisticsSnapshot& remote) override { statistics.push_back(remote); }
    std::vector<Delivered> delivered;
    std::vector<StatisticsSnapshot> statistics;
};

// Builds a ten-byte header followed by the payload. The length field is 16 bits wide, so a payload
// above 65535 bytes would get a header that disagrees with the buffer.
std::vector<u8> message(u32 id, u16 sequence, const std::vector<u8>& payload) {
    std::vector<u8> out(message_header_size + payload.size());
    write_message_record(out.data(), id, sequence, payload.data(), static_cast<u16>(payload.size()));
    return out;
}

// Cuts the range from offset to offset + size out of content, which must contain it. The header
// carries the total and the offset but no fragment length, so the receiver has to work that out
// from the datagram size. The compressed argument just sets the flag; the caller passes content
// that is already packed.
std::vector<u8> fragment(u32 id, u16 sequence, const std::vector<u8>& content, u32 offset, u32 size,
                         bool compressed = false) {
    std::vector<u8> out(fragment_header_size + size);
    write_fragment_header(out.data(), compressed, id, sequence, static_cast<u32>(content.size()), offset);
    std::copy(content.begin() + offset, content.begin() + offset + size, out.begin() + fragment_header_size);
    return out;
}

void feed(ComChannelReceiver& r, RecordingSink& sink, const std::vector<u8>& datagram) {
    r.handleDatagram(datagram.data(), static_cast<i32>(datagram.size()), sink);
}

TEST(ComChannelPacketsTest, RecordLayoutsAreLittleEndian) {
    const u32 id = crc32_of("RAW_RECORDING_REQUEST_ID");
    EXPECT_EQ(message(0x11223344, 0xFFFF, {0xAB}),
              (std::vector<u8>{0x1A, 0xA8, 0x44, 0x33, 0x22, 0x11, 0xFF, 0xFF, 0x01, 0x00, 0xAB}));
    u8 stats[statistics_record_size];
    write_statistics_record(stats, 7, StatisticsSnapshot{1, 2, 1.0, 0.0});
    // Same ten-byte header as a message, with id 0, sequence 7 and payload size 36. Four zero
    // bytes follow, and the first snapshot field starts at offset 14. The two counters and two
    // doubles then fill offsets 14 to 45.
    EXPECT_EQ(std::vector<u8>(stats, stats + 16),
              (std::vector<u8>{0x1B, 0xA8, 0, 0, 0, 0, 7, 0, 36, 0, 0, 0, 0, 0, 1, 0}));
    EXPECT_EQ(stats[37], 0x3F); // high byte of the double 1.0 at offset 30
    u8 header[fragment_header_size];
    // The low bit of the second byte marks compression, turning 0xA8 into 0xA9. The total 0x010203
    // is written as 3, 2, 1, 0, and the offset 1384 is 0x0568, so it is written as 0x68, 0x05.
    write_fragment_header(header, true, id, 3, 0x010203, 1384);
    EXPECT_EQ(std::vector<u8>(header, header + 16),
              (std::vector<u8>{0x1F, 0xA9, static_cast<u8>(id), static_cast<u8>(id >> 8), static_cast<u8>(id >> 16),
                               static_cast<u8>(id >> 24), 3, 0, 3, 2, 1, 0, 0x68, 0x05, 0, 0}));
}

TEST(ComChannelPacketsTest, FirstRecordAfterStartIsAccepted) {
    // The sender's first record carries 0xFFFF; it must not be taken as stale.
    ComChannelReceiver r(25);
    RecordingSink sink;
    feed(r, sink, message(5, 0xFFFF, {1, 2}));
    // In 16 bits, 0 is one step after 0xFFFF, so the receiver has to compare sequences with
    // wraparound. A plain less-than would drop this record.
    feed(r, sink, message(5, 0, {3}));
    ASSERT_EQ(sink.delivered.size(), 2u);
    EXPECT_EQ(sink.delivered[1].payload, (std::vector<u8>{3}));
}

TEST(ComChannelPacketsTest, StaleAndDuplicateRecordsAreDroppedUntilResynchronised) {
    // The argument is the number of rejections tolerated before resynchronising. With 3, the
    // sequences 100, 99 and 50 are refused after the first 100, and the fourth old record, 10, is
    // let through.
    ComChannelReceiver r(3);
    RecordingSink sink;
    feed(r, sink, message(5, 100, {1}));
    feed(r, sink, message(5, 100, {2})); // duplicate
    feed(r, sink, message(5, 99, {3}));  // older
    feed(r, sink, message(5, 50, {4}));
    EXPECT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(r.counters().staleRecords, 3u);
    feed(r, sink, message(5, 10, {5})); // after M rejections: accepted, resynchronised
    feed(r, sink, message(6, 11, {6})); // new id compared with the resync number
    ASSERT_EQ(sink.delivered.size(), 3u);
    EXPECT_EQ(sink.delivered[2].payload, (std::vector<u8>{6}));
}

// A peer choosing 400,000 message ids: the receiver keeps the newest 1,024
// and its work per record stays constant (seconds, not minutes, for all);
// known ids still refuse their old records.
TEST(ComChannelPacketsTest, PeerChosenIdsAreBoundedAndCheap) {
    ComChannelReceiver r(25);
    RecordingSink sink;
    // Starts at the sender's first number and wraps several times during the loop, since 400,000
    // records exceed six full rounds of 65,536.
    u16 sequence = 0xFFFF;
    feed(r, sink, message(5, sequence++, {1}));
    std::mt19937 random(3);
    std::vector<u8> packet(message_header_size + 1);
    for (int i = 0; i < 400000; ++i) {
        // A payload size of 0 makes this a bare ten-byte record, so the payload pointer has
        // nothing to supply. Reusing one buffer keeps allocation out of the loop.
        write_message_record(packet.data(), random(), sequence++, packet.data(), 0);
        r.handleDatagram(packet.data(), message_header_size, sink);
    }
    // A random id that comes up twice is still accepted, because its second record carries a newer
    // sequence.
    EXPECT_EQ(r.counters().staleRecords, 0u);
    EXPECT_LE(r.trackedIds(), 1024u);
    // Skips one number on purpose: the next record uses the skipped one and is therefore exactly
    // one behind the newest for id 5.
    feed(r, sink, message(5, static_cast<u16>(sequence + 1), {4}));
    EXPECT_EQ(sink.delivered.back().payload, (std::vector<u8>{4}));
    feed(r, sink, message(5, sequence, {2}));                          // older than the id's newest
    // The floor rejects old records even for ids the receiver does not track. Without it,
    // forgetting an id would let its old records in again. 9000 steps back is far behind the 1,024
    // newest ids.
    feed(r, sink, message(7, static_cast<u16>(sequence - 9000), {3})); // below the floor, id never seen
    EXPECT_EQ(r.counters().staleRecords, 2u);
}

TEST(ComChannelPacketsTest, CorruptRecordsStopTheirPacketOnly) {
    ComChannelReceiver r(25);
    RecordingSink sink;
    std::vector<u8> packet = message(1, 0xFFFF, {1, 2, 3});
    std::vector<u8> bad = message(2, 0, {4, 5, 6, 7});
    // Byte 8 is the low byte of the payload size. It now claims 200 bytes while 15 remain: 4 of
    // this record and 11 of the one after it. With the size wrong, the start of the next record is
    // unknown, so record 3 is lost while record 1 stays delivered.
    bad[8] = 200; // payload size beyond the packet
    packet.insert(packet.end(), bad.begin(), bad.end());
    const std::vector<u8> after = message(3, 1, {8});
    packet.insert(packet.end(), after.begin(), after.end());
    feed(r, sink, packet);
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(r.counters().corruptRecords, 1u);

    // Covers an empty datagram, a lone type byte, a header one byte short of ten, and two
    // full-length inputs with unknown leading bytes. These count as ignored datagrams, separately
    // from corrupt records.
    const std::vector<std::vector<u8>> garbage = {
        {}, {0x1A}, {0x1A, 0xA8, 0, 0, 0, 0, 0, 0, 0}, {0x1E, 0xA8, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    for (const auto& g : garbage) {
        feed(r, sink, g);
    }
    EXPECT_EQ(r.counters().ignoredDatagrams, garbage.size());
    // A compressed packet that does not decode is dropped and counted.
    feed(r, sink, {0x1A, 0xA9, 0xFF, 0xFF, 0xFF, 0x7F, 0x10, 'a', 0, 0});
    // The four bytes after the plain prefix declare 0x7FFFFFFF output bytes, far over the limit.
    EXPECT_EQ(r.counters().decompressFailures, 1u);
    // The link keeps working.
    feed(r, sink, message(1, 2, {9}));
    EXPECT_EQ(sink.delivered.size(), 2u);
}

TEST(ComChannelPacketsTest, CompressedRecordPacketsAreParsed) {
    ComChannelReceiver r(25);
    RecordingSink sink;
    std::vector<u8> packet;
    for (u16 s = 0; s < 5; ++s) {
        // The sequences run 0xFFFF, 0, 1, 2, 3, so the wrap happens inside a single packet.
        const auto m = message(9, static_cast<u16>(0xFFFF + s), std::vector<u8>(100, static_cast<u8>(s)));
        packet.insert(packet.end(), m.begin(), m.end());
    }
    PodVec<u8> packed;
    // The first two bytes stay uncompressed because the receiver must read the type and flag
    // before it knows whether to decompress.
    compression::compress(packet.data(), static_cast<i32>(packet.size()), 2, &packed);
    // The flag is set after packing, which works because this byte lies in the plain prefix.
    packed.data[1] |= 0x01;
    feed(r, sink, std::vector<u8>(packed.begin(), packed.end()));
    ASSERT_EQ(sink.delivered.size(), 5u);
    EXPECT_EQ(sink.delivered[4].payload, std::vector<u8>(100, 4));
}

TEST(ComChannelPacketsTest, LargeMessagesReassembleOnceInAnyOrder) {
    ComChannelReceiver r(25);
    RecordingSink sink;
    std::vector<u8> content(3000);
    for (std::size_t k = 0; k < content.size(); ++k) {
        // The pattern repeats every 256 bytes, and 1384 is not a multiple of 256, so a fragment
        // copied to the wrong offset would change the result.
        content[k] = static_cast<u8>(k * 7);
    }
    // Sequence 0 for the first large message: it is assembled like any other.
    feed(r, sink, fragment(4, 0, content, 2768, 232));
    feed(r, sink, fragment(4, 0, content, 0, 1384));
    feed(r, sink, fragment(4, 0, content, 0, 1384)); // duplicate
    feed(r, sink, fragment(4, 0, content, 1384, 1384));
    feed(r, sink, fragment(4, 0, content, 1384, 1384)); // late duplicate of a finished message
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_TRUE(sink.delivered[0].large);
    EXPECT_EQ(sink.delivered[0].payload, content);
}

TEST(ComChannelPacketsTest, OverlappingOrOutOfRangeFragmentsNeverDeliverHoles) {
    ComChannelReceiver r(25);
    RecordingSink sink;
    const std::vector<u8> content(2000, 0x5A);
    feed(r, sink, fragment(4, 1, content, 0, 1000));
    // The whole fragment is refused, including bytes 1000 to 1499, which had not arrived yet. That
    // leaves 1500 of 2000 bytes.
    feed(r, sink, fragment(4, 1, content, 500, 1000)); // overlaps: refused
    feed(r, sink, fragment(4, 1, content, 1500, 500));
    EXPECT_TRUE(sink.delivered.empty()); // bytes 1000..1499 are still missing
    std::vector<u8> past = fragment(4, 1, content, 1500, 500);
    past[12] = 0xD0; // offset 2000: past the end
    past[13] = 0x07;
    feed(r, sink, past);
    std::vector<u8> otherTotal = fragment(4, 1, content, 1000, 500);
    otherTotal[8] = 0x00; // total 1792, not the message's
    feed(r, sink, otherTotal);
    EXPECT_TRUE(sink.delivered.empty());
    // One each for the overlap, the offset past the end and the differing total.
    EXPECT_EQ(r.counters().droppedFragments, 3u);
    // Filling the gap completes the message, which shows that the refused fragments left the
    // assembly intact.
    feed(r, sink, fragment(4, 1, content, 1000, 500));
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(sink.delivered[0].payload, content);

    // Over the largest message size: ignored before anything is allocated.
    std::vector<u8> huge = fragment(4, 2, content, 0, 100);
    huge[8] = 0x00;
    huge[9] = 0x00;
    huge[10] = 0x01; // 65536
    feed(r, sink, huge);
    EXPECT_EQ(r.counters().droppedFragments, 4u);
}

TEST(ComChannelPacketsTest, CompressedLargeMessagesAreDecoded) {
    ComChannelReceiver r(25);
    RecordingSink sink;
    const std::vector<u8> payload(60000, 'x');
    PodVec<u8> packed;
    compression::compress(payload.data(), 60000, 0, &packed);
    const std::vector<u8> content(packed.begin(), packed.end());
    // The total in the header is the packed size. The 60000 bytes of output are announced by the
    // length at the start of the content.
    feed(r, sink, fragment(8, 0xFFFF, content, 0, static_cast<u32>(content.size()), true));
    ASSERT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(sink.delivered[0].payload, payload);

    std::vector<u8> broken = content;
    broken[0] = 0xFF; // declares far more than the limit
    broken[1] = 0xFF;
    broken[2] = 0xFF;
    // The fragment itself is valid and completes its message, so the failure shows up in
    // decompression and not among the dropped fragments. The declared length is now 0x00FFFFFF, or
    // 16777215.
    feed(r, sink, fragment(8, 1, broken, 0, static_cast<u32>(broken.size()), true));
    EXPECT_EQ(sink.delivered.size(), 1u);
    EXPECT_EQ(r.counters().decompressFailures, 1u);
}

} // namespace
} // namespace Kavo::com_channel
