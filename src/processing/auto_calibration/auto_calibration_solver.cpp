/*
 * Estimates camera rotations from pixel matches between pairs of cameras, while positions and lens
 * values stay as given. Matches first pass an epipolar filter for each camera pair. Random samples
 * of the survivors are then solved, and the rig with the most agreeing matches becomes the start
 * of one long, traced refinement over those matches. The same solving routine serves the samples
 * and the refinement, and only the latter hands it a result to record into. Pixels become rays
 * through a bisected lens polynomial, and the error is how far two rays miss each other relative
 * to their length.
 */
#include "processing/auto_calibration/auto_calibration_solver.h"

#include <ceres/ceres.h>
#include <ceres/manifold.h>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include "config/panorama_video_settings_helpers.h"
#include "utils/checked_cast.h"
#include "math/quaternion.h"
#include "math/rotation.h"
#include "math/color.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Returned as the error of an observation whose camera is not in the rig. It lies far above the
// inlier threshold, so such an observation never counts as an inlier.
constexpr r32 kNoView = 3.4028235e38f;
constexpr i32 kConsensusIterations = 50;
constexpr i32 kSamplePerView = 50;
constexpr i32 kHypothesisIterations = 50;
// Compared with a ratio, not a length: a gap of 0.08 between rays that meet 1 unit from each
// camera gives 0.08 / 2 = 0.04 and passes.
constexpr r32 kInlierThreshold = 0.05f;
constexpr i32 kRefineIterations = 2000;

// Evaluates k0 theta + k1 theta^2 up to k4 theta^5 in nested form. Coefficients missing from the
// view count as zero, and with k0 = 1 alone the radius equals the angle.
r32 lens_radius(const Config::CameraRigSettingsView& view, r32 theta) {
    r32 k[5] = {0, 0, 0, 0, 0};
    for (size_t i = 0; i < 5 && i < view.k.size(); ++i) {
        k[i] = view.k[i];
    }
    return theta * (k[0] + theta * (k[1] + theta * (k[2] + theta * (k[3] + theta * k[4]))));
}

// Assumes a unit quaternion stored as w, x, y, z. For q = (0, 0, 1, 0) and u = (0, 0, -1), v x u
// is (-1, 0, 0) and v x (v x u) is (0, 0, 1), which gives (0, 0, 1).
template <typename T> void rotate(const T* q, const T u[3], T out[3]) {
    // u + 2 w (v x u) + 2 v x (v x u), q = (w, v)
    const T vxu[3] = {q[2] * u[2] - q[3] * u[1], q[3] * u[0] - q[1] * u[2], q[1] * u[1] - q[2] * u[0]};
    const T vxvxu[3] = {q[2] * vxu[2] - q[3] * vxu[1], q[3] * vxu[0] - q[1] * vxu[2], q[1] * vxu[1] - q[2] * vxu[0]};
    for (int i = 0; i < 3; ++i) {
        out[i] = u[i] + T(2) * q[0] * vxu[i] + T(2) * vxvxu[i];
    }
}

template <typename T> T norm3(const T a[3]) {
    using std::sqrt;
    // The tiny floor keeps the derivative finite where two rays meet exactly.
    return sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + T(1e-30));
}

// A template so that Ceres can run it on its derivative type as well as on plain doubles. From the
// closest points of the two lines it returns the gap divided by the summed ray parameters, so the
// error does not grow merely because the target is far away.
template <typename T> T intersection_error_t(const T oa[3], const T ob[3], const T da[3], const T db[3]) {
    T diff[3] = {oa[0] - ob[0], oa[1] - ob[1], oa[2] - ob[2]};
    const T base = norm3(diff);
    const T g = db[0] * db[0] + db[1] * db[1] + db[2] * db[2];
    const T h = da[0] * da[0] + da[1] * da[1] + da[2] * da[2];
    const T l = db[0] * da[0] + db[1] * da[1] + db[2] * da[2];
    const T m = g * h - l * l;
    // m is the squared length of the cross product of the directions. For unit vectors this
    // catches angles below about 0.0001 radians, where dividing by m would blow up, and the
    // distance between the origins is returned instead.
    if (m < T(1e-8)) {
        return base;
    }
    const T e = db[0] * diff[0] + db[1] * diff[1] + db[2] * diff[2];
    const T f = da[0] * diff[0] + da[1] * diff[1] + da[2] * diff[2];
    // Positions of the closest points along each ray. Origins (0, 0, 0) and (1, 0, 0) with
    // directions (1, 0, -1) and (-1, 0, -1) give m = 4 and sa = sb = 0.5. Both points are then
    // (0.5, 0, -0.5), with no gap.
    const T sa = (e * l - f * g) / m;
    const T sb = (e * h - f * l) / m;
    // Both points must lie in front of their cameras. This also keeps the divisor sa + sb
    // positive.
    if (sa > T(0) && sb > T(0)) {
        T gap[3];
        for (int i = 0; i < 3; ++i) {
            gap[i] = (oa[i] + sa * da[i]) - (ob[i] + sb * db[i]);
        }
        return norm3(gap) / (sa + sb);
    }
    // If the lines come closest behind a camera, the error grows with the angle between the
    // directions, which still gives the solver a slope to follow. Opposite unit directions give 20
    // / 50 = 0.4 plus the distance between the origins.
    T turn[3];
    for (int i = 0; i < 3; ++i) {
        turn[i] = T(10) * da[i] - T(10) * db[i];
    }
    return norm3(turn) / T(50) + base;
}

} // namespace

