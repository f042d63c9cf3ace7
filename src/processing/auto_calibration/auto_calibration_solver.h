#pragma once
// Camera rotations of a stitched video's rig (settings.typeData.panorama_video_config.camera_rig) from features two cameras saw at once: per pair
// an epipolar outlier filter, a random-sample consensus over rotation
// hypotheses and a final robust least-squares refinement with an iteration
// trace. Positions, lenses and the rig's pose stay fixed; the key camera's
// rotation is the reference. Runs on the solver thread; stateless.

#include <map>
#include <random>
#include <set>
#include <vector>

#include "config/camera_rig_settings.h"
#include "config/panorama_video_settings.h"
#include "math/ray.h"
#include "processing/auto_calibration/auto_calibration_types.h"

namespace Kavo {

struct AutoCalibrationRayPair {
    i32 camera_a = 0;
    i32 camera_b = 0;
    Ray ray_a; // from the view position, without the view rotation
    Ray ray_b;
    Vec4 colour;
};

struct AutoCalibrationTraceEntry {
    i32 iteration = 0; // index into iterationRays
    r64 cost = 0.0;
    std::map<i32, Quat> rotations; // every view's block, w x y z
    std::set<i32> cameras;         // the cameras of the observations
};

struct AutoCalibrationResult {
    i32 invalid = 1;
    Config::CameraRigSettings rig;
    std::vector<std::vector<AutoCalibrationRayPair>> iterationRays;
    std::vector<AutoCalibrationObservation> observations;
    std::vector<AutoCalibrationTraceEntry> trace;

    static AutoCalibrationResult makeInvalid();
};

// The consensus step's own generator (seedable; the process-wide one is left alone).
using AutoCalibrationRandom = std::mt19937;

AutoCalibrationResult solve_auto_calibration(const Config::PanoramaVideoSettings& settings,
                                             const std::vector<AutoCalibrationObservation>& observations,
                                             AutoCalibrationRandom& random);

// The ray of an image point: origin at the view position, direction by the
// view's lens (theta from rho by `steps` bisection steps), rotated by the
// view rotation when `rotate` is set.
Ray pixel_to_ray(const Config::CameraRigSettingsView& view, Vec2i size, Vec2 pixel, i32 steps, bool rotate);
// The inverse, for tests and views: the pixel of a direction in the camera's own frame.
Vec2 direction_to_pixel(const Config::CameraRigSettingsView& view, Vec2i size, Vec3 direction);

// How badly the two rays of an observation miss each other (inlier test);
// 3.4028235e38 when a camera has no view.
r32 observation_error(const AutoCalibrationObservation& observation, const Config::CameraRigSettings& rig);
// The gap between two rays relative to the distance travelled; parallel rays
// give the distance between the origins, rays meeting behind an origin
// |10 d_a - 10 d_b| / 50 + |o_a - o_b|.
r64 intersection_error(const r64 oa[3], const r64 ob[3], const r64 da[3], const r64 db[3]);

std::vector<AutoCalibrationObservation> filter_pair_outliers(const std::vector<AutoCalibrationObservation>& observations);
std::vector<AutoCalibrationObservation> find_best_hypothesis(const std::vector<AutoCalibrationObservation>& observations,
                                                             i32 iterations, i32 sampleSize, i32 solverIterations,
                                                             r32 inlierThreshold, Config::CameraRigSettings& rig,
                                                             i32 keyCamera, AutoCalibrationRandom& random);
bool solve_rotations(const std::vector<AutoCalibrationObservation>& observations, Config::CameraRigSettings& rig,
                     AutoCalibrationResult* output, i32 maxIterations, i32 keyCamera);

} // namespace Kavo
