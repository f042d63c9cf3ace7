/*
 * Wraps the shared projection template for plain records, hands Ceres its automatically
 * differentiated residual, and evaluates the lens polynomial that lens_max_theta samples to find
 * its limit.
 */
#include "processing/calibration/lens_model.h"

#include <limits>

#include <ceres/autodiff_cost_function.h>

namespace Kavo {

Vec2 project_point(const CameraParameters& camera, const CaptureSetPose& pose, Vec3 boardPoint, i32 width,
                   i32 height) {
    r64 x = 0;
    r64 y = 0;
    project_point(camera.position, camera.rotation, camera.offset, camera.k, pose.rotation, pose.position, boardPoint,
                  width, height, &x, &y);
    return Vec2{static_cast<r32>(x), static_cast<r32>(y)};
}

ceres::CostFunction* ReprojectionError::create(Vec2 observed, i32 width, i32 height, Vec3 board) {
    // Two residuals, then the block sizes; they must keep the argument order of operator() and of
    // AddResidualBlock.
    return new ceres::AutoDiffCostFunction<ReprojectionError, 2, 3, 4, 2, 5, 4, 3>(
        new ReprojectionError{observed, width, height, board});
}

r64 lens_radius(const r64 k[5], r64 theta) {
    return ((((k[4] * theta + k[3]) * theta + k[2]) * theta + k[1]) * theta + k[0]) * theta;
}

r64 lens_max_theta(const r64 k[5]) {
    constexpr r64 kPi = 3.141592653589793;
    // The smallest positive double, so a lens whose first radius is zero or negative stops at
    // 0.01. With k = {1, 0, 0, 0, 0} the loop ends near 3.15, the first step past pi.
    r64 previous = std::numeric_limits<r64>::min();
    r64 theta = 0.0;
    for (;;) {
        theta += 0.01;
        const r64 r = lens_radius(k, theta);
        // A NaN lens never "increases": it stops at the first step.
        if (!(r > previous) || !(theta < kPi)) {
            return theta;
        }
        previous = r;
    }
}

} // namespace Kavo