namespace AutoCalibrationSolver {

// One observation's residual: how badly its two rays, turned by the two
// cameras' rotations, miss each other.
struct IntersectionError {
    IntersectionError(const Ray& a, const Ray& b) : a_(a), b_(b) {}
    // Only the two quaternions carry derivatives. Origins and directions enter as constants, so
    // the solve can turn the cameras but not move them.
    template <typename T> bool operator()(const T* qa, const T* qb, T* residual) const {
        const T oa[3] = {T(a_.origin.x), T(a_.origin.y), T(a_.origin.z)};
        const T ob[3] = {T(b_.origin.x), T(b_.origin.y), T(b_.origin.z)};
        const T ua[3] = {T(a_.direction.x), T(a_.direction.y), T(a_.direction.z)};
        const T ub[3] = {T(b_.direction.x), T(b_.direction.y), T(b_.direction.z)};
        T da[3], db[3];
        rotate(qa, ua, da);
        rotate(qb, ub, db);
        residual[0] = intersection_error_t(oa, ob, da, db);
        return true;
    }
    Ray a_, b_;
};

// Records the cost and every block after each iteration of the final refinement.
class TraceCallback : public ceres::IterationCallback {
public:
    // Keeps references to the trace and the blocks, so both must outlive the solve that calls it.
    TraceCallback(std::vector<AutoCalibrationTraceEntry>& trace, const std::map<i32, std::array<double, 4>>& blocks,
                  i32 iteration, std::set<i32> cameras)
        : trace_(trace), blocks_(blocks), iteration_(iteration), cameras_(std::move(cameras)) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
        AutoCalibrationTraceEntry entry;
        entry.iteration = iteration_;
        entry.cost = summary.cost;
        // Copies all blocks, including cameras without observations, so an entry describes the
        // whole rig. The separate camera set tells which of them took part.
        for (const auto& [no, q] : blocks_) {
            entry.rotations[no] = Quat{KAVO_CAST(r32, q[0]), KAVO_CAST(r32, q[1]), KAVO_CAST(r32, q[2]),
                                       KAVO_CAST(r32, q[3])};
        }
        entry.cameras = cameras_;
        trace_.push_back(std::move(entry));
        return ceres::SOLVER_CONTINUE;
    }

private:
    std::vector<AutoCalibrationTraceEntry>& trace_;
    const std::map<i32, std::array<double, 4>>& blocks_;
    i32 iteration_;
    std::set<i32> cameras_;
};

} // namespace AutoCalibrationSolver

AutoCalibrationResult AutoCalibrationResult::makeInvalid() {
    AutoCalibrationResult r;
    r.invalid = 1;
    r.rig.global_position = {0, 0, 0};
    r.rig.global_rotation = Rotation::identity();
    r.rig.distance_to_floor = 0.0f;
    r.rig.views.clear();
    return r;
}

r64 intersection_error(const r64 oa[3], const r64 ob[3], const r64 da[3], const r64 db[3]) {
    return intersection_error_t(oa, ob, da, db);
}

