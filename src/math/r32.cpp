/*
 * Wraps bit access, comparison, rounding and decibel conversion of floats.
 */
#include "math/r32.h"

#include <cmath>
#include <cstring>

#include "utils/checked_cast.h"

namespace Kavo {

u32 r32_bits(r32 value) {
    u32 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool r32_nearly_equal(r32 a, r32 b, r32 epsilon) {
    // False when either value is NaN, and also for two equal infinities, whose difference is NaN.
    return epsilon > std::fabs(a - b);
}
i32 r32_floor_to_i32(r32 value) {
    return KAVO_CAST(i32, std::floor(value));
}
i32 r32_ceil_to_i32(r32 value) {
    return KAVO_CAST(i32, std::ceil(value));
}
bool r32_is_inf(r32 value) {
    return std::isinf(value);
}

r32 amplitude_to_db(r32 amplitude) {
    constexpr r32 kFloor = 1.1920929e-7f; // 2^-23
    // The floor keeps log10 away from 0 and negative input; NaN fails the comparison and takes the
    // floor too.
    return 20.0f * std::log10(amplitude > kFloor ? amplitude : kFloor);
}
r32 db_to_amplitude(r32 db) {
    return std::pow(10.0f, db / 20.0f);
}
r32 amplitude_to_db18(r32 amplitude) {
    return amplitude_to_db(amplitude) + 18.0f;
}
r32 db18_to_amplitude(r32 db) {
    return std::pow(10.0f, (db - 18.0f) / 20.0f);
}

} // namespace Kavo
