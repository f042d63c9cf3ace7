#pragma once
// Arithmetic in GF(2^8) with the RaptorQ field polynomial x^8 + x^4 + x^3 + x^2 + 1
// (0x11D), and the bulk row operations the codec spends its time in.

#include "utils/types.h"

#include <cstddef>

namespace net::fec::gf256 {

// exp table doubled so that exp[log a + log b] needs no reduction.
extern const u8* const kExp; // 512 entries
extern const u8* const kLog; // 256 entries, kLog[0] unused

inline u8 mul(u8 a, u8 b) {
    if (a == 0 || b == 0) {
        return 0;
    }
    return kExp[kLog[a] + kLog[b]];
}

inline u8 inv(u8 a) {
    return kExp[255 - kLog[a]];
} // a != 0

inline u8 div(u8 a, u8 b) { // b != 0
    if (a == 0) {
        return 0;
    }
    return kExp[kLog[a] + 255 - kLog[b]];
}

// alpha^i for i >= 0.
inline u8 alpha_pow(u32 i) {
    return kExp[i % 255];
}

// dst[i] ^= src[i]
void add_assign(u8* dst, const u8* src, std::size_t n);
// dst[i] = srcs[0][i] ^ ... ^ srcs[count - 1][i] in one pass (zeros when count
// is 0). dst may be srcs[0] but no other source.
inline constexpr std::size_t kMaxSumSources = 32; // per pass; more go in further passes
void sum_into(u8* dst, const u8* const* srcs, std::size_t count, std::size_t n);
// dst[i] = coefs[0] * srcs[0][i] ^ ... ^ coefs[count - 1] * srcs[count - 1][i]
// in one pass (each source read once, dst written once; zeros when count is 0).
// dst may not be a source.
void mul_sum_into(u8* dst, const u8* const* srcs, const u8* coefs, std::size_t count, std::size_t n);
// dst[i] ^= c * src[i]
void mul_add_assign(u8* dst, const u8* src, u8 c, std::size_t n);
// dst[i] = c * dst[i]
void mul_assign(u8* dst, u8 c, std::size_t n);
// dst1[i] ^= src[i], dst2[i] ^= src[i] (one pass over src)
void add2_assign(u8* dst1, u8* dst2, const u8* src, std::size_t n);
// dst[i] = 2 * dst[i] + src[i] (one step of a running sum in powers of alpha)
void mul2_add_assign(u8* dst, const u8* src, std::size_t n);

// Which implementation the row operations use ("avx2", "ssse3" or "table").
const char* row_ops_backend();

} // namespace net::fec::gf256
