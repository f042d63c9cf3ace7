/*
 * Does arithmetic on whole rows of bytes in the field GF(256) with polynomial 0x11D, where
 * addition is XOR and multiplication goes through tables. The tables are built at compile time;
 * each product is the XOR of two 16-entry lookups, one per nibble, which byte-shuffle instructions
 * can do for many bytes at once. Public functions deal with trivial coefficients and empty rows,
 * then call through a table of kernels chosen once from what the CPU supports. The vector kernels
 * handle whole registers and leave the remaining bytes to scalar code, so the results do not
 * depend on the kernel chosen.
 */
#include "net/fec/gf256.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Says that the x86 kernels can be compiled; whether they are used is decided at run time by
// select_row_ops.
#define KAVO_FEC_X86 1
#endif

namespace net::fec::gf256 {
namespace {

// exp[i] is 2 to the power i and log is its inverse, so a * b = exp[log[a] + log[b]] for non-zero
// a and b. exp holds the cycle of 255 values twice: the largest sum is 254 + 254 = 508, so no
// modulo is needed. Zero has no logarithm, and log[0] merely stays 0.
struct Tables {
    std::array<u8, 512> exp{};
    std::array<u8, 256> log{};
    // Products of every coefficient with each low nibble and each high nibble:
    // c * x = lo[c][x & 15] ^ hi[c][x >> 4]. Feeds the byte-shuffle row
    // operations and the scalar fallback. (A full 256 x 256 product table would
    // cost compilers more constant-evaluation steps than they allow by default.)
    alignas(32) std::array<std::array<u8, 16>, 256> lo{};
    // The 32-byte alignment puts each 16-byte row on a 16-byte boundary, which the aligned loads
    // (_mm_load_si128) in the kernels require.
    alignas(32) std::array<std::array<u8, 16>, 256> hi{};

    constexpr Tables() {
        u32 x = 1;
        // Repeated doubling from 1 visits all 255 non-zero values before it returns to 1. When bit
        // 8 appears, XOR with 0x11D brings the value back into a byte: 0x80 becomes 0x100 and then
        // 0x1D.
        for (u32 i = 0; i < 255; ++i) {
            exp[i] = static_cast<u8>(x);
            exp[i + 255] = static_cast<u8>(x);
            log[x] = static_cast<u8>(i);
            x <<= 1;
            if (x & 0x100) {
                x ^= 0x11D;
            }
        }
        exp[510] = exp[0];
        exp[511] = exp[1];
        // Starting at 1 keeps zero out of the logarithms. Row 0 and column 0 keep their initial
        // zeros, which are the right products, so the kernels need no special case for zero.
        for (u32 c = 1; c < 256; ++c) {
            for (u32 n = 1; n < 16; ++n) {
                lo[c][n] = exp[log[c] + log[n]];
                hi[c][n] = exp[log[c] + log[n << 4]];
            }
        }
    }
};

// Built at compile time so that other translation units may use the tables
// during their own static initialisation.
constexpr Tables kTables{};

constexpr const Tables& tables() {
    return kTables;
}

// Works on 8 bytes at a time. memcpy makes the loads valid for any alignment, and XOR gives the
// same bytes on either byte order.
void add_scalar(u8* dst, const u8* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 a;
        u64 b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i) {
        dst[i] ^= src[i];
    }
}

// Needs at least one source, since the first is loaded unconditionally. Each word of dst is stored
// after all sources were read at that position, so dst may itself be one of the sources; sum_into
// depends on this to carry a partial sum.
void sum_scalar(u8* dst, const u8* const* srcs, std::size_t count, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        u64 a;
        std::memcpy(&a, srcs[0] + i, 8);
        for (std::size_t s = 1; s < count; ++s) {
            u64 b;
            std::memcpy(&b, srcs[s] + i, 8);
            a ^= b;
        }
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i) {
        u8 a = srcs[0][i];
        for (std::size_t s = 1; s < count; ++s) {
            a ^= srcs[s][i];
        }
        dst[i] = a;
    }
}