// Inverts the lens polynomial by bisection, which needs the radius to grow with the angle up to
// max_theta. A pixel beyond the lens edge ends close to max_theta. With rotate false the direction
// stays in camera space, while the origin is the view's position either way.
Ray pixel_to_ray(const Config::CameraRigSettingsView& view, Vec2i size, Vec2 pixel, i32 steps, bool rotate) {
    const r32 w = static_cast<r32>(size.x);
    const r32 h = static_cast<r32>(size.y);
    // Coordinates are in units of half the image height, with y pointing up. In a 200 by 100 image
    // with no offset, pixel (150, 25) becomes x = 2 * 0.5 = 1 and y = 1 - 0.5 = 0.5.
    const r32 x = (w / h) * (2.0f * pixel.x / w - 1.0f) - view.offset.x;
    const r32 y = (1.0f - 2.0f * pixel.y / h) - view.offset.y;
    const r32 rho = std::sqrt(x * x + y * y);
    r32 lo = 0.0f, hi = view.max_theta, theta = 0.0f;
    for (i32 i = 0; i < steps; ++i) {
        theta = (lo + hi) / 2.0f;
        if (rho < lens_radius(view, theta)) {
            hi = theta;
        } else {
            lo = theta;
        }
    }
    // At the image centre the azimuth has no meaning, so it is set to zero. The angle theta is
    // then close to zero too, and the ray runs along -z.
    const r32 phi = rho < 1.1920929e-7f ? 0.0f : std::atan2(y, x);
    Vec3 d{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), -std::cos(theta)};
    if (rotate) {
        d = quat_rotate(camera_rig_view_quat(view), d);
    }
    return Ray{view.position, d};
}

// The forward direction of the same lens model, for a non-zero direction in camera space. With no
// offset, x = 1 and y = 0.5 in a 200 by 100 image lead back to pixel (150, 25). The angle is not
// limited to max_theta.
Vec2 direction_to_pixel(const Config::CameraRigSettingsView& view, Vec2i size, Vec3 direction) {
    const r32 len = length(direction);
    // Rounding can push the quotient slightly past 1, where acos would return NaN, hence the
    // clamp.
    const r32 theta = std::acos(std::clamp(-direction.z / len, -1.0f, 1.0f));
    const r32 phi = std::atan2(direction.y, direction.x);
    const r32 rho = lens_radius(view, theta);
    const r32 x = rho * std::cos(phi) + view.offset.x;
    const r32 y = rho * std::sin(phi) + view.offset.y;
    const r32 w = static_cast<r32>(size.x);
    const r32 h = static_cast<r32>(size.y);
    return Vec2{(x / (w / h) + 1.0f) * w / 2.0f, (1.0f - y) * h / 2.0f};
}

// Scores an observation against a finished rig in the units of the solver's residual, but in
// single precision and with the rays already turned by the rig's rotations.
r32 observation_error(const AutoCalibrationObservation& o, const Config::CameraRigSettings& rig) {
    const Config::CameraRigSettingsView* a = find_camera_rig_view(rig, o.camera_a);
    const Config::CameraRigSettingsView* b = find_camera_rig_view(rig, o.camera_b);
    if (a == nullptr || b == nullptr) {
        return kNoView;
    }
    const Ray ra = pixel_to_ray(*a, o.size_a, o.point_a, 32, true);
    const Ray rb = pixel_to_ray(*b, o.size_b, o.point_b, 32, true);
    Vec3 mid, pa, pb;
    r32 ta = 0.0f, tb = 0.0f;
    if (ray_closest_points(ra, rb, &mid, &pa, &pb, &ta, &tb)) {
        return length(pa - pb) / (ta + tb);
    }
    return length(ra.direction * 10.0f - rb.direction * 10.0f) / 50.0f + length(ra.origin - rb.origin);
}

std::vector<AutoCalibrationObservation> filter_pair_outliers(const std::vector<AutoCalibrationObservation>& observations) {
    // Groups keyed (larger, smaller): visited in that order, input order inside.
    std::map<std::pair<i32, i32>, std::vector<const AutoCalibrationObservation*>> groups;
    for (const AutoCalibrationObservation& o : observations) {
        groups[{std::max(o.camera_a, o.camera_b), std::min(o.camera_a, o.camera_b)}].push_back(&o);
    }
    std::vector<AutoCalibrationObservation> out;
    for (const auto& [key, group] : groups) {
        // Pairs with fewer than 15 observations are dropped whole, without an attempt to fit them.
        if (group.size() < 15) {
            continue;
        }
        std::vector<cv::Point2f> a, b;
        for (const AutoCalibrationObservation* o : group) {
            a.emplace_back(o->point_a.x, o->point_a.y);
            b.emplace_back(o->point_b.x, o->point_b.y);
        }
        // Starts at zero, so an observation is kept only if RANSAC marks it. The limit is 3 pixels
        // from the epipolar line at a confidence of 0.99.
        cv::Mat mask = cv::Mat::zeros(static_cast<int>(group.size()), 1, CV_8U);
        cv::findFundamentalMat(a, b, cv::FM_RANSAC, 3.0, 0.99, mask);
        for (size_t i = 0; i < group.size(); ++i) {
            if (mask.at<u8>(static_cast<int>(i)) != 0) {
                out.push_back(*group[i]);
            }
        }
    }
    return out;
}

