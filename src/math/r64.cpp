/*
 * Copies a double's bits with memcpy, compares by absolute difference, and floors before
 * converting, so -0.5 becomes -1.
 */
#include "math/r64.h"

#include <cmath>
#include <cstring>

#include "utils/checked_cast.h"

namespace Kavo {

u64 r64_bits(r64 value) {
    u64 bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

bool r64_nearly_equal(r64 a, r64 b, r64 epsilon) {
    return epsilon > std::fabs(a - b);
}
i64 r64_floor_to_i64(r64 value) {
    return KAVO_CAST(i64, std::floor(value));
}

} // namespace Kavo
