/*
 * Takes objects through the packet-level encoder and decoder: seeded random bytes go into encode,
 * some packets are dropped, reordered or damaged, and what Decoder::decode returns is compared
 * with the input. Packets lie back to back in EncodedPackets::data, each a 4-byte header followed
 * by one symbol, so packet i starts at i times the packet length. Further cases cover giving up on
 * an object, refusing parameters and deriving them.
 */
#include "net/fec/fec.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fec_test_data.h"

namespace net::fec {
namespace {

using test::random_bytes;

// source_blocks keeps its default, which the callers count on being a single block; 1000 bytes in
// symbols of 200 then make K = 5.
TransmissionParams one_block(u64 len, u16 t) {
    TransmissionParams p;
    p.transfer_length = len;
    p.symbol_size = t;
    return p;
}

// Byte 0 is the block number and the ESI is the 24-bit big-endian number after it: header bytes 0,
// 0, 0, 10 give 10.
u32 esi_of(const u8* packet) {
    return (u32{packet[1]} << 16) | (u32{packet[2]} << 8) | packet[3];
}

TEST(FecEncode, PacketsCarrySourceThenRepairNumberedFromExtendedBlockSize) {
    const std::vector<u8> data = random_bytes(1000, 1);
    const EncodedPackets out = encode(data.data(), data.size(), 2, one_block(1000, 200));
    ASSERT_EQ(out.packet_count, 7u);
    ASSERT_EQ(out.data.size(), 7u * 204u);
    // K = 5 is extended to K' = 10, so ESIs 5 to 9 stand for padding that is not sent, and the two
    // repair packets start at 10.
    const u32 want[] = {0, 1, 2, 3, 4, 10, 11};
    for (u32 i = 0; i < 7; ++i) {
        const u8* p = out.data.data() + i * 204;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(esi_of(p), want[i]);
    }
    // Systematic: source packets hold the data itself.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 200, out.data.begin() + 4));
}

TEST(FecDecoder, SourcePacketsAloneRestoreTheObject) {
    const std::vector<u8> data = random_bytes(1000, 2);
    const EncodedPackets out = encode(data.data(), data.size(), 2, one_block(1000, 200));
    auto dec = Decoder::create(one_block(1000, 200));
    ASSERT_TRUE(dec);
    std::optional<Bytes> got;
    for (u32 i = 0; i < 5; ++i) {
        got = dec->decode(out.data.data() + i * 204, 204);
        if (i < 4) {
            EXPECT_FALSE(got);
        }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data);
    // Later packets return nothing.
    EXPECT_FALSE(dec->decode(out.data.data() + 5 * 204, 204));
}

TEST(FecDecoder, RepairPacketsReplaceALostSourcePacket) {
    const std::vector<u8> data = random_bytes(1000, 3);
    const EncodedPackets out = encode(data.data(), data.size(), 2, one_block(1000, 200));
    auto dec = Decoder::create(one_block(1000, 200));
    std::optional<Bytes> got;
    // Packets 6, 0, 1, 3 and 5 already make K = 5 distinct symbols, which is usually enough;
    // packet 4 is the spare for a set that cannot be solved.
    for (u32 i : {6u, 0u, 1u, 3u, 5u, 4u}) { // source packet 2 lost, reordered
        got = dec->decode(out.data.data() + i * 204, 204);
        if (got) {
            break;
        }
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data);
}

TEST(FecDecoder, IgnoresForeignBlocksShortPacketsAndPaddingIds) {
    const std::vector<u8> data = random_bytes(1000, 4);
    const EncodedPackets out = encode(data.data(), data.size(), 2, one_block(1000, 200));
    auto dec = Decoder::create(one_block(1000, 200));
    std::vector<u8> pkt(out.data.begin(), out.data.begin() + 204);
    pkt[0] = 1; // SBN beyond the single block
    EXPECT_FALSE(dec->decode(pkt.data(), pkt.size()));
    EXPECT_FALSE(dec->decode(pkt.data(), 3));
    pkt[0] = 0;
    pkt[3] = 7; // ESI between K and K'
    EXPECT_FALSE(dec->decode(pkt.data(), pkt.size()));
    EXPECT_FALSE(dec->decode(out.data.data(), 100)); // wrong symbol length
    auto [obj, missing] = dec->finish_with_missing();
    EXPECT_EQ(missing, 1u);
    EXPECT_EQ(obj, std::vector<u8>(204, 0));
}

TEST(FecDecoder, GivenUpFrameIsCutToTheTransferLength) {
    // The 100 bytes fill half of the only symbol, so the object given up on must have 100 bytes
    // and not the 200 of a whole symbol.
    auto dec = Decoder::create(one_block(100, 200));
    ASSERT_TRUE(dec);
    auto [obj, missing] = dec->finish_with_missing();
    EXPECT_EQ(obj.size(), 100u);
    EXPECT_EQ(missing, 1u);
}

TEST(FecDecoder, RefusesParametersItCannotDecode) {
    EXPECT_FALSE(Decoder::create(one_block(100, 0)));
    TransmissionParams p = one_block(100, 8);
    p.source_blocks = 0;
    EXPECT_FALSE(Decoder::create(p));
    // One symbol more than the 56403 a block can hold is refused, while exactly 56403 is accepted.
    EXPECT_FALSE(Decoder::create(one_block(56404ull * 8, 8)));
    EXPECT_TRUE(Decoder::create(one_block(56403ull * 8, 8)));
}

TEST(FecMultiBlock, EveryBlockIsEncodedAndRestored) {
    TransmissionParams p = one_block(10000, 64);
    p.source_blocks = 3; // 157 symbols: blocks of 53, 52, 52
    const std::vector<u8> data = random_bytes(10000, 5);
    const EncodedPackets out = encode(data.data(), data.size(), 4, p);
    EXPECT_EQ(out.packet_count, 157u + 12u);
    auto dec = Decoder::create(p);
    std::optional<Bytes> got;
    for (u32 i = 0; i < out.packet_count && !got; ++i) {
        // Drops three source packets from each block (3, 23, 43, then 63, 83, 103, then 123, 143,
        // 163), which leaves one of its four repair packets to spare.
        if (i % 20 == 3) {
            continue; // lose some
        }
        got = dec->decode(out.data.data() + i * 68, 68);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, data);
}

TEST(FecParams, DerivationGivesOneBlockForFramesUpToTheWorkingMemory) {
    auto p = derive_transmission_params(100000, 1352, 8, 8, 10 * 1024 * 1024);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->symbol_size, 1352);
    EXPECT_EQ(p->source_blocks, 1);
    EXPECT_EQ(p->sub_blocks, 1);
    // 50 MiB make 38779 symbols, fewer than a block can hold, so it is the 10 MiB limit that
    // forces a split, either into source blocks or into sub-blocks.
    auto big = derive_transmission_params(50ull * 1024 * 1024, 1352, 8, 8, 10 * 1024 * 1024);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->source_blocks > 1 || big->sub_blocks > 1);
}

} // namespace
} // namespace net::fec
