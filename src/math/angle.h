#pragma once
// Signed difference of two angles in degrees, folded into one turn around
// zero (the transform gizmo and the manual adjustment of video inputs).
#include "utils/types.h"

namespace Kavo {

// a - b folded into [-180, 180), in r32 arithmetic.
r32 angle_difference_degrees(r32 a, r32 b);

} // namespace Kavo
