/*
 * Orders wrapping counters by their signed distance, and sizes layouts by reducing a ratio with
 * gcd and scaling it by a whole factor.
 */
#include "math/modulo.h"

#include <algorithm>

#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// 1 is newer than 255, as d = -254. Exactly 128 apart, each value counts as newer than the other.
bool seq8_is_newer(u8 a, u8 b) {
    const i32 d = static_cast<i32>(a) - static_cast<i32>(b);
    return (d > 0 && d <= 128) || d <= -128;
}

bool seq16_is_newer(u32 a, u32 b) {
    const i32 d = KAVO_CAST(i32, a) - KAVO_CAST(i32, b);
    return (d > 0 && d <= 32768) || d <= -32768;
}

bool seq32_is_newer(u32 a, u32 b) {
    // Widened because a difference of two u32 values can exceed i32.
    const i64 d = static_cast<i64>(a) - static_cast<i64>(b);
    return (d > 0 && d <= 2147483648LL) || d <= -2147483648LL;
}

i32 gcd(i32 a, i32 b) {
    while (a != 0) {
        // Any remainder by -1 is 0; INT32_MIN % -1 would trap on x86.
        const i32 t = a == -1 ? 0 : b % a;
        b = a;
        a = t;
    }
    return b;
}

void fit_aspect(i32 rw, i32 rh, i32* width, i32* height) {
    KAVO_ASSERT(width != nullptr && height != nullptr);
    const i32 g = gcd(rw, rh);
    KAVO_ASSERT(g > 0);
    const i32 a = rw / g;
    const i32 b = rh / g;
    if (*width < a || *height < b) {
        *width = a;
        *height = b;
        return;
    }
    // 16:9 in 1920 x 1200 gives min(120, 133) = 120, hence 1920 x 1080.
    const i32 k = std::min(*width / a, *height / b);
    *width = a * k;
    *height = b * k;
}

} // namespace Kavo
