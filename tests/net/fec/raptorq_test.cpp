#include "net/fec/raptorq.h"
#include "net/fec/raptorq_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <numeric>
#include <string>
#include <utility>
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
    // Three words of inactive columns (the planner unrolls one to three).
    cases.push_back({4000, 16, Loss::SourceLost});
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

struct MissingCase {
    u32 k;
    u32 missing; // source symbols lost, spread over the block
    u32 extra;   // repair symbols beyond the missing count
    bool repairs_first;
};

std::vector<MissingCase> missing_cases() {
    const auto limit = [](u32 k) { return static_cast<u32>(SourceBlockDecoder::corrected_symbols_limit(k)); };
    return {
        {100, 1, 0, false},
        {100, 1, 2, true},
        {100, limit(100), 0, false},
        {100, limit(100), 2, true},
        {100, limit(100) + 1, 2, false},
        {100, limit(100) + 1, 0, true},
        {100, 30, 2, false},
        {100, 60, 2, false},
        {1000, 1, 0, false},
        {1000, limit(1000), 1, false},
        {1000, limit(1000) + 1, 1, true},
        {1000, 100, 2, false},
        {1000, 300, 1, true},
        // Over 192 inactive columns: a target's inactive values span more
        // than three words, past the unrolled word counts.
        {8000, 2000, 1, false},
        {10, 3, 0, false},
        {10, 10, 2, true},
        {40, limit(40), 1, false},
        {40, limit(40) + 1, 1, true},
    };
}

// The lost source symbols: `missing` of K, spread evenly.
std::vector<u8> lost_flags(u32 k, u32 missing) {
    std::vector<u8> lost(k, 0);
    for (u32 j = 0; j < missing; ++j) {
        lost[static_cast<std::size_t>(j) * k / missing] = 1;
    }
    return lost;
}

// Up to corrected_symbols_limit(K) missing source symbols are solved from the
// cached encoding plan, more by planning for the received set: both sides of
// the limit (a quarter of K, 8 at least and 32 at most) and well beyond, with the repairs arriving before or after the sources,
// with no spare repair symbol and with some. Random repair ISIs keep a
// zero-overhead case from landing on the rare singular set, so every case
// gets a spare when the first try fails, as a receiver would.
class RaptorqMissing : public ::testing::TestWithParam<MissingCase> {};

void restore_with_losses(const MissingCase& c, u32 seed);

// The restored block is not zero-filled before the symbols are written into
// it, so each case runs twice on different data: the second block most likely
// lands on the first one's freed memory, where a byte left unwritten would
// show the first block's content.
TEST_P(RaptorqMissing, RestoresTheBlock) {
    const MissingCase c = GetParam();
    for (u32 seed : {77 + c.missing, 1077 + c.missing}) {
        restore_with_losses(c, seed);
    }
}

void restore_with_losses(const MissingCase& c, u32 seed) {
    SCOPED_TRACE(seed);
    const std::size_t t = 24;
    const std::vector<u8> data = random_bytes(c.k * t, seed);
    SourceBlockEncoder enc(data.data(), data.size(), t, c.k);
    const std::vector<u8> lost = lost_flags(c.k, c.missing);
    SourceBlockDecoder dec(c.k, t);
    std::vector<u8> sym(t);
    bool done = false;
    auto add_repairs = [&](u32 from, u32 count) {
        for (u32 r = from; r < from + count && !done; ++r) {
            const u32 isi = enc.params().k_prime + r * 3;
            enc.symbol(isi, sym.data());
            done = dec.add_symbol(isi, sym.data(), t);
        }
    };
    auto add_sources = [&] {
        for (u32 isi = 0; isi < c.k && !done; ++isi) {
            if (!lost[isi]) {
                enc.symbol(isi, sym.data());
                done = dec.add_symbol(isi, sym.data(), t);
            }
        }
    };
    const u32 repairs = c.missing + c.extra;
    if (c.repairs_first) {
        add_repairs(0, repairs);
        add_sources();
    } else {
        add_sources();
        add_repairs(0, repairs);
    }
    add_repairs(repairs, 8); // spares, only when the first set was singular
    ASSERT_TRUE(done) << c.missing << " missing of " << c.k;
    EXPECT_EQ(dec.block(), data);
}

