/*
 * Finds markers in the captured images, gathers the sightings of each marker id into one estimate
 * and solves that estimate's pose in the rig frame. Poses come from ray intersection first;
 * markers that got none, or all of them when the fit is forced, go to a Ceres problem with
 * constant cameras. The solver writes directly into the estimates, which the iteration callback
 * copies into the mutex-guarded results. The estimate list must therefore be complete before the
 * problem is built, because Ceres keeps raw pointers into it.
 */
#include "processing/calibration/marker_check.h"

#include <cmath>

#include <ceres/ceres.h>

#include "config/lens_projection.h"
#include "config/panorama_video_settings_helpers.h"
#include "utils/checked_cast.h"
#include "math/gizmo_math.h"
#include "math/matrix.h"
#include "math/ray.h"
#include "math/rotation.h"
#include "processing/calibration/board_detection.h"
#include "processing/calibration/rig_operations.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// Kind 0 gives the identity without going through the Euler conversion.
Quat rig_quat(const Rotation& r) {
    return r.kind == 0 ? Quat{1, 0, 0, 0} : r.toQuat(RotationOrder::z_y_x);
}

// The last camera numbered `no` (const or not, as the list is), or null.
template <typename Cameras> auto* camera_of(Cameras& cameras, i32 no) {
    // The decltype operand is not evaluated, so an empty list is fine here; it only makes the
    // pointer const when the list is.
    decltype(&cameras[0]) found = nullptr;
    for (auto& c : cameras) {
        if (c.no == no) {
            found = &c;
        }
    }
    return found;
}

// A zero vector comes back unchanged instead of being divided by its length.
Vec3 unit(Vec3 v) {
    const r32 l = length(v);
    return l > 0.0f ? v * (1.0f / l) : v;
}

// Only the placement is filled in; id and isMarker keep their defaults, which project_point does
// not read.
CaptureSetPose estimate_pose(const MarkerEstimate& e) {
    CaptureSetPose pose;
    std::copy(e.position, e.position + 3, pose.position);
    std::copy(e.rotation, e.rotation + 4, pose.rotation);
    return pose;
}

// Copies the markers as they stand now, so later solver steps do not alter a recorded state. The
// copy is made before the lock is taken.
void record(Mutex<CalibrationCheckData>* checkData, r32 cost, const std::vector<MarkerEstimate>& markers) {
    MarkerCheckResult result;
    result.cost = cost;
    result.markers = markers;
    checkData->lock()->results.push_back(std::move(result));
}

