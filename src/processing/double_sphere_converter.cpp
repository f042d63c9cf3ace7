/*
 * Turns a double-sphere camera description in JSON into a view of the engine's lens model by
 * fitting one lens to samples of the other. The JSON is checked strictly first, then rays are
 * projected with the double-sphere formula to collect pairs of direction and pixel. Ceres adjusts
 * five polynomial coefficients and a lens offset until the engine's lens puts those directions on
 * the same pixels. The fitted polynomial is finally walked outwards to find the angle up to which
 * it rises. Each stage logs and returns an empty result on bad input, so later stages can rely on
 * finite numbers, positive image sizes and at least one sample.
 */
#include "processing/double_sphere_converter.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "utils/log.h"

namespace Kavo {
namespace {

// The helpers log under this name too, so their errors read as coming from the conversion.
constexpr const char* kConvertFunction = "convert_double_sphere_to_kavo";
constexpr r64 kDsPi = 3.14159265358979323846;
// Sampling: 32 azimuths, polar angle from 0.01 in steps of 0.05 below pi.
constexpr r64 kAzimuthStep = kDsPi / 16.0;
// At exactly zero all azimuths would give the same ray.
constexpr r64 kFirstTheta = 0.01;
constexpr r64 kThetaStep = 0.05;
// 32 azimuths of at most 63 polar steps make 2016 rays, so the sample vector does not reallocate.
constexpr size_t kReservedSamples = 4096;
// In pixels: samples whose error is well above half a pixel lose weight in the fit.
constexpr r64 kCauchyScale = 0.5;
constexpr int kDsMaxIterations = 200;
// The max_theta walk along the fitted polynomial.
constexpr r64 kWalkStep = 0.005;
constexpr r64 kRisingTolerance = 1e-12;
constexpr r64 kDegenerate = 1e-12;

// A macro rather than a function, so that __LINE__ is the line of the failing check.
#define KAVO_DS_ERROR(...) ::Kavo::log_error(__FILE__, kConvertFunction, __LINE__, __VA_ARGS__)

// One sampled ray: direction in the engine's camera frame, then its pixel.
struct DoubleSphereSample {
    r32 x, y, z;
    r32 u, v;
};

// Pixel residual of the engine's lens for a camera at the origin, unrotated.
struct KavoReprojectionError {
    DoubleSphereSample sample;
    i32 width;
    i32 height;

