/*
 * Computes a 64-bit hash by mixing the input in 8-byte blocks, then the 0 to 7 bytes left over,
 * then a final scramble.
 */
#include "utils/murmur_hash.h"

#include <cstring>

namespace Kavo {

u64 murmur_hash64a(const void* bytes, u32 length, u64 seed) {
    constexpr u64 m = 0xC6A4A7935BD1E995ull;
    constexpr int r = 47;
    const auto* data = static_cast<const u8*>(bytes);
    u64 h = seed ^ (static_cast<u64>(length) * m);

    const u32 blocks = length / 8;
    for (u32 i = 0; i < blocks; ++i) {
        u64 k = 0;
        // memcpy because the input may have no 8-byte alignment.
        std::memcpy(&k, data + static_cast<std::size_t>(i) * 8, 8); // little-endian host
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }

    const u8* tail = data + static_cast<std::size_t>(blocks) * 8;
    // Falls through on purpose. A length of 13 gives one block and 5 tail bytes: it enters at case
    // 5, mixes tail[4] down to tail[0] and multiplies once. A multiple of 8 skips the step.
    switch (length & 7) {
    case 7:
        h ^= static_cast<u64>(tail[6]) << 48;
        [[fallthrough]];
    case 6:
        h ^= static_cast<u64>(tail[5]) << 40;
        [[fallthrough]];
    case 5:
        h ^= static_cast<u64>(tail[4]) << 32;
        [[fallthrough]];
    case 4:
        h ^= static_cast<u64>(tail[3]) << 24;
        [[fallthrough]];
    case 3:
        h ^= static_cast<u64>(tail[2]) << 16;
        [[fallthrough]];
    case 2:
        h ^= static_cast<u64>(tail[1]) << 8;
        [[fallthrough]];
    case 1:
        h ^= static_cast<u64>(tail[0]);
        h *= m;
        break;
    default:
        break;
    }

    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

} // namespace Kavo
