#pragma once
// Double helpers: bit pattern, tolerant comparison, checked floor.

#include "utils/types.h"

namespace Kavo {
u64 r64_bits(r64 value);
bool r64_nearly_equal(r64 a, r64 b, r64 epsilon); // epsilon > |a - b|, strictly
i64 r64_floor_to_i64(r64 value);                  // aborts when out of i64 range
} // namespace Kavo
