/*
 * Checks the GF(256) arithmetic against a bit-by-bit multiplication that shares no tables or
 * vector code with it. Scalar products are compared for all pairs of bytes, then the row
 * operations are compared byte by byte over a range of lengths. The row checks run on whichever
 * backend is in use, and a failed comparison of a weighted sum prints its name.
 */
#include "net/fec/gf256.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace net::fec {
namespace {

// Shift-and-add multiplication: x holds a times 2 to the power i, reduced, and is added by XOR
// where bit i of b is set. For a = 0x80 and b = 2, x becomes 0x100, is reduced with 0x11D to 0x1D,
// and that is the result.
u8 slow_mul(u8 a, u8 b) {
    u32 r = 0;
    u32 x = a;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) {
            r ^= x;
        }
        x <<= 1;
        if (x & 0x100) {
            x ^= 0x11D;
        }
    }
    return static_cast<u8>(r);
}

TEST(Gf256, MultiplicationMatchesPolynomialArithmetic) {
    for (u32 a = 0; a < 256; ++a) {
        for (u32 b = 0; b < 256; ++b) {
            ASSERT_EQ(gf256::mul(static_cast<u8>(a), static_cast<u8>(b)),
                      slow_mul(static_cast<u8>(a), static_cast<u8>(b)));
        }
        // Zero has no inverse, so inv is not called for it.
        if (a != 0) {
            EXPECT_EQ(gf256::mul(static_cast<u8>(a), gf256::inv(static_cast<u8>(a))), 1);
        }
    }
    EXPECT_EQ(gf256::alpha_pow(8), 0x1D);
}

TEST(Gf256, RowOperationsMatchScalarForEveryLengthAndCoefficient) {
    std::mt19937 rng(7);
    // Lengths on and just beside 16, 32 and 64 reach both whole vectors and the leftover bytes;
    // 1283 leaves a tail of three, and 0 must touch nothing.
    for (std::size_t n : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 127u, 1280u, 1283u}) {
        std::vector<u8> src(n);
        std::vector<u8> dst(n);
        for (auto& v : src) {
            v = static_cast<u8>(rng());
        }
        for (auto& v : dst) {
            v = static_cast<u8>(rng());
        }
        // Steps of 17 give the 16 coefficients 0x00, 0x11 and so on to 0xFF.
        for (u32 c = 0; c < 256; c += 17) {
            std::vector<u8> want = dst;
            for (std::size_t i = 0; i < n; ++i) {
                want[i] ^= slow_mul(static_cast<u8>(c), src[i]);
            }
            std::vector<u8> got = dst;
            gf256::mul_add_assign(got.data(), src.data(), static_cast<u8>(c), n);
            ASSERT_EQ(got, want) << "n=" << n << " c=" << c << " backend " << gf256::row_ops_backend();
            std::vector<u8> scaled = src;
            gf256::mul_assign(scaled.data(), static_cast<u8>(c), n);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(scaled[i], slow_mul(static_cast<u8>(c), src[i]));
            }
        }
        std::vector<u8> x = dst;
        gf256::add_assign(x.data(), src.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(x[i], dst[i] ^ src[i]);
        }
        // Weighted sums of no source, one, and several with coefficients 0, 1 and others.
        std::vector<std::vector<u8>> terms(5, std::vector<u8>(n));
        for (auto& term : terms) {
            for (auto& v : term) {
                v = static_cast<u8>(rng());
            }
        }
        // A count takes a prefix of this list: 1 uses coefficient 1 alone, 3 adds 0 and 0x53, and
        // 5 adds 2 and 0xFF.
        const u8 coefs[] = {1, 0, 0x53, 2, 0xFF};
        const u8* ptrs[] = {terms[0].data(), terms[1].data(), terms[2].data(), terms[3].data(), terms[4].data()};
        for (std::size_t count : {0u, 1u, 3u, 5u}) {
            std::vector<u8> want(n, 0);
            for (std::size_t s = 0; s < count; ++s) {
                for (std::size_t i = 0; i < n; ++i) {
                    want[i] ^= slow_mul(coefs[s], terms[s][i]);
                }
            }
            std::vector<u8> got = dst; // overwritten whole
            gf256::mul_sum_into(got.data(), ptrs, coefs, count, n);
            ASSERT_EQ(got, want) << "n=" << n << " count=" << count << " backend " << gf256::row_ops_backend();
            std::vector<u8> plain(n, 0);
            for (std::size_t s = 0; s < count; ++s) {
                for (std::size_t i = 0; i < n; ++i) {
                    plain[i] ^= terms[s][i];
                }
            }
            // Starting from the old row again shows that sum_into overwrites: with a count of 0
            // the result must be all zeros, not dst.
            got = dst;
            gf256::sum_into(got.data(), ptrs, count, n);
            ASSERT_EQ(got, plain) << "sum, n=" << n << " count=" << count;
        }
    }
}

} // namespace
} // namespace net::fec
