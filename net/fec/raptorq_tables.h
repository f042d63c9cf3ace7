#pragma once
// Constant tables of the RaptorQ code (RFC 6330).

#include "utils/types.h"

namespace net::fec {

// One row of the systematic index table: for an extended source block of
// `k_prime` symbols, the systematic index J(K'), the number of LDPC symbols S,
// of HDPC symbols H and of LT symbols W.
struct SystematicIndexEntry {
    u16 k_prime;
    u16 j;
    u16 s;
    u16 h;
    u16 w;
};

inline constexpr int kSystematicIndexCount = 477;
inline constexpr u32 kMaxSourceSymbols = 56403;

extern const u32 kRandV0[256];
extern const u32 kRandV1[256];
extern const u32 kRandV2[256];
extern const u32 kRandV3[256];
// Cumulative degree distribution f[0..30] over 2^20.
extern const u32 kDegreeDistribution[31];
extern const SystematicIndexEntry kSystematicIndices[kSystematicIndexCount];

} // namespace net::fec