INSTANTIATE_TEST_SUITE_P(Counts, RaptorqMissing, ::testing::ValuesIn(missing_cases()),
                         [](const ::testing::TestParamInfo<MissingCase>& info) {
                             return "K" + std::to_string(info.param.k) + "_missing" +
                                    std::to_string(info.param.missing) + "_extra" +
                                    std::to_string(info.param.extra) +
                                    (info.param.repairs_first ? "_repairsFirst" : "_sourcesFirst");
                         });

// One symbol short of K the block cannot be restored: nothing is claimed, no
// block is handed out, and the next symbol completes it.
TEST(RaptorqDecoder, OneSymbolShortFailsCleanlyAndTheNextRestores) {
    const std::size_t t = 32;
    for (const auto& [k, missing] : std::vector<std::pair<u32, u32>>{{100, 10}, {100, 40}, {1000, 20}}) {
        const std::vector<u8> data = random_bytes(k * t, k + missing);
        SourceBlockEncoder enc(data.data(), data.size(), t, k);
        const std::vector<u8> lost = lost_flags(k, missing);
        SourceBlockDecoder dec(k, t);
        std::vector<u8> sym(t);
        for (u32 isi = 0; isi < k; ++isi) {
            if (!lost[isi]) {
                enc.symbol(isi, sym.data());
                ASSERT_FALSE(dec.add_symbol(isi, sym.data(), t));
            }
        }
        for (u32 r = 0; r + 1 < missing; ++r) {
            enc.symbol(enc.params().k_prime + r, sym.data());
            ASSERT_FALSE(dec.add_symbol(enc.params().k_prime + r, sym.data(), t)) << k << "/" << missing;
        }
        EXPECT_FALSE(dec.restored());
        EXPECT_TRUE(dec.block().empty() || dec.block().size() == static_cast<std::size_t>(k) * t);
        bool done = false;
        for (u32 r = missing - 1; r < missing + 8 && !done; ++r) {
            enc.symbol(enc.params().k_prime + r, sym.data());
            done = dec.add_symbol(enc.params().k_prime + r, sym.data(), t);
        }
        ASSERT_TRUE(done) << k << "/" << missing;
        EXPECT_EQ(dec.block(), data);
    }
}

