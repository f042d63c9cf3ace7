#pragma once
// Test data shared by the FEC tests: reproducible pseudo-random source bytes.

#include <cstddef>
#include <random>
#include <vector>

#include "utils/types.h"

namespace net::fec::test {

// n bytes from a Mersenne Twister seeded with seed (the same bytes on every run).
inline std::vector<u8> random_bytes(std::size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> v(n);
    for (auto& b : v) {
        b = static_cast<u8>(rng());
    }
    return v;
}

} // namespace net::fec::test
