#pragma once
// Vertex data of the generated wireframe cylinder of stacked rings.

#include "math/vec.h"
#include "utils/pod_vec.h"

namespace Kavo {

// Line segments (two vertices each) of `rings` unit circles in the xz plane,
// stacked along y and centred on y = 0, joined by vertical segments. The ring
// spacing is 2π·cellRatio/segments, so cellRatio 1 makes square cells.
// rings <= 0 or segments < 0 gives nothing. The caller owns the buffer.
PodVec<Vec3> ring_cylinder_lines(i32 rings, i32 segments, r32 cellRatio);

} // namespace Kavo