// Example for c = 2 and the byte 0x93: lo[2][3] is 0x06, hi[2][9] is 0x3D, and their XOR 0x3B is
// the product. A coefficient of 0 picks the zero rows and leaves dst unchanged.
void mul_add_scalar(u8* dst, const u8* src, u8 c, std::size_t n) {
    const u8* lo = tables().lo[c].data();
    const u8* hi = tables().hi[c].data();
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] ^= static_cast<u8>(lo[src[i] & 15] ^ hi[src[i] >> 4]);
    }
}

void mul_scalar(u8* dst, u8 c, std::size_t n) {
    const u8* lo = tables().lo[c].data();
    const u8* hi = tables().hi[c].data();
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<u8>(lo[dst[i] & 15] ^ hi[dst[i] >> 4]);
    }
}

void add2_scalar(u8* dst1, u8* dst2, const u8* src, std::size_t n) {
    add_scalar(dst1, src, n);
    add_scalar(dst2, src, n);
}

// Doubling without a table. The cast drops bit 8, so the reduction needs just the low byte 0x1D of
// the polynomial: 0x93 shifts to 0x126, keeps 0x26, and 0x26 ^ 0x1D is 0x3B.
u8 times2(u8 x) {
    return static_cast<u8>((x << 1) ^ ((x & 0x80) ? 0x1D : 0));
}

// Computes dst = 2 * dst + src, one step of Horner's scheme: starting from zero, the rows a, b, c
// in turn give 4a + 2b + c.
void mul2_add_scalar(u8* dst, const u8* src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<u8>(times2(dst[i]) ^ src[i]);
    }
}

// Term by term through the selected multiply-add (what has no one-pass kernel).
void mul_sum_by_terms(u8* dst, const u8* const* srcs, const u8* coefs, std::size_t count, std::size_t n) {
    // dst is cleared before any source is read, so it must not overlap a source. With no terms the
    // result is a zero row.
    std::memset(dst, 0, n);
    for (std::size_t s = 0; s < count; ++s) {
        mul_add_assign(dst, srcs[s], coefs[s], n);
    }
}

#ifdef KAVO_FEC_X86
// Loads each piece of src once for both destinations, which saves a second pass over it. Fewer
// than 32 remaining bytes go to the scalar version.
__attribute__((target("avx2"))) void add2_avx2(u8* dst1, u8* dst2, const u8* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i* d1 = reinterpret_cast<__m256i*>(dst1 + i);
        __m256i* d2 = reinterpret_cast<__m256i*>(dst2 + i);
        _mm256_storeu_si256(d1, _mm256_xor_si256(_mm256_loadu_si256(d1), s));
        _mm256_storeu_si256(d2, _mm256_xor_si256(_mm256_loadu_si256(d2), s));
    }
    add2_scalar(dst1 + i, dst2 + i, src + i, n - i);
}

// 2 * x: shift left, and reduce by 0x1D where the top bit fell off.
__attribute__((target("avx2"))) void mul2_add_avx2(u8* dst, const u8* src, std::size_t n) {
    const __m256i poly = _mm256_set1_epi8(0x1D);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // Seen as signed, a byte with its top bit set is negative, so the compare gives 0xFF there
        // and 0 elsewhere; the AND leaves 0x1D where a reduction is due.
        const __m256i carry = _mm256_and_si256(_mm256_cmpgt_epi8(zero, d), poly);
        // Adding d to itself is the left shift by one: AVX2 has no shift for single bytes, and a
        // byte-wise add keeps the carry out of the neighbour.
        const __m256i twice = _mm256_xor_si256(_mm256_add_epi8(d, d), carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(twice, s));
    }
    mul2_add_scalar(dst + i, src + i, n - i);
}

// The 16-byte form of add2_avx2, which select_row_ops uses when AVX2 is missing.
void add2_sse2(u8* dst1, u8* dst2, const u8* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i* d1 = reinterpret_cast<__m128i*>(dst1 + i);
        __m128i* d2 = reinterpret_cast<__m128i*>(dst2 + i);
        _mm_storeu_si128(d1, _mm_xor_si128(_mm_loadu_si128(d1), s));
        _mm_storeu_si128(d2, _mm_xor_si128(_mm_loadu_si128(d2), s));
    }
    add2_scalar(dst1 + i, dst2 + i, src + i, n - i);
}