// One loss pattern in block after block, each with other data and its
// symbols arriving in another order (the sources' order, the repairs' and
// where they come among the sources): every block is restored exactly, the
// pattern's plan is made once and shared (a pattern of few missing symbols
// only from its second block on: the first is corrected from the encoding
// plan), and decoders on several threads at once agree.
TEST(RaptorqDecodingPlanCache, RepeatedLossPatternIsPlannedOnceAndEveryBlockRestores) {
    const std::size_t t = 32;
    struct Pattern {
        u32 k, missing;
        u32 plans_after_first; // plans made by the first block of the pattern
    };
    for (const Pattern& pat : std::vector<Pattern>{{100, 10, 0}, {100, 30, 1}, {1000, 100, 1}}) {
        SCOPED_TRACE(std::to_string(pat.k) + "/" + std::to_string(pat.missing));
        clear_decoding_plan_cache();
        const std::vector<u8> lost = lost_flags(pat.k, pat.missing);
        auto decode_block = [&](u32 seed) {
            const std::vector<u8> data = random_bytes(pat.k * t, seed);
            SourceBlockEncoder enc(data.data(), data.size(), t, pat.k);
            std::vector<u32> isis;
            for (u32 isi = 0; isi < pat.k; ++isi) {
                if (!lost[isi]) {
                    isis.push_back(isi);
                }
            }
            // Exactly K symbols: whatever their order, the decoder sees the
            // whole pattern at once.
            for (u32 r = 0; r < pat.missing; ++r) {
                isis.push_back(enc.params().k_prime + r);
            }
            std::mt19937 rng(seed);
            std::shuffle(isis.begin(), isis.end(), rng);
            SourceBlockDecoder dec(pat.k, t);
            std::vector<u8> sym(t);
            bool done = false;
            for (std::size_t i = 0; i < isis.size() && !done; ++i) {
                enc.symbol(isis[i], sym.data());
                done = dec.add_symbol(isis[i], sym.data(), t);
            }
            return done && dec.block() == data;
        };
        ASSERT_TRUE(decode_block(1));
        EXPECT_EQ(decoding_plan_cache_stats().plans, pat.plans_after_first);
        ASSERT_TRUE(decode_block(2));
        const PlanCacheStats planned = decoding_plan_cache_stats();
        EXPECT_EQ(planned.plans, 1u);
        std::atomic<u32> failures{0};
        std::vector<std::thread> threads;
        for (u32 th = 0; th < 3; ++th) {
            threads.emplace_back([&, th] {
                for (u32 round = 0; round < 2; ++round) {
                    if (!decode_block(10 + th * 2 + round)) {
                        ++failures;
                    }
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        EXPECT_EQ(failures.load(), 0u);
        const PlanCacheStats after = decoding_plan_cache_stats();
        EXPECT_EQ(after.plans, 1u);
        EXPECT_EQ(after.misses, planned.misses);
        EXPECT_EQ(after.hits, planned.hits + 6);
    }
}

// The decoding plan cache stays within its bounds when patterns keep changing.
TEST(RaptorqDecodingPlanCache, ChangingLossPatternsKeepTheCacheBounded) {
    clear_decoding_plan_cache();
    const u32 k = 100;
    const std::size_t t = 8;
    const std::vector<u8> data = random_bytes(k * t, 5);
    SourceBlockEncoder enc(data.data(), data.size(), t, k);
    std::vector<u8> sym(t);
    std::mt19937 rng(3);
    const u64 hits_before = decoding_plan_cache_stats().hits; // hits and misses are counted since the start
    for (u32 block = 0; block < kDecodePlanCacheMaxPlans + 8; ++block) {
        std::vector<u32> isis(k);
        std::iota(isis.begin(), isis.end(), 0u);
        std::shuffle(isis.begin(), isis.end(), rng);
        isis.resize(k - 40); // 40 missing: always planned
        for (u32 r = 0; r < 44; ++r) {
            isis.push_back(enc.params().k_prime + r);
        }
        SourceBlockDecoder dec(k, t);
        bool done = false;
        for (std::size_t i = 0; i < isis.size() && !done; ++i) {
            enc.symbol(isis[i], sym.data());
            done = dec.add_symbol(isis[i], sym.data(), t);
        }
        ASSERT_TRUE(done);
        ASSERT_EQ(dec.block(), data);
    }
    const PlanCacheStats stats = decoding_plan_cache_stats();
    EXPECT_EQ(stats.plans, kDecodePlanCacheMaxPlans);
    EXPECT_LE(stats.bytes, kDecodePlanCacheMaxBytes);
    EXPECT_EQ(stats.hits, hits_before);
}

// A repair symbol is the sum of its expansion over a forward pass of the
// encoding plan (pivoted columns' D and the dense solutions), which is what
// the decoder's correction relies on; checked against the encoder for repair
// ISIs of several block sizes.
TEST(RaptorqForwardPass, ExpansionGivesTheEncodedSymbol) {
    const std::size_t t = 16;
    for (u32 k : {10u, 101u, 1000u}) {
        const std::vector<u8> data = random_bytes(k * t, k);
        SourceBlockEncoder enc(data.data(), data.size(), t, k);
        const BlockParams& p = enc.params();
        const std::shared_ptr<const SolvePlan> plan = encoding_plan(p);
        std::vector<const u8*> inputs(p.k_prime, nullptr);
        for (u32 i = 0; i < k; ++i) {
            inputs[i] = data.data() + static_cast<std::size_t>(i) * t;
        }
        std::vector<u8> c(static_cast<std::size_t>(p.l) * t);
        std::vector<u8> dense(static_cast<std::size_t>(plan->n_dense) * t);
        apply_forward(*plan, inputs, t, c.data(), dense.data());
        std::vector<u32> d_cols, dense_rows;
        std::vector<u8> want(t), got(t);
        for (u32 isi : {p.k_prime, p.k_prime + 1, p.k_prime + 57, p.k_prime + 4000}) {
            enc.symbol(isi, want.data());
            forward_expansion(*plan, isi, d_cols, dense_rows);
            std::fill(got.begin(), got.end(), 0);
            for (u32 col : d_cols) {
                for (std::size_t b = 0; b < t; ++b) {
                    got[b] ^= c[static_cast<std::size_t>(col) * t + b];
                }
            }
            for (u32 row : dense_rows) {
                for (std::size_t b = 0; b < t; ++b) {
                    got[b] ^= dense[static_cast<std::size_t>(row) * t + b];
                }
            }
            EXPECT_EQ(got, want) << "K=" << k << " ISI " << isi;
        }
    }
}

// The tuples follow RFC 6330 section 5.3.5.4 with every remainder taken by
// division, as the RFC writes them, for source and repair ISIs of block sizes
// whose moduli (W - 1, W, P1 - 1, P1) differ.
TEST(RaptorqTuples, MatchTheRfcFormulas) {
    auto rand = [](u32 y, u32 i, u32 m) {
        return (kRandV0[(y + i) & 0xFF] ^ kRandV1[((y >> 8) + i) & 0xFF] ^ kRandV2[((y >> 16) + i) & 0xFF] ^
                kRandV3[((y >> 24) + i) & 0xFF]) %
               m;
    };
    for (u32 k : {1u, 10u, 101u, 1000u, 20000u, kMaxSourceSymbols}) {
        BlockParams p;
        ASSERT_TRUE(block_params(k, &p));
        for (u32 x : {0u, 1u, 7u, p.k_prime - 1, p.k_prime, p.k_prime + 999, 0xFFFFFFu, 0xFFFFFFFFu}) {
            u32 a_mul = 53591 + p.j * 997;
            a_mul += a_mul % 2 == 0 ? 1 : 0;
            const u32 y = 10267 * (p.j + 1) + x * a_mul;
            const u32 v = rand(y, 0, 1u << 20);
            u32 d = 1;
            while (v >= kDegreeDistribution[d]) {
                ++d;
            }
            d = std::min(d, p.w - 2);
            const Tuple t = make_tuple(p, x);
            EXPECT_EQ(t.d, d) << "K=" << k << " ISI " << x;
            EXPECT_EQ(t.a, 1 + rand(y, 1, p.w - 1)) << "K=" << k << " ISI " << x;
            EXPECT_EQ(t.b, rand(y, 2, p.w)) << "K=" << k << " ISI " << x;
            EXPECT_EQ(t.d1, d < 4 ? 2 + rand(x, 3, 2) : 2) << "K=" << k << " ISI " << x;
            EXPECT_EQ(t.a1, 1 + rand(x, 4, p.p1 - 1)) << "K=" << k << " ISI " << x;
            EXPECT_EQ(t.b1, rand(x, 5, p.p1)) << "K=" << k << " ISI " << x;
        }
    }
}

// Intermediate symbols from the source ISIs, and from a received set with
// many more rows than columns (sources lost, a burst of them among the first,
// replaced by three times as many repairs): the spare rows leave the dense
// system more binary rows than inactive columns, so the GF(2) elimination
// takes nearly every column and the rows without a pivot join the HDPC rows.
// Both sets must give the same C.
TEST(RaptorqSolver, SpareRowsGiveTheSameIntermediateSymbols) {
    const std::size_t t = 8;
    for (u32 k : {10u, 101u, 1000u}) {
        SCOPED_TRACE(k);
        const std::vector<u8> data = random_bytes(k * t, k + 5);
        SourceBlockEncoder enc(data.data(), data.size(), t, k);
        const BlockParams& p = enc.params();
        std::vector<u32> src(p.k_prime);
        std::iota(src.begin(), src.end(), 0u);
        const u32 lost = std::max<u32>(2, p.k_prime / 5);
        const u32 repairs = 3 * lost + 60;
        std::vector<u8> symbols(static_cast<std::size_t>(p.k_prime + repairs) * t);
        std::vector<const u8*> src_syms;
        for (u32 isi : src) {
            u8* at = symbols.data() + static_cast<std::size_t>(isi) * t;
            enc.symbol(isi, at);
            src_syms.push_back(at);
        }
        std::vector<u8> want(static_cast<std::size_t>(p.l) * t);
        ASSERT_TRUE(solve_intermediate_symbols(p, src, src_syms, t, want.data()));

        std::vector<u32> isis;
        std::vector<const u8*> syms;
        for (u32 isi = lost; isi < p.k_prime; ++isi) {
            isis.push_back(isi);
            syms.push_back(src_syms[isi]);
        }
        for (u32 r = 0; r < repairs; ++r) {
            const u32 isi = p.k_prime + r;
            u8* at = symbols.data() + static_cast<std::size_t>(p.k_prime + r) * t;
            enc.symbol(isi, at);
            isis.push_back(isi);
            syms.push_back(at);
        }
        std::vector<u8> got(static_cast<std::size_t>(p.l) * t);
        ASSERT_TRUE(solve_intermediate_symbols(p, isis, syms, t, got.data()));
        EXPECT_EQ(got, want);
    }
}

// A plan with targets gives the lost source symbols straight from what
// arrived, in any order: one lost symbol of a large block (a single target),
// many lost (targets sharing most inactive values), none but repairs and
// padding, a received symbol given twice (its second row is the plan's
// own, beside the shared rows of K'), and repair symbols that did not arrive
// asked for beside the lost ones (targets whose rows the plan makes).
struct TargetCase {
    const char* name;
    u32 k;
    u32 lost;  // source symbols lost, spread over the block
    bool twice; // one received source symbol given a second time
    bool shuffled;
    u32 repair_targets = 0; // repair ISIs not received, asked for as well
};

TEST(RaptorqSolver, TargetPlansGiveTheLostSourceSymbols) {
    const TargetCase cases[] = {
        {"one lost of 1000", 1000, 1, false, false},
        {"300 lost of 1000", 1000, 300, false, true},
        {"only repairs", 100, 100, false, true},
        {"a row twice", 101, 20, true, true},
        {"repairs not received", 1000, 100, false, true, 5},
        {"over 192 inactive columns", 12000, 3600, false, true},
    };
    const std::size_t t = 16;
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> data = random_bytes(c.k * t, c.k + c.lost);
        SourceBlockEncoder enc(data.data(), data.size(), t, c.k);
        const BlockParams& p = enc.params();
        std::vector<u8> lost(c.k, 0);
        std::vector<u32> missing;
        for (u32 j = 0; j < c.lost; ++j) {
            lost[static_cast<std::size_t>(j) * c.k / c.lost] = 1;
        }
        std::vector<u32> isis;
        for (u32 isi = 0; isi < p.k_prime; ++isi) {
            if (isi < c.k && lost[isi]) {
                missing.push_back(isi);
            } else {
                isis.push_back(isi);
            }
        }
        if (c.twice) {
            isis.push_back(isis[isis.size() / 3]);
        }
        for (u32 r = 0; r < c.lost + 4; ++r) {
            isis.push_back(p.k_prime + 7 * r);
        }
        if (c.shuffled) {
            std::mt19937 rng(c.k);
            std::shuffle(isis.begin(), isis.end(), rng);
        }
        std::vector<u8> symbols(isis.size() * t);
        std::vector<const u8*> syms;
        for (std::size_t i = 0; i < isis.size(); ++i) {
            enc.symbol(isis[i], symbols.data() + i * t);
            syms.push_back(symbols.data() + i * t);
        }
        std::vector<u32> targets = missing;
        for (u32 r = 0; r < c.repair_targets; ++r) {
            targets.push_back(p.k_prime + 7 * r + 3); // between the received repairs
        }
        const std::shared_ptr<const SolvePlan> plan = plan_solve(p, isis, &targets);
        ASSERT_NE(plan, nullptr);
        std::vector<u8> got(targets.size() * t);
        std::vector<u8*> out;
        for (std::size_t j = 0; j < targets.size(); ++j) {
            out.push_back(got.data() + j * t);
        }
        std::vector<u8> scratch(static_cast<std::size_t>(p.l) * t);
        apply_plan(*plan, syms, t, scratch.data(), out.data());
        std::vector<u8> want(t);
        for (std::size_t j = 0; j < targets.size(); ++j) {
            enc.symbol(targets[j], want.data());
            ASSERT_TRUE(std::equal(want.begin(), want.end(), out[j])) << "symbol " << targets[j];
        }
    }
}

// Received rows of LT degree 4 or more only (repairs chosen by their tuples,
// no source symbol): peeling finds no row of degree 1 or 2 from the start,
// so the planner looks for a row of least degree above 2 and inactivates
// around it, again and again. The plan still restores every source symbol,
// and inactivates a fraction of the columns, not all of them.
TEST(RaptorqSolver, RowsOfHighDegreeOnlyArePeeledAroundInactivations) {
    for (u32 k : {10u, 101u, 1000u}) {
        SCOPED_TRACE(k);
        const std::size_t t = 16;
        const std::vector<u8> data = random_bytes(k * t, k + 5);
        SourceBlockEncoder enc(data.data(), data.size(), t, k);
        const BlockParams& p = enc.params();
        std::vector<u32> isis;
        for (u32 isi = k; isi < p.k_prime; ++isi) {
            isis.push_back(isi); // padding: zeros, known to both sides
        }
        for (u32 isi = p.k_prime; isis.size() < p.k_prime + 8; ++isi) {
            if (make_tuple(p, isi).d >= 4) {
                isis.push_back(isi);
            }
        }
        std::vector<u32> missing(k);
        std::iota(missing.begin(), missing.end(), 0);
        const std::shared_ptr<const SolvePlan> plan = plan_solve(p, isis, &missing);
        ASSERT_NE(plan, nullptr);
        EXPECT_LT(plan->inactive_cols.size(), p.p + p.w / 2);
        std::vector<u8> symbols(isis.size() * t);
        std::vector<const u8*> syms;
        for (std::size_t i = 0; i < isis.size(); ++i) {
            enc.symbol(isis[i], symbols.data() + i * t);
            syms.push_back(symbols.data() + i * t);
        }
        std::vector<u8> got(static_cast<std::size_t>(k) * t);
        std::vector<u8*> out;
        for (u32 j = 0; j < k; ++j) {
            out.push_back(got.data() + static_cast<std::size_t>(j) * t);
        }
        std::vector<u8> scratch(static_cast<std::size_t>(p.l) * t);
        apply_plan(*plan, syms, t, scratch.data(), out.data());
        EXPECT_EQ(got, data);
    }
}

// Every field of a plan, folded into one number: two planners that agree on
// it made the same plan, step for step (the same pivots in the same order,
// the same dense operations), not merely one that decodes the same bytes.
u64 plan_digest(const SolvePlan& plan) {
    u64 h = 0xcbf29ce484222325ull;
    auto mix = [&](u64 v) {
        h = (h ^ v) * 0x100000001b3ull;
    };
    auto list = [&](const auto& v) {
        mix(v.size());
        for (const auto x : v) {
            mix(x);
        }
    };
    const BlockParams& p = plan.params;
    for (u32 v : {p.k, p.k_prime, p.j, p.s, p.h, p.w, p.l, p.p, p.p1, p.b, plan.input_count, plan.n_dense,
                  plan.u_words}) {
        mix(v);
    }
    list(plan.pivot_col);
    list(plan.pivot_input);
    list(plan.d_start);
    list(plan.d_cols);
    list(plan.f_start);
    list(plan.f_cols);
    list(plan.left_input);
    list(plan.left_start);
    list(plan.left_cols);
    list(plan.hdpc_pivoted);
    list(plan.hdpc_rows);
    mix(plan.dense_ops.size());
    for (const SolvePlan::DenseOp& op : plan.dense_ops) {
        mix(op.dst);
        mix(op.src);
        mix(op.coef);
    }
    list(plan.inactive_cols);
    list(plan.solution_row);
    list(plan.target_d_start);
    list(plan.target_d_cols);
    list(plan.target_u_bits);
    list(plan.pivot_u_bits);
    list(plan.pivot_of_col);
    list(plan.inactive_index);
    return h;
}

// The received ISIs and targets of one plan: source ISIs lost every
// `lost_every` (none for 0), repairs from K' on, a source ISI given a second
// time, only repairs whose LT degree is 4 or more, a reproducible shuffle.
struct PlanShape {
    const char* name;
    u32 k;
    u32 lost_every;
    u32 repairs;
    bool twice;
    bool high_degree_only;
    bool shuffled;
    bool targets;
    u64 digest;
};

TEST(RaptorqSolver, PlansStayTheSameStepForStep) {
    // Digests of the plans as the planner has always made them: a change to
    // how a plan is found must leave every one as it was.
    const PlanShape shapes[] = {
        {"encoding 10", 10, 0, 0, false, false, false, false, 0xbee7eedb0dfaf3fcull},
        {"encoding 100", 100, 0, 0, false, false, false, false, 0xa577e439179c2086ull},
        {"encoding 1000", 1000, 0, 0, false, false, false, false, 0xbfd49af65d101ee5ull},
        {"encoding 12000", 12000, 0, 0, false, false, false, false, 0x421504da723baedbull},
        {"spare rows 101", 101, 5, 40, true, false, true, false, 0x7d0f6b5bc1bfbe78ull},
        {"lost every 3rd of 1000, targets", 1000, 3, 340, false, false, true, true, 0x1befc320b278ce52ull},
        {"lost every 10th of 1000, targets", 1000, 10, 104, false, false, false, true, 0x5814f186f3eeb067ull},
        {"only repairs 100, targets", 100, 1, 104, false, false, true, true, 0x9c6407d5251815dfull},
        {"a row twice 101, targets", 101, 6, 24, true, false, true, true, 0x6d74a7eae1fbb47cull},
        {"lost every 4th of 12000, targets", 12000, 4, 3010, false, false, true, true, 0x285c789cf2655755ull},
        {"high degree only 101, targets", 101, 1, 0, false, true, false, true, 0x8f9680ee437542e7ull},
        {"high degree only 1000", 1000, 1, 0, false, true, false, false, 0x74c501c174698abaull},
    };
    for (const PlanShape& s : shapes) {
        SCOPED_TRACE(s.name);
        BlockParams p;
        ASSERT_TRUE(block_params(s.k, &p));
        std::vector<u32> isis;
        std::vector<u32> missing;
        for (u32 isi = 0; isi < p.k_prime; ++isi) {
            if (isi < s.k && s.lost_every != 0 && isi % s.lost_every == 0) {
                missing.push_back(isi);
            } else {
                isis.push_back(isi);
            }
        }
        if (s.twice) {
            isis.push_back(isis[isis.size() / 3]);
        }
        for (u32 r = 0; r < s.repairs; ++r) {
            isis.push_back(p.k_prime + 7 * r);
        }
        for (u32 isi = p.k_prime; s.high_degree_only && isis.size() < p.k_prime + 8; ++isi) {
            if (make_tuple(p, isi).d >= 4) {
                isis.push_back(isi);
            }
        }
        if (s.shuffled) {
            u32 x = s.k; // a fixed generator, the same sequence on every library
            for (std::size_t i = isis.size(); i > 1; --i) {
                x = x * 1664525u + 1013904223u;
                std::swap(isis[i - 1], isis[(x >> 8) % i]);
            }
        }
        const std::shared_ptr<const SolvePlan> plan = plan_solve(p, isis, s.targets ? &missing : nullptr);
        ASSERT_NE(plan, nullptr);
        EXPECT_EQ(plan_digest(*plan), s.digest) << std::hex << "0x" << plan_digest(*plan) << "ull";
    }
}

// A received set with a row given twice has one row too few: no plan, at
// zero overhead and with the duplicate among many rows of a large block;
// three more repairs make it solvable (failure odds far below 1e-6).
TEST(RaptorqSolver, RepeatedRowLeavesTheSystemUnsolved) {
    for (u32 k : {10u, 101u, 1000u}) {
        SCOPED_TRACE(k);
        BlockParams p;
        ASSERT_TRUE(block_params(k, &p));
        std::vector<u32> isis;
        for (u32 isi = 0; isi < p.k_prime; ++isi) {
            isis.push_back(isi == p.k_prime / 2 ? p.k_prime / 2 - 1 : isi);
        }
        EXPECT_EQ(plan_solve(p, isis), nullptr);
        std::vector<u32> missing{p.k_prime / 2};
        EXPECT_EQ(plan_solve(p, isis, &missing), nullptr);
        for (u32 r = 0; r < 3; ++r) {
            isis.push_back(p.k_prime + r);
        }
        EXPECT_NE(plan_solve(p, isis), nullptr);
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
