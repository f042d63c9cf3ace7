#pragma once
// MurmurHash64A (64-bit, for 64-bit platforms) exactly as its author published
// it: the texture factory keys its content cache with it (seed 0), so values
// must stay stable.

#include "utils/types.h"

namespace Kavo {
u64 murmur_hash64a(const void* bytes, u32 length, u64 seed);
} // namespace Kavo

using Kavo::murmur_hash64a;
