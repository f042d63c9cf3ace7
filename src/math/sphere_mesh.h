#pragma once
// Vertex data of the generated unit spheres (the mesh factory uploads it).
//
// Centred on the origin, radius 1, y up. The point at polar angle θ (0 at the
// top pole, π at the bottom) and azimuth φ is (sin θ cos φ, cos θ, sin θ sin φ).
// The caller owns the returned buffers.

#include "math/vec.h"
#include "utils/pod_vec.h"

namespace Kavo {

struct SphereStrip {
    PodVec<Vec3> positions;
    PodVec<Vec2> texCoords; // one per position
};

// One triangle strip over all bands: per band 2·segments + 4 vertices, the
// first and last of each band joining vertices that make degenerate triangles
// chaining the bands. rings <= 0 gives empty arrays.
SphereStrip sphere_strip(i32 rings, i32 segments);

// Line segments (two vertices each): per band and per k in 0..segments a
// meridian piece and a piece of the band's upper parallel, 4 vertices each.
// rings <= 0 or segments < 0 gives nothing.
PodVec<Vec3> sphere_lines(i32 rings, i32 segments);

} // namespace Kavo
