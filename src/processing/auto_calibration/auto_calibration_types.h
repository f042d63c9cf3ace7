#pragma once
// The records continuous auto calibration hands between keyframe matching,
// the observation ring and the rotation solver.

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

// One matched feature seen by two cameras at one moment. Pixels are in each
// camera's full image, y counted from the bottom row; sizes are the images'
// when the keyframe was matched ((1, 1) when a capture or texture was missing).
struct AutoCalibrationObservation {
    i32 camera_a = 0;
    i32 camera_b = 0;
    Vec2 point_a;
    Vec2 point_b;
    Vec2i size_a;
    Vec2i size_b;
};
static_assert(sizeof(AutoCalibrationObservation) == 40, "observation record is 40 bytes");

} // namespace Kavo
