#include "net/fec/raptorq.h"
#include "net/fec/raptorq_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <numeric>
#include <random>
#include <vector>

#include "fec_test_data.h"

namespace net::fec {
namespace {

using test::random_bytes;

TEST(RaptorqParams, ExtendedBlockSizeIsSmallestTableEntryNotBelowK) {
    EXPECT_EQ(extended_block_size(1), 10u);
    EXPECT_EQ(extended_block_size(10), 10u);
    EXPECT_EQ(extended_block_size(11), 12u);
    EXPECT_EQ(extended_block_size(5), 10u);
    EXPECT_EQ(extended_block_size(56403), 56403u);
    EXPECT_EQ(extended_block_size(56404), 0u);
    EXPECT_EQ(extended_block_size(0), 0u);
    BlockParams p;
    ASSERT_TRUE(block_params(1000, &p));
    EXPECT_EQ(p.k_prime, 1002u);
    EXPECT_EQ(p.l, p.k_prime + p.s + p.h);
    EXPECT_EQ(p.p, p.l - p.w);
    EXPECT_GE(p.p1, p.p);
}

TEST(RaptorqParams, SystematicIndexTableIsStrictlyIncreasing) {
    for (int i = 1; i < kSystematicIndexCount; ++i) {
        ASSERT_LT(kSystematicIndices[i - 1].k_prime, kSystematicIndices[i].k_prime);
    }
    EXPECT_EQ(kSystematicIndices[kSystematicIndexCount - 1].k_prime, 56403);
}

enum class Loss { None, SourceLost, OnlyRepair, DuplicatesReordered };

struct Case {
    u32 k;
    std::size_t symbol_size;
    Loss loss;
};

std::string loss_name(Loss l) {
    switch (l) {
    case Loss::None:
        return "none";
    case Loss::SourceLost:
        return "source_lost";
    case Loss::OnlyRepair:
        return "only_repair";
    case Loss::DuplicatesReordered:
        return "duplicates_reordered";
    }
    return "?";
}

class RaptorqRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RaptorqRoundTrip, DecoderRestoresTheSourceBlock) {
    const Case c = GetParam();
    const std::size_t t = c.symbol_size;
    // A partial last symbol exercises the zero fill.
    const std::size_t len = c.k * t - (c.k > 1 ? t / 2 : 0);
    const std::vector<u8> data = random_bytes(len, c.k * 31 + static_cast<u32>(c.loss));
    SourceBlockEncoder enc(data.data(), len, t, c.k);
    const u32 k = c.k;
    const u32 kp = enc.params().k_prime;

    std::vector<u32> isis;
    std::mt19937 rng(c.k + 99);
    switch (c.loss) {
    case Loss::None:
        for (u32 i = 0; i < k; ++i) {
            isis.push_back(i);
        }
        break;
    case Loss::SourceLost: {
        // Drop about 10 % of the source symbols (at least one) and send repair instead.
        u32 lost = 0;
        for (u32 i = 0; i < k; ++i) {
            if (rng() % 10 == 0 || i == k / 2) {
                ++lost;
                continue;
            }
            isis.push_back(i);
        }
        for (u32 r = 0; r < lost + 2; ++r) {
            isis.push_back(kp + r * 3);
        }
        break;
    }
    case Loss::OnlyRepair:
        for (u32 r = 0; r < k + 2; ++r) {
            isis.push_back(kp + r);
        }
        break;
    case Loss::DuplicatesReordered:
        for (u32 i = 0; i < k; i += 2) {
            isis.push_back(i);
            isis.push_back(i); // repeated
        }
        for (u32 r = 0; r < k / 2 + 3; ++r) {
            isis.push_back(kp + 1000 + r);
        }
        std::shuffle(isis.begin(), isis.end(), rng);
        break;
    }

