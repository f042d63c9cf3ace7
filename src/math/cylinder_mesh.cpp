/*
 * Walks the rings in order and emits independent vertex pairs: each azimuth step adds one ring
 * edge and, except on the last ring, one vertical edge to the next ring.
 */
#include "math/cylinder_mesh.h"

#include <cmath>

#include "utils/ring_steps.h"

namespace Kavo {


PodVec<Vec3> ring_cylinder_lines(i32 rings, i32 segments, r32 cellRatio) {
    PodVec<Vec3> out;
    if (rings <= 0 || segments < 0) {
        return out;
    }
    const r32 h = segments > 0 ? kRingTwoPi * cellRatio / static_cast<r32>(segments) : 0.0f;
    // Half the stack height below 0: 3 rings with h = 0.5 lie at -0.5, 0 and 0.5.
    const r32 y0 = -h * static_cast<r32>(rings - 1) / 2.0f;
    for (i32 i = 0; i < rings; ++i) {
        const r32 y = y0 + static_cast<r32>(i) * h;
        const r32 yNext = y0 + static_cast<r32>(i + 1) * h;
        const bool last = i == rings - 1;
        // Runs segments + 1 times, so 3 rings of 4 segments give 5 * (4 + 4 + 2) = 50 vertices.
        for (i32 k = 0; k <= segments; ++k) {
            const r32 phiA = ring_azimuth(k, segments);
            const r32 phiB = ring_azimuth(k + 1, segments);
            const r32 ca = std::cos(phiA), sa = std::sin(phiA);
            if (!last) {
                out.push({ca, y, sa});
                out.push({ca, yNext, sa});
            }
            out.push({ca, y, sa});
            out.push({std::cos(phiB), y, std::sin(phiB)});
        }
    }
    return out;
}

} // namespace Kavo
