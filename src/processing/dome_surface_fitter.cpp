/*
 * Fits three polynomials, one per output component, to scattered samples with Ceres and evaluates
 * them at single points or along whole rows. Each fit first derives a centre and scale from the
 * sample positions, then turns each sample into a residual that is linear in the 81 coefficients,
 * and the solver writes the result straight into the surface that is returned. The evaluators must
 * apply the centre and scale stored beside the coefficients, because the coefficients mean nothing
 * without them. Coefficients are laid out with the power of a as the row and the power of b as the
 * column, and every loop here relies on that order.
 */
#include "processing/dome_surface_fitter.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace Kavo {
namespace {

constexpr int kDomeMaxIterations = 50000;
// The limit holds per component, so a whole fit can take about three times this long.
constexpr r64 kMaxSolverSeconds = 20.0;
constexpr size_t kSide = kDomeSurfaceDegree + 1;

// Powers 0..8 of t.
template <typename T> std::array<T, kSide> powers(T t) {
    std::array<T, kSide> p;
    p[0] = T(1.0);
    for (size_t i = 1; i < kSide; ++i) {
        p[i] = p[i - 1] * t;
    }
    return p;
}

// One component's value at one sample minus its target. The basis values are
// data (the centre and scale are fixed before the solve), so they are
// computed once.
struct ValError {
    // Same order as the coefficients: entry n is the factor of c[n].
    std::array<r64, kDomeSurfaceCoefficients> basis;
    r64 target;

    // T is a plain double or a Ceres dual number. Only c carries derivatives, so the derivative by
    // c[n] is simply basis[n].
    template <typename T> bool operator()(const T* c, T* residual) const {
        T sum(0.0);
        for (size_t n = 0; n < basis.size(); ++n) {
            sum += c[n] * T(basis[n]);
        }
        residual[0] = sum - T(target);
        return true;
    }
};

std::array<r64, kDomeSurfaceCoefficients> basis_at(const DomeSurfacePolynomial& p, r64 a, r64 b) {
    const std::array<r64, kSide> pa = powers((a - p.a0) / p.sa);
    const std::array<r64, kSide> pb = powers((b - p.b0) / p.sb);
    std::array<r64, kDomeSurfaceCoefficients> out;
    for (size_t i = 0; i < kSide; ++i) {
        for (size_t j = 0; j < kSide; ++j) {
            // The power of a picks the row, that of b the column: i = 2, j = 3 lands at 9 * 2 + 3
            // = 21. sum_with_powers and both evaluators read c in this order.
            out[kSide * i + j] = pa[i] * pb[j];
        }
    }
    return out;
}

// Centre and half extent of the sample positions (extent 1 where they do not spread).
void normalise_to(const std::vector<DomeSurfaceSample>& samples, DomeSurfacePolynomial* p) {
    r64 minA = std::numeric_limits<r64>::max(), maxA = -minA, minB = minA, maxB = -minA;
    for (const DomeSurfaceSample& s : samples) {
        minA = std::min(minA, static_cast<r64>(s.a));
        maxA = std::max(maxA, static_cast<r64>(s.a));
        minB = std::min(minB, static_cast<r64>(s.b));
        maxB = std::max(maxB, static_cast<r64>(s.b));
    }
    p->a0 = 0.5 * (minA + maxA);
    p->b0 = 0.5 * (minB + maxB);
    const r64 ha = 0.5 * (maxA - minA), hb = 0.5 * (maxB - minB);
    // Columns 0 to 1919 give a0 = 959.5 and sa = 959.5, so they map to -1 and 1. Samples that
    // share one column have extent 0; the fallback of 1 avoids 0 / 0.
    p->sa = std::isfinite(ha) && ha > 0.0 ? ha : 1.0;
    p->sb = std::isfinite(hb) && hb > 0.0 ? hb : 1.0;
}

r32 saturate_to_r32(r64 v) {
    constexpr r64 kMax = std::numeric_limits<r32>::max();
    if (std::isnan(v)) {
        return std::numeric_limits<r32>::quiet_NaN();
    }
    // Converting a double beyond the float range is undefined in C++, so the clamp has to come
    // first. Infinities end up at the largest float too.
    return static_cast<r32>(std::clamp(v, -kMax, kMax));
}

r32 component_of(const DomeSurfaceSample& s, size_t component) {
    return component == 0 ? s.x : component == 1 ? s.y : s.z;
}

} // namespace

namespace {

// S = sum over i of pa[i] * (sum over j of c[9 i + j] * pb[j]).
r64 sum_with_powers(const DomeSurfacePolynomial& p, const std::array<r64, kSide>& pa,
                    const std::array<r64, kSide>& pb) {
    r64 sum = 0.0;
    for (size_t i = 0; i < kSide; ++i) {
        const r64* row = p.c.data() + kSide * i;
        r64 inner = 0.0;
        for (size_t j = 0; j < kSide; ++j) {
            inner += row[j] * pb[j];
        }
        sum += pa[i] * inner;
    }
    return sum;
}

} // namespace