    SourceBlockDecoder dec(k, t);
    std::vector<u8> sym(t);
    bool done = false;
    for (u32 isi : isis) {
        enc.symbol(isi, sym.data());
        done = dec.add_symbol(isi, sym.data(), t);
        if (done) {
            break;
        }
    }
    ASSERT_TRUE(done) << "K=" << k << " " << loss_name(c.loss);
    std::vector<u8> want(static_cast<std::size_t>(k) * t, 0);
    std::copy(data.begin(), data.end(), want.begin());
    EXPECT_EQ(dec.block(), want);
}

std::vector<Case> round_trip_cases() {
    std::vector<Case> cases;
    for (u32 k : {1u, 2u, 10u, 11u, 100u, 1000u}) {
        for (Loss l : {Loss::None, Loss::SourceLost, Loss::OnlyRepair, Loss::DuplicatesReordered}) {
            cases.push_back({k, 64, l});
        }
    }
    for (Loss l : {Loss::SourceLost, Loss::OnlyRepair, Loss::DuplicatesReordered}) {
        cases.push_back({10000, 16, l});
    }
    // The largest block a single LLTP frame may form.
    cases.push_back({kMaxSourceSymbols, 8, Loss::SourceLost});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, RaptorqRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "K" + std::to_string(info.param.k) + "_" + loss_name(info.param.loss);
                         });

TEST(RaptorqDecoder, ExactlyKSymbolsDecodeInTheVastMajorityOfBlocks) {
    // RFC 6330 promises a failure rate near 1 % at zero overhead; far more
    // failures point to a wrong constraint matrix or solver.
    const u32 k = 50;
    const std::size_t t = 8;
    int failures = 0;
    const int trials = 200;
    for (int trial = 0; trial < trials; ++trial) {
        const std::vector<u8> data = random_bytes(k * t, static_cast<u32>(trial));
        SourceBlockEncoder enc(data.data(), data.size(), t, k);
        std::mt19937 rng(static_cast<u32>(trial) + 5000);
        std::vector<u32> isis;
        for (u32 i = 0; i < k; ++i) {
            if (rng() % 5 != 0) {
                isis.push_back(i);
            }
        }
        const u32 missing = k - static_cast<u32>(isis.size());
        for (u32 r = 0; r < missing; ++r) {
            isis.push_back(enc.params().k_prime + static_cast<u32>(rng() % 100000));
        }
        std::sort(isis.begin(), isis.end());
        isis.erase(std::unique(isis.begin(), isis.end()), isis.end());
        SourceBlockDecoder dec(k, t);
        std::vector<u8> sym(t);
        bool done = false;
        for (u32 isi : isis) {
            enc.symbol(isi, sym.data());
            done = dec.add_symbol(isi, sym.data(), t);
        }
        if (!done) {
            ++failures;
            continue;
        }
        EXPECT_EQ(dec.block(), data);
    }
    EXPECT_LE(failures, 10);
}

TEST(RaptorqDecoder, MissingCountsAroundTheCorrectionLimitRestore) {
    // Up to kMaxCorrectedSymbols missing source symbols are solved from the
    // cached encoding plan, more by planning for the received set: both sides
    // of the limit, with the repairs arriving before the sources.
    const u32 k = 100;
    const std::size_t t = 24;
    const std::vector<u8> data = random_bytes(k * t, 77);
    SourceBlockEncoder enc(data.data(), data.size(), t, k);
    const u32 limit = static_cast<u32>(SourceBlockDecoder::kMaxCorrectedSymbols);
    for (u32 missing : {1u, limit, limit + 1}) {
        SourceBlockDecoder dec(k, t);
        std::vector<u8> sym(t);
        bool done = false;
        for (u32 r = 0; r < missing + 2 && !done; ++r) {
            const u32 isi = enc.params().k_prime + r * 3;
            enc.symbol(isi, sym.data());
            done = dec.add_symbol(isi, sym.data(), t);
        }
        for (u32 isi = missing; isi < k && !done; ++isi) {
            enc.symbol(isi, sym.data());
            done = dec.add_symbol(isi, sym.data(), t);
        }
        ASSERT_TRUE(done) << missing << " missing";
        EXPECT_EQ(dec.block(), data) << missing << " missing";
    }
}