// Adjusts the rotations in rig in place. False means there was nothing to work with and the rig is
// unchanged. With an output, the rays and a trace entry per iteration are appended to it.
bool solve_rotations(const std::vector<AutoCalibrationObservation>& observations, Config::CameraRigSettings& rig,
                     AutoCalibrationResult* output, i32 maxIterations, i32 keyCamera) {
    if (maxIterations < 0 || observations.empty() || rig.views.empty()) {
        return false;
    }
    // Ceres keeps raw pointers to these arrays. Map nodes do not move when others are added, so
    // the pointers stay valid until the results are read back.
    std::map<i32, std::array<double, 4>> blocks;
    for (const Config::CameraRigSettingsView& v : rig.views) {
        const Quat q = camera_rig_view_quat(v);
        blocks[v.no] = {q.w, q.x, q.y, q.z};
    }
    std::set<i32> used;
    for (const AutoCalibrationObservation& o : observations) {
        used.insert(o.camera_a);
        used.insert(o.camera_b);
    }
    ceres::Problem problem;
    std::vector<AutoCalibrationRayPair> rays;
    for (const AutoCalibrationObservation& o : observations) {
        const Config::CameraRigSettingsView* a = find_camera_rig_view(rig, o.camera_a);
        const Config::CameraRigSettingsView* b = find_camera_rig_view(rig, o.camera_b);
        if (a == nullptr || b == nullptr) {
            continue;
        }
        AutoCalibrationRayPair pair;
        pair.camera_a = o.camera_a;
        pair.camera_b = o.camera_b;
        // Rays stay unrotated because the residual applies the current quaternion itself. Rotating
        // them here would count the rotation twice.
        pair.ray_a = pixel_to_ray(*a, o.size_a, o.point_a, 32, false);
        pair.ray_b = pixel_to_ray(*b, o.size_b, o.point_b, 32, false);
        pair.colour = color_random_hue(0.6901961f, 0.98039216f);
        auto* cost = new ceres::AutoDiffCostFunction<AutoCalibrationSolver::IntersectionError, 1, 4, 4>(
            new AutoCalibrationSolver::IntersectionError(pair.ray_a, pair.ray_b));
        // The problem takes ownership of the cost and the loss. The soft loss grows about linearly
        // for large residuals, so a few bad matches pull less on the result. The two cameras must
        // differ, as Ceres does not accept the same block twice in one residual.
        problem.AddResidualBlock(cost, new ceres::SoftLOneLoss(1.0), blocks[o.camera_a].data(),
                                 blocks[o.camera_b].data());
        rays.push_back(pair);
    }
    std::unique_ptr<AutoCalibrationSolver::TraceCallback> callback;
    ceres::Solver::Options options;
    if (output != nullptr) {
        // Taken before the push, so it is the index of the rays added next. Trace entries carry it
        // to find their rays again.
        const i32 t = KAVO_CAST(i32, output->iterationRays.size());
        output->iterationRays.push_back(rays);
        callback = std::make_unique<AutoCalibrationSolver::TraceCallback>(output->trace, blocks, t, used);
        options.callbacks.push_back(callback.get());
        // Without this, Ceres may leave the blocks at their starting values until the end, and the
        // callback would record the same rotations each time.
        options.update_state_every_iteration = true;
    }
    for (const Config::CameraRigSettingsView& v : rig.views) {
        double* block = blocks[v.no].data();
        // Ceres stops the program when asked about a block it does not know, so cameras without a
        // residual are skipped.
        if (used.count(v.no) == 0 || !problem.HasParameterBlock(block)) {
            continue;
        }
        // The rays constrain the cameras mainly against each other. Holding the key camera still
        // stops the whole rig from turning together.
        if (v.no == keyCamera) {
            problem.SetParameterBlockConstant(block);
        } else if (problem.GetManifold(block) == nullptr) {
            // Keeps the four numbers a unit quaternion, with updates in three degrees of freedom.
            // The rotation formula in the residual relies on that unit length.
            problem.SetManifold(block, new ceres::QuaternionManifold());
        }
    }
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    options.max_num_iterations = maxIterations;
    options.num_threads = 1;
    if (problem.NumResidualBlocks() > 0) {
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
    }
    // Only cameras named by observations are written back. The others keep their rotation exactly,
    // without a round trip through a quaternion.
    for (const i32 no : used) {
        Config::CameraRigSettingsView* v = find_camera_rig_view(rig, no);
        if (v == nullptr) {
            continue;
        }
        const std::array<double, 4>& q = blocks[no];
        v->rotation = Rotation::fromQuat(
            Quat{KAVO_CAST(r32, q[0]), KAVO_CAST(r32, q[1]), KAVO_CAST(r32, q[2]), KAVO_CAST(r32, q[3])});
    }
    return true;
}