    template <typename T> bool operator()(const T* k, const T* offset, T* residual) const {
        const r32 length = std::sqrt(sample.x * sample.x + sample.y * sample.y + sample.z * sample.z);
        const r64 dx = sample.x, dy = sample.y, dz = sample.z;
        // The camera looks along -z, so a ray straight ahead has dz = -1 and theta = acos(1) = 0.
        // The angle is plain data, so no derivative passes through acos.
        const r64 theta = std::acos(-dz / std::max(static_cast<r64>(length), 0.001));
        const r64 rho = std::sqrt(dx * dx + dy * dy);
        T nx = offset[0];
        T ny = offset[1];
        // On the axis there is no azimuth and dx / rho would be 0 / 0; such a ray lands on the
        // offset itself.
        if (rho >= 1e-9) {
            const T th(theta);
            const T r = k[0] * th + k[1] * th * th + k[2] * th * th * th + k[3] * th * th * th * th +
                        k[4] * th * th * th * th * th;
            nx += T(dx / rho) * r;
            ny += T(dy / rho) * r;
        }
        const r64 w = width, h = height;
        // Across the image nx runs over plus and minus the aspect ratio and ny over plus and minus
        // 1. For 1920 x 1080, nx = 0 gives 960 and nx = 16/9 gives (1 + 1) * 960 = 1920. Pixel
        // rows grow downwards, hence 1 - ny below.
        const T pu = (nx / T(w / h) + T(1.0)) * T(0.5 * w);
        const T pv = (T(1.0) - ny) * T(0.5 * h);
        residual[0] = T(static_cast<r64>(sample.u)) - pu;
        residual[1] = T(static_cast<r64>(sample.v)) - pv;
        return true;
    }
};

// A member read strictly: a finite JSON number (integers accepted).
bool read_number(const nlohmann::json& object, const char* name, r64* out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) {
        KAVO_DS_ERROR("Double sphere conversion invalid camera JSON format - \"%s\" must be a number", name);
        return false;
    }
    *out = it->get<r64>();
    if (!std::isfinite(*out)) {
        KAVO_DS_ERROR("Double sphere conversion invalid camera JSON format - \"%s\" must be a finite number",
                      name);
        return false;
    }
    return true;
}

// A member read strictly: a JSON integer within the signed 32-bit range.
bool read_i32(const nlohmann::json& object, const char* name, i32* out) {
    const auto it = object.find(name);
    // A number written as 1920.0 is a float to the parser and is refused here, although
    // read_number accepts it.
    bool ok = it != object.end() && it->is_number_integer();
    if (ok && it->is_number_unsigned()) {
        // Large unsigned values must be compared as unsigned: 18446744073709551615 read as i64
        // would be -1 and pass a signed range check.
        ok = it->get<u64>() <= static_cast<u64>(std::numeric_limits<i32>::max());
    } else if (ok) {
        const i64 v = it->get<i64>();
        ok = v >= std::numeric_limits<i32>::min() && v <= std::numeric_limits<i32>::max();
    }
    if (!ok) {
        KAVO_DS_ERROR("Double sphere conversion invalid camera JSON format - \"%s\" must be a 32-bit integer",
                      name);
        return false;
    }
    *out = static_cast<i32>(it->get<i64>());
    return true;
}

// Checked before narrowing, because casting a double beyond the float range is undefined. NaN and
// infinities are refused as well.
bool fits_r32(r64 v) {
    return std::isfinite(v) && std::fabs(v) <= static_cast<r64>(std::numeric_limits<r32>::max());
}

// Rays along 32 azimuths, each walked outwards until a ray fails to project
// or leaves the image.
std::vector<DoubleSphereSample> sample_rays(const DoubleSphereIntrinsics& camera, i32 width, i32 height) {
    std::vector<DoubleSphereSample> samples;
    samples.reserve(kReservedSamples);
    for (r64 phi = 0.0; phi < 2.0 * kDsPi; phi += kAzimuthStep) {
        for (r64 theta = kFirstTheta; theta < kDsPi; theta += kThetaStep) {
            // Rounding to float happens before the projection, so the stored direction is exactly
            // the one whose pixel was computed.
            const r32 x = static_cast<r32>(std::sin(theta) * std::cos(phi));
            const r32 y = static_cast<r32>(std::sin(theta) * std::sin(phi));
            const r32 z = static_cast<r32>(std::cos(theta));
            const auto pixel = projectDoubleSphere({x, y, z}, camera);
            // The range test is written as a negated conjunction so that a NaN pixel counts as
            // outside.
            if (!pixel ||
                !((*pixel)[0] >= 0.0 && (*pixel)[0] < width && (*pixel)[1] >= 0.0 && (*pixel)[1] < height)) {
                // Ends this azimuth only; the next one starts again near the axis.
                break;
            }
            // Changes from y down, z forward to y up, looking along -z: (0, 0.6, 0.8) is stored as
            // (0, -0.6, -0.8). The pixel stays as it is.
            samples.push_back({x, -y, -z, static_cast<r32>((*pixel)[0]), static_cast<r32>((*pixel)[1])});
        }
    }
    return samples;
}

// How far the fitted polynomial keeps rising, in steps of 0.005 rad, at most pi.
r64 rising_extent(const r64 k[5]) {
    const auto radius = [k](r64 t) {
        return k[0] * t + k[1] * t * t + k[2] * t * t * t + k[3] * t * t * t * t + k[4] * t * t * t * t * t;
    };
    const auto slope = [k](r64 t) {
        return k[0] + 2.0 * k[1] * t + 3.0 * k[2] * t * t + 4.0 * k[3] * t * t * t +
               5.0 * k[4] * t * t * t * t;
    };
    r64 theta = 0.0;
    r64 last = 0.0;
    bool first = true;
    while (theta < kDsPi) {
        theta += kWalkStep;
        const r64 r = radius(theta);
        // The first step only sets the reference radius and is not tested, so the result is never
        // below one step.
        if (first) {
            first = false;
            last = r;
            continue;
        }
        // Both the slope at this point and the radius since the last one must rise; the tolerance
        // absorbs rounding where the curve is nearly flat. With k = {1, 0, -0.5, 0, 0} the slope 1
        // - 1.5 t^2 is still positive at 0.815 and negative at 0.82, so the walk steps back to
        // 0.815.
        if (slope(theta) > 0.0 && last <= r + kRisingTolerance) {
            last = r;
            continue;
        }
        theta -= kWalkStep;
        break;
    }
    // The last step can overshoot: a polynomial that rises all the way leaves the loop just above
    // pi.
    return std::min(theta, kDsPi);
}

} // namespace

std::optional<std::array<r64, 2>> projectDoubleSphere(const std::array<r64, 3>& direction,
                                                      const DoubleSphereIntrinsics& camera) {
    const r64 x = direction[0], y = direction[1], z = direction[2];
    const r64 d1 = std::sqrt(x * x + y * y + z * z);
    if (d1 < kDegenerate) {
        log_error(__FILE__, "projectDoubleSphere", __LINE__,
                  "Invalid direction vector in projectDoubleSphere");
        return std::nullopt;
    }
    // The length of the direction cancels out, so it need not be a unit vector. With xi = 0 and
    // alpha = 0 the denominator below is z, a plain pinhole camera. For (0, 0, 1) the x and y
    // terms vanish and the pixel is (cx, cy).
    const r64 zXi = camera.xi * d1 + z;
    const r64 d2 = std::sqrt(x * x + y * y + zXi * zXi);
    if (d2 < kDegenerate) {
        log_error(__FILE__, "projectDoubleSphere", __LINE__,
                  "Invalid z_xi calculation in projectDoubleSphere");
        return std::nullopt;
    }
    const r64 den = camera.alpha * d2 + (1.0 - camera.alpha) * zXi;
    if (std::fabs(den) < kDegenerate) {
        log_error(__FILE__, "projectDoubleSphere", __LINE__, "Invalid denominator in projectDoubleSphere");
        return std::nullopt;
    }
    return std::array<r64, 2>{camera.f * x / den + camera.cx, camera.f * y / den + camera.cy};
}