// Ray intersection of every pair of views; false when the check must stop.
bool triangulate(MarkerEstimate* e, const Config::PanoramaVideoSettings& settings, r32 markerSide) {
    Config::PanoramaVideoSettings& rigSettings = const_cast<Config::PanoramaVideoSettings&>(settings);
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const Quat global = rig_quat(rig.global_rotation);
    // One sum per marker corner over all usable pairs: three views with rig entries give three
    // pairs, so each corner becomes the mean of three points.
    Vec3 sums[4] = {};
    i32 pairs = 0;
    for (size_t j = 0; j < e->views.size(); ++j) {
        for (size_t k = j + 1; k < e->views.size(); ++k) {
            const MarkerView& a = e->views[j];
            const MarkerView& b = e->views[k];
            if (a.camera == b.camera) {
                KAVO_LOG_ERROR("Marker is detected more than once in camera %d - this is unexpected, aborting "
                               "calibration_marker_check",
                               a.camera);
                return false;
            }
            const Config::CameraRigSettingsView* va = find_camera_rig_view(rigSettings, a.camera);
            const Config::CameraRigSettingsView* vb = find_camera_rig_view(rigSettings, b.camera);
            if (va == nullptr || vb == nullptr) {
                // A camera without a rig view has no ray to intersect.
                continue;
            }
            for (i32 l = 0; l < 4; ++l) {
                const auto ray = [&](const Config::CameraRigSettingsView& view, const MarkerView& v) {
                    const Vec2 p = v.imagePoints[static_cast<size_t>(l)];
                    const r32 h = static_cast<r32>(v.height);
                    // Both axes are divided by the height and y is flipped to point up: in a 1920
                    // x 1080 image, pixel (960, 270) becomes about (0.889, 0.75).
                    const CameraViewRay r = camera_view_pixel_to_ray(view, v.width, v.height, rig.global_position,
                                                                     global, Vec2{p.x / h, 1.0f - p.y / h});
                    return Ray{r.origin, r.direction};
                };
                Vec3 mid;
                // Measured rays seldom meet exactly, so each pair contributes a point from their
                // closest approach.
                ray_closest_points(ray(*va, a), ray(*vb, b), &mid, nullptr, nullptr, nullptr, nullptr);
                sums[l] = sums[l] + mid;
            }
            ++pairs;
        }
    }
    // A marker seen by one camera ends here with its start pose intact and is left to the fit.
    if (pairs == 0) {
        return true;
    }
    // Back into the rig frame: without the rig's position, then its rotation.
    const Quat inverse{global.w, -global.x, -global.y, -global.z};
    e->corners.clear();
    Vec3 centre{0, 0, 0};
    for (i32 l = 0; l < 4; ++l) {
        const Vec3 world = sums[l] * (1.0f / static_cast<r32>(pairs));
        const Vec3 corner = rotate(inverse, world - rig.global_position);
        e->corners.push_back(corner);
        centre = centre + corner;
    }
    // The modulo closes the outline from corner 3 back to corner 0. With a given side of 0.15 and
    // measured sides of 0.16, the perimeter is 0.64 and the difference 0.01; the sign is dropped.
    r32 perimeter = 0.0f;
    for (i32 l = 0; l < 4; ++l) {
        perimeter += length(e->corners[static_cast<size_t>(l)] - e->corners[static_cast<size_t>((l + 1) % 4)]);
    }
    e->sizeDifference = std::fabs(markerSide - perimeter / 4.0f);
    e->triangulated = true;
    // The mean of the four corners, converted to the distance, yaw and pitch form that
    // target_origin reads.
    board_position_from_point(centre * 0.25f, e->position);
    const Vec3 c[4] = {e->corners[0], e->corners[1], e->corners[2], e->corners[3]};
    const Quat q = marker_rotation_from_corners(c);
    e->rotation[0] = q.w;
    e->rotation[1] = q.x;
    e->rotation[2] = q.y;
    e->rotation[3] = q.z;
    return true;
}

} // namespace