// Follows mul2_add_avx2 with 16-byte registers: the signed compare finds the top bits, the byte
// add doubles, and the XOR reduces.
void mul2_add_sse2(u8* dst, const u8* src, std::size_t n) {
    const __m128i poly = _mm_set1_epi8(0x1D);
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i carry = _mm_and_si128(_mm_cmpgt_epi8(zero, d), poly);
        const __m128i twice = _mm_xor_si128(_mm_add_epi8(d, d), carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(twice, s));
    }
    mul2_add_scalar(dst + i, src + i, n - i);
}

// One pass: every source is read once and dst written once, 64 bytes at a time.
__attribute__((target("avx2"))) void sum_avx2(u8* dst, const u8* const* srcs, std::size_t count, std::size_t n) {
    // Both accumulators are stored after all sources were read at these positions, so dst may be a
    // source here as well. count must be at least 1.
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[0] + i));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[0] + i + 32));
        for (std::size_t s = 1; s < count; ++s) {
            a0 = _mm256_xor_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[s] + i)));
            a1 = _mm256_xor_si256(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[s] + i + 32)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), a1);
    }
    if (i + 32 <= n) { // a 32-byte rest, as the decoder's coefficient rows have
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[0] + i));
        for (std::size_t s = 1; s < count; ++s) {
            a = _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[s] + i)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a);
        i += 32;
    }
    // At most 31 bytes are left. sum_scalar starts at offset 0, so it gets source pointers moved
    // forward by i; the fixed array is why count must not exceed kMaxSumSources.
    if (i < n) {
        const u8* rest[kMaxSumSources];
        for (std::size_t s = 0; s < count; ++s) {
            rest[s] = srcs[s] + i;
        }
        sum_scalar(dst + i, rest, count, n - i);
    }
}

// Goes down in steps: 100 bytes are done as one 64-byte round, one 32-byte round and 4 scalar
// bytes.
__attribute__((target("avx2"))) void add_avx2(u8* dst, const u8* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i + 32));
        __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(a0, b0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), _mm256_xor_si256(a1, b1));
    }
    for (; i + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(a, b));
    }
    add_scalar(dst + i, src + i, n - i);
}

// Looks up 32 products at a time with the two nibble tables of c, then XORs them into dst.
__attribute__((target("avx2"))) void mul_add_avx2(u8* dst, const u8* src, u8 c, std::size_t n) {
    const Tables& t = tables();
    // The AVX2 byte shuffle looks up within each 128-bit half separately, so both halves need a
    // copy of the 16-byte table.
    const __m256i lo =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[c].data())));
    const __m256i hi =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[c].data())));
    const __m256i mask = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(s, mask));
        // There is no byte-wise shift, so the 64-bit shift drags bits in from the neighbouring
        // byte; the mask removes them. It also clears each index's top bit, which would make the
        // shuffle return 0.
        __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(s, 4), mask));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(d, _mm256_xor_si256(l, h)));
    }
    mul_add_scalar(dst + i, src + i, c, n - i);
}

// One pass, 64 bytes at a time: the running sum stays in registers, so each
// term costs its source's load and the nibble shuffles, not a load and store of dst.
__attribute__((target("avx2"))) void mul_sum_avx2(u8* dst, const u8* const* srcs, const u8* coefs, std::size_t count,
                                                  std::size_t n) {
    const Tables& t = tables();
    const __m256i mask = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        __m256i a0 = _mm256_setzero_si256();
        __m256i a1 = _mm256_setzero_si256();
        for (std::size_t s = 0; s < count; ++s) {
            const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[s] + i));
            const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srcs[s] + i + 32));
            const u8 c = coefs[s];
            // A coefficient of 1 needs plain XOR and skips the table loads. A coefficient of 0
            // takes the normal path, where the zero tables add nothing.
            if (c == 1) {
                a0 = _mm256_xor_si256(a0, s0);
                a1 = _mm256_xor_si256(a1, s1);
                continue;
            }
            const __m256i lo =
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[c].data())));
            const __m256i hi =
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[c].data())));
            a0 = _mm256_xor_si256(a0, _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(s0, mask)),
                                                       _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(s0, 4), mask))));
            a1 = _mm256_xor_si256(a1, _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(s1, mask)),
                                                       _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(s1, 4), mask))));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), a0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), a1);
    }
    // Up to 63 bytes remain and are built term by term. They are zeroed first, so dst must not
    // overlap a source. No pointer array is needed, so count has no upper limit here, unlike in
    // sum_avx2.
    if (i < n) {
        std::memset(dst + i, 0, n - i);
        for (std::size_t s = 0; s < count; ++s) {
            mul_add_scalar(dst + i, srcs[s] + i, coefs[s], n - i);
        }
    }
}

