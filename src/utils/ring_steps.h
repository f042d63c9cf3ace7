#pragma once
// Steps around a ring, shared by the generated meshes.

#include "utils/types.h"

namespace Kavo {

inline constexpr r32 kRingTwoPi = 6.2831855f;

// φ of step k of S. With S = 0 there is a single step at φ = 0 instead of 0/0.
inline r32 ring_azimuth(i32 k, i32 segments) {
    return segments > 0 ? static_cast<r32>(k) * kRingTwoPi / static_cast<r32>(segments) : 0.0f;
}

} // namespace Kavo