// Builds one frame from the two edges meeting at each corner and averages the four quaternions,
// which spreads the measuring error of single corners. Entries 2 and 3 belong to corners 3 and 2;
// the order matters only in that entry 0 sets the reference sign.
Quat marker_rotation_from_corners(const Vec3 c[4]) {
    const Vec3 xs[4] = {unit(c[0] - c[1]), unit(c[0] - c[1]), unit(c[3] - c[2]), unit(c[3] - c[2])};
    const Vec3 ys[4] = {unit(c[0] - c[3]), unit(c[1] - c[2]), unit(c[0] - c[3]), unit(c[1] - c[2])};
    Quat sum{0, 0, 0, 0};
    Quat first{1, 0, 0, 0};
    for (i32 i = 0; i < 4; ++i) {
        const Vec3 x = xs[i];
        const Vec3 z = cross(x, ys[i]);
        // Recomputed from z and x, so the axes are perpendicular even where the measured edges are
        // not.
        const Vec3 y = cross(z, x);
        Mat4 m;
        m.m[0] = x.x, m.m[1] = x.y, m.m[2] = x.z;
        m.m[4] = y.x, m.m[5] = y.y, m.m[6] = y.z;
        m.m[8] = z.x, m.m[9] = z.y, m.m[10] = z.z;
        Quat q = mat4_to_quat(m);
        // q and -q are the same rotation but would cancel in the sum, so each later quaternion is
        // flipped into the half-space of the first.
        if (i == 0) {
            first = q;
        } else if (q.w * first.w + q.x * first.x + q.y * first.y + q.z * first.z < 0.0f) {
            q = Quat{-q.w, -q.x, -q.y, -q.z};
        }
        sum = Quat{sum.w + q.w, sum.x + q.x, sum.y + q.y, sum.z + q.z};
    }
    const r32 n = std::sqrt(sum.w * sum.w + sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    // Degenerate corners that leave no usable length yield the identity.
    return n > 0.0f ? Quat{sum.w / n, sum.x / n, sum.y / n, sum.z / n} : Quat{1, 0, 0, 0};
}

// Stores the mean pixel distance per view, without the loss function the fit applies: distances of
// 1, 2, 1 and 2 give 1.5. A view without marker points gets 0.
void compute_marker_view_errors(MarkerEstimate* estimate) {
    const CaptureSetPose pose = estimate_pose(*estimate);
    for (MarkerView& v : estimate->views) {
        r32 sum = 0.0f;
        for (size_t i = 0; i < v.markerPoints.size() && i < v.imagePoints.size(); ++i) {
            const Vec2 p = project_point(v.cameraParameters, pose, v.markerPoints[i], v.width, v.height);
            const r32 dx = v.imagePoints[i].x - p.x;
            const r32 dy = v.imagePoints[i].y - p.y;
            sum += std::sqrt(dx * dx + dy * dy);
        }
        v.meanError = v.markerPoints.empty() ? 0.0f : sum / static_cast<r32>(v.markerPoints.size());
    }
}

// Ceres calls this during Solve, and it takes the check-data lock itself, so Solve must run
// without that lock held. A NaN cost also ends up as infinity.
ceres::CallbackReturnType CalibrationCheckTraceCallback::operator()(const ceres::IterationSummary& summary) {
    // A cost beyond the float range is shown as infinite rather than ending the process.
    const r64 cost = summary.cost;
    result_->cost = std::isfinite(cost) && std::fabs(cost) <= std::numeric_limits<r32>::max()
                        ? static_cast<r32>(cost)
                        : std::numeric_limits<r32>::infinity();
    for (MarkerEstimate& e : result_->markers) {
        compute_marker_view_errors(&e);
    }
    checkData_->lock()->results.push_back(*result_);
    return ceres::SOLVER_CONTINUE;
}

void run_marker_check(Mutex<CalibrationCheckData>* checkData, const Config::PanoramaVideoSettings& settings,
                      const std::vector<CaptureImage>& images, const std::vector<CameraParameters>& cameras,
                      r32 markerSide, bool forceNonLinear) {
    const std::vector<Vec3> markerPoints = marker_corner_points(markerSide);
    std::vector<Config::PanoramaVideoStream> streams = settings.streams;
    MarkerCheckResult working;
    // An alias, not a copy: the callback sees the solver's current poses through `working`.
    std::vector<MarkerEstimate>& estimates = working.markers;
    for (const CaptureImage& image : images) {
        const CameraParameters* camera = camera_of(cameras, image.id);
        if (camera == nullptr) {
            KAVO_LOG_ERROR("Did not find settings for camera %d, aborting calibration_marker_check", image.id);
            return;
        }
        MarkerDetection detection;
        {
            auto check = checkData->lock();
            const Config::PanoramaVideoStream* stream =
                find_stream_by_id(Slice<Config::PanoramaVideoStream>{streams.data(), KAVO_CAST(i32, streams.size())},
                                  image.id);
            detection = detect_markers(image, stream, check->markerSettings);
        }
        for (const DetectedMarker& marker : detection.markers) {
            // This pointer is looked up afresh for each marker because emplace_back may move the
            // estimates.
            MarkerEstimate* e = nullptr;
            for (MarkerEstimate& existing : estimates) {
                if (existing.id == marker.id) {
                    e = &existing;
                }
            }
            if (e == nullptr) {
                estimates.emplace_back();
                e = &estimates.back();
                e->id = marker.id;
            }
            MarkerView view;
            view.camera = image.id;
            view.cameraParameters = *camera;
            view.width = detection.width;
            view.height = detection.height;
            // Start half a metre in front of the camera (it looks along -Z).
            const r64 forward[3] = {0, 0, -0.5};
            r64 ahead[3];
            lens_detail::quat_rotate(camera->rotation, forward, ahead);
            const Vec3 start{KAVO_CAST(r32, ahead[0] + camera->position[0]), KAVO_CAST(r32, ahead[1] + camera->position[1]),
                             KAVO_CAST(r32, ahead[2] + camera->position[2])};
            board_position_from_point(start, e->position);
            std::copy(camera->rotation, camera->rotation + 4, e->rotation);
            if (marker.corners.size() != 4) {
                KAVO_LOG_ERROR("Marker detected with corners != 4 - this is unexpected, aborting calibration_marker_check");
                return;
            }
            for (size_t i = 0; i < 4; ++i) {
                view.imagePoints.push_back(marker.corners[i]);
                view.markerPoints.push_back(markerPoints[i]);
            }
            e->views.push_back(std::move(view));
        }
    }
    // When the fit is forced, corners and sizeDifference keep their defaults.
    if (!forceNonLinear) {
        for (MarkerEstimate& e : estimates) {
            if (!triangulate(&e, settings, markerSide)) {
                return;
            }
        }
    }
    // The state before the fit; view errors are still 0, since only the callback computes them.
    record(checkData, 0.0f, estimates);

    ceres::Problem problem;
    // Ceres needs mutable pointers, and all views of a camera share its blocks. The vector must
    // not be resized while the problem exists.
    std::vector<CameraParameters> fixed = cameras; // blocks held constant
    for (MarkerEstimate& e : estimates) {
        if (e.triangulated && !forceNonLinear) {
            continue;
        }
        for (const MarkerView& v : e.views) {
            CameraParameters* c = camera_of(fixed, v.camera);
            if (c == nullptr) {
                KAVO_LOG_ERROR("Did not find settings for camera %d, aborting calibration_marker_check", v.camera);
                return;
            }
            for (size_t i = 0; i < v.imagePoints.size(); ++i) {
                // The problem takes ownership of the cost and the loss. The loss damps outliers: a
                // 3 pixel error has a square of 9 but counts as about 4.3.
                problem.AddResidualBlock(ReprojectionError::create(v.imagePoints[i], v.width, v.height, v.markerPoints[i]),
                                         new ceres::SoftLOneLoss(1.0), c->position, c->rotation, c->offset, c->k,
                                         e.rotation, e.position);
            }
            // Must follow AddResidualBlock, as Ceres accepts this only for blocks it already
            // knows. Just the marker pose stays free: one view gives 8 residuals for 6 degrees of
            // freedom.
            for (r64* block : {c->position, c->rotation, c->offset, c->k}) {
                problem.SetParameterBlockConstant(block);
            }
        }
        if (!e.views.empty()) {
            // Keeps the quaternion at unit length while the solver moves it in three dimensions.
            problem.SetManifold(e.rotation, new ceres::QuaternionManifold);
        }
    }
    r32 finalCost = 0.0f;
    // With every marker triangulated there are no residuals; the solve is skipped and the final
    // cost stays 0.
    if (!estimates.empty() && problem.NumResidualBlocks() > 0) {
        ceres::Solver::Options options;
        options.logging_type = ceres::SILENT;
        options.minimizer_progress_to_stdout = false;
        // Without this, the callback would read poses that the solver has not yet written back.
        options.update_state_every_iteration = true;
        // Ceres does not own callbacks, so this object has to outlive Solve.
        CalibrationCheckTraceCallback callback(&working, checkData);
        options.callbacks.push_back(&callback);
        ceres::Solver::Summary summary;
        ceres::Solve(options, &problem, &summary);
        finalCost = working.cost;
    }
    record(checkData, finalCost, estimates);
    // Set after the final state is stored, so whoever sees the flag finds that state in the list.
    // Images without any marker also get here.
    checkData->lock()->hasResult = true;
}

} // namespace Kavo