// Multiplies the row in place: the same nibble lookups as mul_add_avx2, but the products replace
// dst instead of being added to it.
__attribute__((target("avx2"))) void mul_avx2(u8* dst, u8 c, std::size_t n) {
    const Tables& t = tables();
    const __m256i lo =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[c].data())));
    const __m256i hi =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[c].data())));
    const __m256i mask = _mm256_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(s, mask));
        __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(s, 4), mask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_xor_si256(l, h));
    }
    mul_scalar(dst + i, c, n - i);
}

// Plain XOR in 16-byte steps; add_scalar finishes the last 0 to 15 bytes.
__attribute__((target("ssse3"))) void add_ssse3(u8* dst, const u8* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, b));
    }
    add_scalar(dst + i, src + i, n - i);
}

// SSSE3 is what brings the byte shuffle. Its registers are 16 bytes wide, so a table row fills one
// exactly and needs no copy for a second half.
__attribute__((target("ssse3"))) void mul_add_ssse3(u8* dst, const u8* src, u8 c, std::size_t n) {
    const Tables& t = tables();
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[c].data()));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[c].data()));
    const __m128i mask = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i l = _mm_shuffle_epi8(lo, _mm_and_si128(s, mask));
        __m128i h = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(s, 4), mask));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(d, _mm_xor_si128(l, h)));
    }
    mul_add_scalar(dst + i, src + i, c, n - i);
}

// In-place product for CPUs without AVX2; mul_scalar finishes a rest shorter than 16 bytes.
__attribute__((target("ssse3"))) void mul_ssse3(u8* dst, u8 c, std::size_t n) {
    const Tables& t = tables();
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(t.lo[c].data()));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(t.hi[c].data()));
    const __m128i mask = _mm_set1_epi8(0x0F);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        __m128i l = _mm_shuffle_epi8(lo, _mm_and_si128(s, mask));
        __m128i h = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(s, 4), mask));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(l, h));
    }
    mul_scalar(dst + i, c, n - i);
}
#endif

// One complete set of kernels. select_row_ops fills it by position, so the field order must match
// its lists; add and mul2_add have the same signature, and swapping them would still compile.
struct RowOps {
    void (*sum)(u8*, const u8* const*, std::size_t, std::size_t);
    void (*add)(u8*, const u8*, std::size_t);
    void (*mul_add)(u8*, const u8*, u8, std::size_t);
    void (*mul)(u8*, u8, std::size_t);
    void (*add2)(u8*, u8*, const u8*, std::size_t);
    void (*mul2_add)(u8*, const u8*, std::size_t);
    void (*mul_sum)(u8*, const u8* const*, const u8*, std::size_t, std::size_t);
    const char* name;
};

// Tries the widest instruction set first. A kernel must not run on a CPU that lacks its
// instructions, so every vector set is returned behind its own CPU check.
RowOps select_row_ops() {
#ifdef KAVO_FEC_X86
    // Makes the feature checks below valid even when this runs during static initialisation,
    // before the runtime may have filled in the CPU data.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return {sum_avx2, add_avx2, mul_add_avx2, mul_avx2, add2_avx2, mul2_add_avx2, mul_sum_avx2, "avx2"};
    }
    if (__builtin_cpu_supports("ssse3")) {
        // The sum and mul_sum slots have no 16-byte kernel: sums use the 8-byte scalar loop, and
        // weighted sums go term by term through mul_add_assign, which does reach the SSSE3
        // kernels.
        return {sum_scalar, add_ssse3, mul_add_ssse3, mul_ssse3, add2_sse2, mul2_add_sse2, mul_sum_by_terms, "ssse3"};
    }
