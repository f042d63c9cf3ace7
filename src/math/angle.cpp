#include "math/angle.h"

#include <cmath>

namespace Kavo {

r32 angle_difference_degrees(r32 a, r32 b) {
    r32 d = a + 180.0f - b;
    d = d - std::floor(d / 360.0f) * 360.0f;
    if (d >= 360.0f) {
        d = 0.0f;
    }
    if (d < 0.0f) {
        d = std::fabs(d) < 1.1920929e-7f ? 0.0f : d + 360.0f;
    }
    return d - 180.0f;
}

} // namespace Kavo
