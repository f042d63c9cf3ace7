/*
 * Adapts the polynomial surface to the worker's interface: fit flattens each pixel and direction
 * into one sample and keeps the solved surface, which evaluate then reads, so fit must come first.
 */
#include "processing/dome_calibration/dome_surface_fit.h"

namespace Kavo {

void PolynomialDomeSurfaceFit::fit(std::vector<DomeCorrespondence> correspondences, const std::atomic<bool>& run) {
    std::vector<DomeSurfaceSample> samples;
    samples.reserve(correspondences.size());
    for (const DomeCorrespondence& c : correspondences) {
        samples.push_back({c.board.x, c.board.y, c.direction.x, c.direction.y, c.direction.z});
    }
    surface_ = fit_dome_surface(std::move(samples), &run);
}

Vec3 PolynomialDomeSurfaceFit::evaluate(r32 x, r32 y) const {
    return evaluate_dome_surface(surface_, x, y);
}

} // namespace Kavo
