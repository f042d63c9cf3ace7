#pragma once
// A smooth surface through scattered samples of a mapping from a 2D position
// (a dome monitor's pixel column a and row b) to a 3D value (the ray through
// that pixel): one bivariate polynomial per output component, degree up to 8
// in each variable (a full 9 x 9 tensor product), fitted by least squares.
//
// Positions are normalised before they enter the polynomial: each component
// keeps the samples' centre (a0, b0) and half extent (sa, sb) and evaluates
// powers of ((a - a0) / sa, (b - b0) / sb), which stay within [-1, 1] over the
// samples; powers of raw pixel columns up to 1920^8 would make the fit
// numerically meaningless.
//
// fit_dome_surface runs on the caller's worker thread and blocks it for up to
// three solves; evaluate_dome_surface reads only its arguments (any thread).

#include <array>
#include <atomic>
#include <vector>

#include "math/vec.h"
#include "utils/types.h"

namespace Kavo {

inline constexpr i32 kDomeSurfaceDegree = 8;
inline constexpr i32 kDomeSurfaceCoefficients = (kDomeSurfaceDegree + 1) * (kDomeSurfaceDegree + 1);

struct DomeSurfaceSample {
    r32 a = 0.0f;
    r32 b = 0.0f;
    r32 x = 0.0f;
    r32 y = 0.0f;
    r32 z = 0.0f;
};

// c[9 i + j] multiplies ((a - a0) / sa)^i ((b - b0) / sb)^j.
struct DomeSurfacePolynomial {
    r64 a0 = 0.0;
    r64 b0 = 0.0;
    r64 sa = 1.0;
    r64 sb = 1.0;
    std::array<r64, kDomeSurfaceCoefficients> c{};
};

// The x, y and z components. A plain value the caller copies and keeps.
struct DomeSurface {
    std::array<DomeSurfacePolynomial, 3> components{};
};

// Fits x, y and z in turn. Before each component `running` is read once
// (another thread clears it to stop): once it reads false, that component and
// the ones after it stay zero. No samples give the all-zero surface.
DomeSurface fit_dome_surface(std::vector<DomeSurfaceSample> samples, const std::atomic<bool>* running);

// The surface at (a, b). Values beyond the float range saturate at the
// largest float of their sign; NaN stays NaN.
Vec3 evaluate_dome_surface(const DomeSurface& surface, r32 a, r32 b);

// The surface at every column a = 0 .. count - 1 of row b, the same values
// as evaluate_dome_surface at (a, b): the row's part of each polynomial is
// summed once, leaving nine terms per pixel and component.
void evaluate_dome_surface_row(const DomeSurface& surface, r32 b, i32 count, Vec3* out);

// One component at (a, b) in doubles.
r64 dome_surface_value(const DomeSurfacePolynomial& p, r64 a, r64 b);

} // namespace Kavo
