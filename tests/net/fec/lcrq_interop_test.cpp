// Interoperability with an independent RFC 6330 implementation: symbols must
// be identical bit for bit.
#include "net/fec/raptorq.h"

#include <gtest/gtest.h>

extern "C" {
#include <lcrq.h>
}

#include <algorithm>
#include <random>
#include <vector>

#include "fec_test_data.h"

namespace net::fec {
namespace {

using test::random_bytes;

// Starting from zero leaves the block number in the packet id at 0, which fits the single-block
// objects used here.
rq_pid_t pid_for(u32 esi) {
    rq_pid_t pid = 0;
    pid = rq_pidsetesi(pid, esi);
    return pid;
}

class LcrqInterop : public ::testing::TestWithParam<u32> {};

// Z, K and K' are compared before any symbol, because a different block layout would make each
// symbol comparison meaningless. Source symbols are compared as well as the first 20 repair
// symbols.
TEST_P(LcrqInterop, RepairSymbolsMatchTheReferenceEncoder) {
    const u32 k = GetParam();
    const u16 t = 64;
    std::vector<u8> data = random_bytes(static_cast<std::size_t>(k) * t, k);
    rq_t* rq = rq_init(data.size(), t);
    ASSERT_NE(rq, nullptr);
    ASSERT_EQ(rq_Z(rq), 1);
    ASSERT_EQ(rq_K(rq), k);
    ASSERT_EQ(rq_encode(rq, data.data(), data.size()), 0);
    SourceBlockEncoder ours(data.data(), data.size(), t, k);
    ASSERT_EQ(rq_KP(rq), ours.params().k_prime);
    std::vector<u8> theirs(t);
    std::vector<u8> mine(t);
    // The reference numbers repair symbols by ESI from K; their ISI is ESI + K' - K.
    for (u32 esi = 0; esi < k + 20; ++esi) {
        rq_pid_t pid = pid_for(esi);
        rq_symbol(rq, &pid, theirs.data(), RQ_SOURCE | RQ_REPAIR);
        // For K = 1000 and K' = 1002, ESI 1000 becomes ISI 1002, which skips the two padding
        // symbols.
        const u32 isi = esi < k ? esi : esi + ours.params().k_prime - k;
        ours.symbol(isi, mine.data());
        ASSERT_EQ(mine, theirs) << "ESI " << esi;
    }
    rq_free(rq);
}

// 1 and 2 are padded up to K' = 10, 10 needs no padding, and 11 is extended to 12.
INSTANTIATE_TEST_SUITE_P(BlockSizes, LcrqInterop, ::testing::Values(1u, 2u, 10u, 11u, 100u, 1000u));

TEST(LcrqInteropDecode, OurDecoderRestoresReferenceRepairSymbols) {
    const u32 k = 100;
    const u16 t = 64;
    std::vector<u8> data = random_bytes(static_cast<std::size_t>(k) * t, 77);
    rq_t* rq = rq_init(data.size(), t);
    ASSERT_EQ(rq_encode(rq, data.data(), data.size()), 0);
    // No encoder of ours exists in this test, so K' for the ESI to ISI conversion comes from
    // block_params.
    BlockParams bp;
    ASSERT_TRUE(block_params(k, &bp));
    SourceBlockDecoder dec(k, t);
    std::vector<u8> sym(t);
    // With 75 source symbols received, K = 100 is reached at the 25th repair symbol, ESI 124; the
    // remaining five are spares, used only while the block is not restored.
    for (u32 esi = 0; esi < k + 30 && !dec.restored(); ++esi) {
        if (esi < k && esi % 4 == 1) {
            continue; // 25 source symbols lost
        }
        rq_pid_t pid = pid_for(esi);
        rq_symbol(rq, &pid, sym.data(), RQ_SOURCE | RQ_REPAIR);
        const u32 isi = esi < k ? esi : esi + bp.k_prime - k;
        dec.add_symbol(isi, sym.data(), t);
    }
    ASSERT_TRUE(dec.restored());
    EXPECT_EQ(dec.block(), data);
    rq_free(rq);
}

TEST(LcrqInteropDecode, ReferenceDecoderRestoresOurRepairSymbols) {
    const u32 k = 100;
    const u16 t = 64;
    std::vector<u8> data = random_bytes(static_cast<std::size_t>(k) * t, 78);
    SourceBlockEncoder ours(data.data(), data.size(), t, k);
    std::vector<u32> esis;
    std::vector<u8> enc;
    std::vector<u8> sym(t);
    // Sends 90 source and 12 repair symbols, two more than K.
    for (u32 esi = 0; esi < k + 12; ++esi) {
        if (esi < k && esi % 10 == 4) {
            continue; // 10 source symbols lost
        }
        const u32 isi = esi < k ? esi : esi + ours.params().k_prime - k;
        ours.symbol(isi, sym.data());
        enc.insert(enc.end(), sym.begin(), sym.end());
        // The reference decoder expects ESIs, so the ISI serves only to ask our encoder for the
        // symbol. Entry i of esis must belong to symbol i in enc.
        esis.push_back(esi);
    }
    rq_t* rq = rq_init(data.size(), t);
    // The output buffer is larger than the block, so only its first data.size() bytes are compared
    // below.
    std::vector<u8> dec((static_cast<std::size_t>(rq_KP(rq)) + 2000) * t);
    ASSERT_EQ(rq_decode(rq, dec.data(), enc.data(), esis.data(), static_cast<u32>(esis.size())), 0);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), dec.begin()));
    rq_free(rq);
}

} // namespace
} // namespace net::fec