r64 dome_surface_value(const DomeSurfacePolynomial& p, r64 a, r64 b) {
    return sum_with_powers(p, powers((a - p.a0) / p.sa), powers((b - p.b0) / p.sb));
}

DomeSurface fit_dome_surface(std::vector<DomeSurfaceSample> samples, const std::atomic<bool>* running) {
    DomeSurface surface;
    if (samples.empty()) {
        // The default surface has scale 1 and zero coefficients, so it evaluates to zero without
        // dividing by zero. Components skipped by a stop behave the same way.
        return surface;
    }
    // hardware_concurrency may return 0 when the count is unknown.
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    for (size_t component = 0; component < surface.components.size(); ++component) {
        // The flag is not looked at inside a solve, so a stop waits for the running component to
        // finish. A null pointer means the fit cannot be stopped.
        if (running != nullptr && !running->load()) {
            break;
        }
        DomeSurfacePolynomial& p = surface.components[component];
        // Must run before basis_at, which bakes the centre and scale into the residuals.
        normalise_to(samples, &p);
        ceres::Problem problem;
        for (const DomeSurfaceSample& s : samples) {
            auto* cost = new ceres::AutoDiffCostFunction<ValError, 1, kDomeSurfaceCoefficients>(
                new ValError{basis_at(p, s.a, s.b), static_cast<r64>(component_of(s, component))});
            // The problem owns the cost and the cost owns its functor, so neither is deleted here.
            // A null loss means plain squared error.
            problem.AddResidualBlock(cost, nullptr, p.c.data());
        }
        ceres::Solver::Options options;
        options.linear_solver_type = ceres::DENSE_QR;
        options.logging_type = ceres::SILENT;
        options.max_num_iterations = kDomeMaxIterations;
        options.max_solver_time_in_seconds = kMaxSolverSeconds;
        options.num_threads = static_cast<int>(std::min<unsigned>(hardware, std::numeric_limits<int>::max()));
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
    }
    samples.clear();
    return surface;
}

Vec3 evaluate_dome_surface(const DomeSurface& surface, r32 a, r32 b) {
    r64 out[3];
    for (size_t k = 0; k < 3; ++k) {
        const DomeSurfacePolynomial& p = surface.components[k];
        const r64 da = (static_cast<r64>(a) - p.a0) / p.sa;
        const r64 db = (static_cast<r64>(b) - p.b0) / p.sb;
        // Nested (Horner) in both variables: no power tables per pixel.
        r64 sum = 0.0;
        // Testing before decrementing lets the unsigned index run from 8 down to 0 without
        // wrapping. Nested example: coefficients 1, 2, 3 at 2 go 3, then 3 * 2 + 2 = 8, then 8 * 2
        // + 1 = 17.
        for (size_t i = kSide; i-- > 0;) {
            const r64* row = p.c.data() + kSide * i;
            r64 inner = 0.0;
            for (size_t j = kSide; j-- > 0;) {
                inner = inner * db + row[j];
            }
            sum = sum * da + inner;
        }
        out[k] = sum;
    }
    return Vec3{saturate_to_r32(out[0]), saturate_to_r32(out[1]), saturate_to_r32(out[2])};
}

void evaluate_dome_surface_row(const DomeSurface& surface, r32 b, i32 count, Vec3* out) {
    // rows[k][i] is the factor of the i-th power of a once b is fixed. `out` needs room for
    // `count` entries; a count of zero or less writes nothing.
    r64 rows[3][kSide];
    for (size_t k = 0; k < 3; ++k) {
        const DomeSurfacePolynomial& p = surface.components[k];
        const r64 db = (static_cast<r64>(b) - p.b0) / p.sb;
        for (size_t i = 0; i < kSide; ++i) {
            const r64* row = p.c.data() + kSide * i;
            r64 inner = 0.0;
            for (size_t j = kSide; j-- > 0;) {
                inner = inner * db + row[j];
            }
            rows[k][i] = inner;
        }
    }
    for (i32 column = 0; column < count; ++column) {
        r64 value[3];
        for (size_t k = 0; k < 3; ++k) {
            const DomeSurfacePolynomial& p = surface.components[k];
            // The detour through r32 gives the column the same rounding as the float argument of
            // evaluate_dome_surface.
            const r64 da = (static_cast<r64>(static_cast<r32>(column)) - p.a0) / p.sa;
            r64 sum = 0.0;
            for (size_t i = kSide; i-- > 0;) {
                sum = sum * da + rows[k][i];
            }
            value[k] = sum;
        }
        out[column] = Vec3{saturate_to_r32(value[0]), saturate_to_r32(value[1]), saturate_to_r32(value[2])};
    }
}

} // namespace Kavo
