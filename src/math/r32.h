#pragma once
// Float helpers: bit patterns, tolerant comparison, checked roundings, and
// decibel conversions of audio levels.

#include "utils/types.h"

namespace Kavo {

u32 r32_bits(r32 value); // IEEE-754 pattern; the settings writers spot NaN and infinities by it
bool r32_nearly_equal(r32 a, r32 b, r32 epsilon); // epsilon > |a - b|, strictly
i32 r32_floor_to_i32(r32 value);                  // aborts when out of i32 range
i32 r32_ceil_to_i32(r32 value);
bool r32_is_inf(r32 value); // +inf and -inf only

// 20 · log10(max(x, 2^-23)): silence reads about -138.47 dB.
r32 amplitude_to_db(r32 amplitude);
r32 db_to_amplitude(r32 db);
// The scale of the GUI's level meter: 18 dB above the plain one.
r32 amplitude_to_db18(r32 amplitude);
r32 db18_to_amplitude(r32 db);

} // namespace Kavo