Option<Config::CameraRigSettingsView> convert_double_sphere_to_kavo(const char* json, r64* errorOut) {
    if (json == nullptr || json[0] == '\0') {
        KAVO_DS_ERROR("Double sphere conversion invalid JSON input - null or empty string");
        return {};
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) {
        KAVO_DS_ERROR("Double sphere conversion failed to parse JSON input");
        return {};
    }
    // A root, "intrinsics" or "double_sphere" that is not an object holds no intrinsics either.
    const nlohmann::json* intrinsics = nullptr;
    if (document.is_object()) {
        const auto it = document.find("intrinsics");
        if (it != document.end() && it->is_object()) {
            const auto ds = it->find("double_sphere");
            // Points into `document`, which must stay alive while the members are read.
            intrinsics = ds != it->end() && ds->is_object() ? &*ds : nullptr;
        }
    }
    if (intrinsics == nullptr) {
        KAVO_DS_ERROR(
            "Double sphere conversion invalid camera JSON format - missing double_sphere intrinsics");
        return {};
    }
    DoubleSphereIntrinsics camera;
    i32 width = 0;
    i32 height = 0;
    // The chain stops at the first bad member, so only that one is logged.
    if (!read_number(*intrinsics, "f", &camera.f) || !read_number(*intrinsics, "cx", &camera.cx) ||
        !read_number(*intrinsics, "cy", &camera.cy) || !read_number(*intrinsics, "xi", &camera.xi) ||
        !read_number(*intrinsics, "alpha", &camera.alpha) || !read_i32(*intrinsics, "width", &width) ||
        !read_i32(*intrinsics, "height", &height)) {
        return {};
    }
    // The fit divides by the height and by the aspect ratio, so both must be positive.
    if (width < 1 || height < 1) {
        KAVO_DS_ERROR("Double sphere conversion invalid image dimensions: width=%d, height=%d", width,
                      height);
        return {};
    }

    const std::vector<DoubleSphereSample> samples = sample_rays(camera, width, height);
    // Happens when even the innermost ray of each azimuth misses the image, for example with a
    // principal point far outside it.
    if (samples.empty()) {
        KAVO_DS_ERROR("Double sphere conversion failure - probably unexpected input data");
        return {};
    }

    // Starts from a plain linear lens. The start value of k[0] has to respect the lower bound set
    // further down.
    r64 k[5] = {0.3, 0.0, 0.0, 0.0, 0.0};
    r64 offset[2] = {0.0, 0.0};
    ceres::Problem problem;
    for (const DoubleSphereSample& sample : samples) {
        // Two residuals (u and v), five coefficients, two offsets. Both residuals share one loss,
        // so a bad sample is weakened as a whole. The problem owns the costs and losses.
        auto* cost = new ceres::AutoDiffCostFunction<KavoReprojectionError, 2, 5, 2>(
            new KavoReprojectionError{sample, width, height});
        problem.AddResidualBlock(cost, new ceres::CauchyLoss(kCauchyScale), k, offset);
    }
    // Keeps the polynomial rising at the axis. Ceres only knows `k` once a residual block uses it,
    // so this must follow the loop.
    problem.SetParameterLowerBound(k, 0, 1e-9);
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_QR;
    options.logging_type = ceres::SILENT;
    options.max_num_iterations = kDsMaxIterations;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    // A solve that diverged (values beyond the float range) is no view either.
    const bool usable = std::all_of(k, k + 5, fits_r32) && std::all_of(offset, offset + 2, fits_r32);
    // Running out of iterations is not a failure here: such a result is kept if its values fit a
    // float.
    if (summary.termination_type == ceres::FAILURE || !usable) {
        KAVO_DS_ERROR("Double sphere conversion optimization failed");
        return {};
    }

    Config::CameraRigSettingsView view;
    view.k.assign(5, 0.0f);
    for (size_t i = 0; i < 5; ++i) {
        view.k[i] = static_cast<r32>(k[i]);
    }
    view.offset = Vec2{static_cast<r32>(offset[0]), static_cast<r32>(offset[1])};
    view.max_theta = static_cast<r32>(rising_extent(k));
    // The final cost is half the summed loss, and each sample has two coordinates: a cost of 25
    // over 100 samples gives sqrt(25 / 100) = 0.5. The sum is taken after the Cauchy loss, so
    // outliers count less than their squared distance.
    if (errorOut != nullptr) {
        *errorOut = std::sqrt(summary.final_cost / (0.5 * 2.0 * static_cast<r64>(samples.size())));
    }
    return view;
}

} // namespace Kavo