// Each round solves a fresh copy of the incoming rig, so rounds do not build on one another. Both
// the inliers and the rig that produced them are handed back. If no round finds an inlier, the
// list is empty and the rig is unchanged.
std::vector<AutoCalibrationObservation> find_best_hypothesis(const std::vector<AutoCalibrationObservation>& f,
                                                             i32 iterations, i32 sampleSize, i32 solverIterations,
                                                             r32 inlierThreshold, Config::CameraRigSettings& rig,
                                                             i32 keyCamera, AutoCalibrationRandom& random) {
    std::vector<AutoCalibrationObservation> best;
    Config::CameraRigSettings bestRig = rig;
    // Distinct draws need more observations than the sample holds.
    if (sampleSize <= 0 || static_cast<size_t>(sampleSize) >= f.size()) {
        return best;
    }
    std::uniform_int_distribution<size_t> pick(0, f.size() - 1);
    for (i32 r = 0; r < iterations; ++r) {
        std::set<size_t> indices;
        // The set discards repeated draws, so the loop runs until it has enough distinct indices.
        // It could not finish with a sample larger than the input, which the check above rules
        // out.
        while (indices.size() < static_cast<size_t>(sampleSize)) {
            indices.insert(pick(random));
        }
        std::vector<AutoCalibrationObservation> sample;
        sample.reserve(indices.size());
        for (const size_t i : indices) {
            sample.push_back(f[i]);
        }
        Config::CameraRigSettings hypothesis = rig;
        if (!solve_rotations(sample, hypothesis, nullptr, solverIterations, keyCamera)) {
            continue;
        }
        std::vector<AutoCalibrationObservation> inliers;
        for (const AutoCalibrationObservation& o : f) {
            if (observation_error(o, hypothesis) < inlierThreshold) {
                inliers.push_back(o);
            }
        }
        // The strict comparison keeps the earliest of several rounds with equally many inliers.
        if (inliers.size() > best.size()) {
            best = std::move(inliers);
            bestRig = hypothesis;
        }
    }
    rig = bestRig;
    return best;
}

AutoCalibrationResult solve_auto_calibration(const Config::PanoramaVideoSettings& settings,
                                             const std::vector<AutoCalibrationObservation>& observations,
                                             AutoCalibrationRandom& random) {
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const i32 v = KAVO_CAST(i32, rig.views.size());
    const i32 m = KAVO_CAST(i32, observations.size());
    // A cheap first gate ahead of the filter. With 3 views it asks for 60 observations, while the
    // check after the filter asks for more than 150.
    if (m < 20 * v || v < 2) {
        return AutoCalibrationResult::makeInvalid();
    }
    AutoCalibrationResult result;
    result.rig = rig;
    result.observations = observations;
    KAVO_LOG_DEBUG("Running Auto Calibration Solver with %zu observations", observations.size());
    const i32 wanted = settings.auto_calibration.key_camera_number;
    // A key camera missing from the rig is replaced by the first view, so one camera is named as
    // fixed in any case.
    const i32 key = find_camera_rig_view(rig, wanted) != nullptr ? wanted : rig.views.front().no;
    const std::vector<AutoCalibrationObservation> filtered = filter_pair_outliers(observations);
    // The consensus step draws samples of 50 per view: it needs more than that.
    if (filtered.size() <= static_cast<size_t>(kSamplePerView) * static_cast<size_t>(v)) {
        KAVO_LOG_DEBUG("Auto Calibration Solver: %zu observations left after the pair filter, too few",
                       filtered.size());
        return AutoCalibrationResult::makeInvalid();
    }
    const std::vector<AutoCalibrationObservation> inliers =
        find_best_hypothesis(filtered, kConsensusIterations, kSamplePerView * v, kHypothesisIterations,
                             kInlierThreshold, result.rig, key, random);
    // result.rig already holds the best sample's rotations, so the refinement starts from them and
    // not from the settings. This is the only call that passes the result, so its trace holds no
    // sample rounds.
    solve_rotations(inliers, result.rig, &result, kRefineIterations, key);
    KAVO_LOG_DEBUG("Auto Calibration Solver finished.");
    result.invalid = 0;
    return result;
}

} // namespace Kavo
