/*
 * Generates unit-sphere vertices band by band from the top pole down, either as one textured
 * triangle strip or as separate line segments. Both builders take the band's two polar angles from
 * polar, step around it with ring_azimuth and turn each angle pair into a position with
 * sphere_point.
 */
#include "math/sphere_mesh.h"

#include <cmath>

#include "utils/ring_steps.h"

namespace Kavo {

static constexpr r32 kSpherePi = 3.1415927f;

static Vec3 sphere_point(r32 theta, r32 phi) {
    const r32 st = std::sin(theta);
    return {st * std::cos(phi), std::cos(theta), st * std::sin(phi)};
}

// Runs from 0 at i = 0 to about pi at i = rings; rings must not be 0, which the callers' loops
// ensure by not running then.
static r32 polar(i32 i, i32 rings) {
    return static_cast<r32>(i) * kSpherePi / static_cast<r32>(rings);
}

SphereStrip sphere_strip(i32 rings, i32 segments) {
    SphereStrip out;
    for (i32 i = 0; i < rings; ++i) {
        const r32 theta0 = polar(i, rings);
        const r32 theta1 = polar(i + 1, rings);
        const r32 v0 = 1.0f - theta0 / kSpherePi;
        const r32 v1 = 1.0f - theta1 / kSpherePi;

        // Extra vertex that links this band to the one above. With 4 segments a band has 1 + 5 * 2
        // + 1 = 12 vertices.
        out.positions.push(sphere_point(theta0, 0.0f));
        out.texCoords.push({1.0f, v0});
        for (i32 j = 0; j <= segments; ++j) {
            const r32 phi = ring_azimuth(j, segments);
            const r32 u = 1.0f - phi / kRingTwoPi;
            out.positions.push(sphere_point(theta0, phi));
            out.texCoords.push({u, v0});
            out.positions.push(sphere_point(theta1, phi));
            out.texCoords.push({u, v1});
        }
        out.positions.push(sphere_point(theta1, kRingTwoPi));
        out.texCoords.push({0.0f, v1});
    }
    return out;
}

PodVec<Vec3> sphere_lines(i32 rings, i32 segments) {
    PodVec<Vec3> out;
    if (rings <= 0 || segments < 0) {
        return out;
    }
    for (i32 i = 0; i < rings; ++i) {
        const r32 theta0 = polar(i, rings);
        const r32 theta1 = polar(i + 1, rings);
        // The end is inclusive, so 2 rings and 4 segments give 2 * 5 * 4 = 40 vertices.
        for (i32 k = 0; k <= segments; ++k) {
            const r32 phiA = ring_azimuth(k, segments);
            const r32 phiB = ring_azimuth(k + 1, segments);
            out.push(sphere_point(theta0, phiA));
            out.push(sphere_point(theta1, phiA));
            out.push(sphere_point(theta0, phiA));
            out.push(sphere_point(theta0, phiB));
        }
    }
    return out;
}

} // namespace Kavo
