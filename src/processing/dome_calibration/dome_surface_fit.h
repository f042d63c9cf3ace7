#pragma once
// The dome calibration's surface fit over the calibration tools' polynomial
// surface (fit_dome_surface / evaluate_dome_surface): monitor pixels to the
// direction they show, one degree-8 polynomial per component.

#include "processing/dome_calibration/dome_solving.h"
#include "processing/dome_surface_fitter.h"

namespace Kavo {

class PolynomialDomeSurfaceFit final : public DomeSurfaceFit {
public:
    void fit(std::vector<DomeCorrespondence> correspondences, const std::atomic<bool>& run) override;
    Vec3 evaluate(r32 x, r32 y) const override;

private:
    DomeSurface surface_;
};

} // namespace Kavo