TEST(RaptorqDecoder, RejectsPaddingIndicesWrongLengthsAndRepeats) {
    const u32 k = 5;
    const std::size_t t = 16;
    const std::vector<u8> data = random_bytes(k * t, 3);
    SourceBlockEncoder enc(data.data(), data.size(), t, k);
    SourceBlockDecoder dec(k, t);
    std::vector<u8> sym(t);
    enc.symbol(7, sym.data()); // padding ISI (K <= 7 < K' = 10)
    EXPECT_FALSE(dec.add_symbol(7, sym.data(), t));
    enc.symbol(0, sym.data());
    EXPECT_FALSE(dec.add_symbol(0, sym.data(), t - 1));
    EXPECT_FALSE(dec.add_symbol(0, sym.data(), t));
    EXPECT_FALSE(dec.add_symbol(0, sym.data(), t));
    EXPECT_EQ(dec.received_count(), 1u);
    for (u32 isi = 1; isi < k; ++isi) {
        enc.symbol(isi, sym.data());
        dec.add_symbol(isi, sym.data(), t);
    }
    ASSERT_TRUE(dec.restored());
    EXPECT_EQ(dec.block(), data);
}

TEST(RaptorqDecoder, StoredSymbolsAreBoundedWhenDecodingKeepsFailing) {
    // A peer sending garbage repair symbols of a consistent but wrong code can
    // only make the decoder keep K + a fixed margin of symbols.
    const u32 k = 20;
    const std::size_t t = 8;
    SourceBlockDecoder dec(k, t);
    std::vector<u8> sym(t, 0);
    // Repair ISIs that all hit the same rows cannot complete a rank-deficient
    // system forever; feed far more than the bound.
    for (u32 i = 0; i < 10000; ++i) {
        dec.add_symbol(100000 + i, sym.data(), t);
        if (dec.restored()) {
            break;
        }
    }
    EXPECT_LE(dec.received_count(), k + SourceBlockDecoder::kMaxExtraSymbols);
}

} // namespace
} // namespace net::fec

namespace net::fec {
namespace {

// Encoders of many extended block sizes at once on several threads: the shared
// plan cache stays within its bounds while plans are evicted under use, and
// every thread gets the symbols a lone encoder computes.
TEST(RaptorqPlanCache, ParallelEncodersOfManySizesAgreeAndTheCacheStaysBounded) {
    const std::size_t t = 16;
    const u32 sizes = static_cast<u32>(kPlanCacheMaxPlans) + 12;
    std::vector<u32> ks;
    for (u32 i = 0; i < sizes; ++i) {
        ks.push_back(kSystematicIndices[i * 3].k_prime);
    }
    auto repair_symbols = [&](u32 k) {
        const std::vector<u8> data = random_bytes(k * t, k);
        SourceBlockEncoder enc(data.data(), data.size(), t, k);
        std::vector<u8> out(5 * t);
        for (u32 r = 0; r < 5; ++r) {
            enc.symbol(enc.params().k_prime + r * 7, out.data() + r * t);
        }
        return out;
    };
    std::vector<std::vector<u8>> want;
    for (u32 k : ks) {
        want.push_back(repair_symbols(k));
    }
    const PlanCacheStats before = encoding_plan_cache_stats();
    std::atomic<u32> mismatches{0};
    std::vector<std::thread> threads;
    for (u32 th = 0; th < 4; ++th) {
        threads.emplace_back([&, th] {
            for (u32 round = 0; round < 3; ++round) {
                for (u32 i = 0; i < ks.size(); ++i) {
                    const u32 j = (i * (th + 1) + round) % ks.size();
                    if (repair_symbols(ks[j]) != want[j]) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches.load(), 0u);
    const PlanCacheStats after = encoding_plan_cache_stats();
    EXPECT_LE(after.plans, kPlanCacheMaxPlans);
    EXPECT_LE(after.bytes, kPlanCacheMaxBytes);
    EXPECT_GT(after.hits, before.hits);
    // More sizes than the cache holds: some plans were built again.
    EXPECT_GT(after.misses, before.misses + sizes);
}

// The cached plan of a K' serves every K that rounds up to it.
TEST(RaptorqPlanCache, BlocksSharingAnExtendedSizeShareThePlan) {
    BlockParams a;
    BlockParams b;
    ASSERT_TRUE(block_params(1000, &a));
    ASSERT_TRUE(block_params(1001, &b));
    ASSERT_EQ(a.k_prime, b.k_prime);
    EXPECT_EQ(encoding_plan(a), encoding_plan(b));
}

} // namespace
} // namespace net::fec