#endif
    return {sum_scalar, add_scalar, mul_add_scalar, mul_scalar, add2_scalar, mul2_add_scalar, mul_sum_by_terms, "table"};
}

// The choice is made at the first call and kept. Initialisation of a local static is thread-safe
// and also works when another file's static initialiser is the first caller.
const RowOps& row_ops() {
    static const RowOps ops = select_row_ops();
    return ops;
}

} // namespace

// These pointers let other code multiply single bytes as kExp[kLog[a] + kLog[b]]. Both factors
// must be non-zero, since kLog[0] reads 0 just like kLog[1].
const u8* const kExp = kTables.exp.data();
const u8* const kLog = kTables.log.data();

void add_assign(u8* dst, const u8* src, std::size_t n) {
    row_ops().add(dst, src, n);
}

void sum_into(u8* dst, const u8* const* srcs, std::size_t count, std::size_t n) {
    if (n == 0) {
        return; // an empty row may have no storage, and memset takes no null pointer
    }
    // The kernels read the first source unconditionally, so the empty sum is settled here as a
    // zero row.
    if (count == 0) {
        std::memset(dst, 0, n);
        return;
    }
    const RowOps& ops = row_ops();
    const std::size_t first = std::min(count, kMaxSumSources);
    ops.sum(dst, srcs, first, n);
    // Each later round adds up to kMaxSumSources - 1 sources, because one slot holds dst. If the
    // limit were 4, ten sources would take rounds of 4, 3 and 3. dst is already overwritten by
    // then, so it must not be among the sources after the first round.
    for (std::size_t s = first; s < count; s += kMaxSumSources - 1) {
        // Further sources in batches that carry the sum so far as their first.
        const u8* batch[kMaxSumSources];
        batch[0] = dst;
        const std::size_t take = std::min(count - s, kMaxSumSources - 1);
        std::copy(srcs + s, srcs + s + take, batch + 1);
        ops.sum(dst, batch, take + 1, n);
    }
}

// Shortcuts for the two coefficients that need no multiplication: 0 adds nothing, and 1 is a plain
// XOR.
void mul_add_assign(u8* dst, const u8* src, u8 c, std::size_t n) {
    if (c == 0) {
        return;
    }
    if (c == 1) {
        row_ops().add(dst, src, n);
        return;
    }
    row_ops().mul_add(dst, src, c, n);
}

void mul_assign(u8* dst, u8 c, std::size_t n) {
    // The test for n comes before the memset below, so an empty row with a null pointer never
    // reaches it.
    if (c == 1 || n == 0) {
        return;
    }
    if (c == 0) {
        std::memset(dst, 0, n);
        return;
    }
    row_ops().mul(dst, c, n);
}

// Adds src to both rows, as two add_assign calls would, but the vector kernels read src once.
void add2_assign(u8* dst1, u8* dst2, const u8* src, std::size_t n) {
    row_ops().add2(dst1, dst2, src, n);
}

// Doubles dst in the field and then adds src, so dst must hold a valid row beforehand.
void mul2_add_assign(u8* dst, const u8* src, std::size_t n) {
    row_ops().mul2_add(dst, src, n);
}

void mul_sum_into(u8* dst, const u8* const* srcs, const u8* coefs, std::size_t count, std::size_t n) {
    // Keeps a possibly null dst of an empty row away from the memset inside the kernels. A count
    // of 0 needs no check, as the kernels then write zeros.
    if (n == 0) {
        return;
    }
    row_ops().mul_sum(dst, srcs, coefs, count, n);
}

// Gives "avx2", "ssse3" or "table", and makes the kernel choice if no row operation has run yet.
const char* row_ops_backend() {
    return row_ops().name;
}

} // namespace net::fec::gf256
