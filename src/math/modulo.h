#pragma once
// Wrap-around sequence numbers, gcd and the aspect-ratio fit of output layouts.

#include "utils/types.h"

namespace Kavo {

// a is newer than b when it lies at most half the number space ahead of it
// (modulo 2^8, 2^16, 2^32). seq16 takes u32 values that must fit in i32.
bool seq8_is_newer(u8 a, u8 b);
bool seq16_is_newer(u32 a, u32 b);
bool seq32_is_newer(u32 a, u32 b);

// Euclid by truncating remainders; gcd(0, b) = b. Negative arguments are not
// made positive: the result carries the sign of the last non-zero remainder
// (gcd(12, -18) = -6, gcd(-12, 18) = 6). gcd(-1, INT32_MIN) is -1.
i32 gcd(i32 a, i32 b);

// The largest size with exactly the reduced ratio rw : rh that fits into
// width × height; at least the reduced ratio itself.
void fit_aspect(i32 rw, i32 rh, i32* width, i32* height);

} // namespace Kavo
