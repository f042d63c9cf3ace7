/*
 * Fits the five lens coefficients with Ceres so that the polynomial follows a tangent curve. Rays
 * are sampled from the edge of the field of view inwards, one residual each, and all of them share
 * the single block k. Unusable input and results too large for a float end in a logged error and
 * an empty option.
 */
#include "processing/coefficient_converter.h"

#include <ceres/ceres.h>

#include <cmath>
#include <limits>

#include "utils/log.h"

namespace Kavo {
namespace {

constexpr r64 kFovPi = 3.14159265358979323846;
// A field of view of 90 degrees is sampled from 45 degrees down, giving about 450 residuals.
constexpr r64 kSampleStepDegrees = 0.1;
constexpr int kFovMaxIterations = 500000;

// Target radius t (half image heights, divided by A) at angle theta.
struct CoefficientError {
    r64 target;
    r64 theta;
    r64 aspect;

    // A template because Ceres calls it with plain doubles and with its own derivative type.
    template <typename T> bool operator()(const T* k, T* residual) const {
        const T th(theta);
        const T r = k[0] * th + k[1] * th * th + k[2] * th * th * th + k[3] * th * th * th * th +
                    k[4] * th * th * th * th * th;
        residual[0] = T(target) - r / T(aspect);
        return true;
    }
};

} // namespace

Option<std::array<r32, 5>> convert_fov_to_coefficients(r32 fovDegrees, r32 aspect) {
    if (!std::isfinite(fovDegrees) || fovDegrees >= 180.0f) {
        log_error(
            __FILE__, "convert_fov_to_coefficients", __LINE__,
            "Lens coefficient conversion: a field of view of %f degrees has no rectilinear image (below 180)",
            static_cast<r64>(fovDegrees));
        return {};
    }
    if (!std::isfinite(aspect) || aspect <= 0.0f) {
        log_error(__FILE__, "convert_fov_to_coefficients", __LINE__,
                  "Lens coefficient conversion: invalid aspect ratio %f", static_cast<r64>(aspect));
        return {};
    }
    r64 k[5] = {1.0, 0.0, 0.0, 0.0, 0.0};
    ceres::Problem problem;
    const r64 halfFov = static_cast<r64>(fovDegrees) * kFovPi / 180.0 * 0.5;
    const r64 edge = std::tan(halfFov);
    // From the edge of the field of view towards the axis; 0 itself is never sampled.
    for (r64 degrees = static_cast<r64>(fovDegrees) / 2.0; degrees > 0.0; degrees += -kSampleStepDegrees) {
        const r64 theta = degrees * kFovPi / 180.0;
        auto* cost = new ceres::AutoDiffCostFunction<CoefficientError, 1, 5>(
            new CoefficientError{std::tan(theta) / edge, theta, static_cast<r64>(aspect)});
        problem.AddResidualBlock(cost, nullptr, k);
    }
    if (problem.NumResidualBlocks() > 0) {
        ceres::Solver::Options options;
        options.max_num_iterations = kFovMaxIterations;
        options.logging_type = ceres::SILENT;
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
    }
    std::array<r32, 5> out{};
    for (size_t i = 0; i < out.size(); ++i) {
        // Checked before the cast, as converting a double beyond the float range is undefined.
        if (!std::isfinite(k[i]) || std::fabs(k[i]) > static_cast<r64>(std::numeric_limits<r32>::max())) {
            log_error(__FILE__, "convert_fov_to_coefficients", __LINE__,
                      "Lens coefficient conversion: k%zu = %f lies outside the float range", i, k[i]);
            return {};
        }
        out[i] = static_cast<r32>(k[i]);
    }
    return out;
}

} // namespace Kavo
