#pragma once
// Keyframes: the SIFT matches between every pair of cameras at one moment,
// captured one pair per call on the GPU, turned into pixel correspondences,
// and the score of a rig against them (how closely the rays of matched
// features pass each other, per camera).
//
// Cameras are the keys of the detections map in its (ascending) order; pair
// k is the k-th of (i, j), i < j, i ascending then j ascending.

#include <map>
#include <unordered_map>
#include <vector>

#include "common/cuda/cudasift/cudasift.h"
#include "config/panorama_video_settings.h"
#include "processing/auto_calibration/auto_calibration_types.h"

namespace Kavo {

// stream number -> the detector's device feature set
using SiftDetections = std::map<i32, SiftFeatureSet>;
// stream number -> current image size
using ImageSizes = std::unordered_map<i32, Vec2i>;

// Host (page-locked) copies of one camera pair's matched features; owns them.
class KeyframePair {
public:
    KeyframePair();
    ~KeyframePair();
    KeyframePair(KeyframePair&& other) noexcept;
    KeyframePair& operator=(KeyframePair&& other) noexcept;
    KeyframePair(const KeyframePair&) = delete;
    KeyframePair& operator=(const KeyframePair&) = delete;

    SiftFeatureSet forward;  // camera a's points matched into camera b's
    SiftFeatureSet backward; // camera b's points matched into camera a's
    // The pair these copies were captured for; -1 until captured.
    i32 camera_a = -1;
    i32 camera_b = -1;
};

struct KeyframeMatch {
    i32 camera_a = 0;
    i32 camera_b = 0;
    Vec2 point_a; // full-image pixel, y from the bottom row
    Vec2 point_b;
};

struct KeyframeCameraError {
    i32 camera = 0;
    r32 median_error = 0.0f; // x 1000; 1000 when nothing could be computed
    i32 samples = 0;
};

struct KeyframeEvaluation {
    i32 status = 1; // 0 evaluated, 1 no matches
    std::vector<KeyframeCameraError> cameras;
};

constexpr i32 kKeyframePoints = 1024;

// Queues the matching and copies of pair `step` and returns true, or false
// once step is past the last pair. A pair whose camera has no feature is
// cleared (no stale matches from an earlier keyframe).
bool capture_keyframe_pair(const SiftContext& context, CUstream stream, std::vector<KeyframePair>& keyframes,
                           SiftDetections& detections, i32 step);
// After the capture's last event and a stream synchronisation. An empty list
// when the camera set no longer fits the captured pairs (logged).
std::vector<KeyframeMatch> match_keyframe_pairs(const std::vector<KeyframePair>& keyframes,
                                                const Config::AutoCalibrationSettings& settings,
                                                const ImageSizes& imageSizes, const SiftDetections& detections);
KeyframeEvaluation evaluate_keyframe(const std::vector<KeyframeMatch>& matches, const ImageSizes& imageSizes,
                                     const Config::PanoramaVideoSettings& settings);
// One observation per match, in match order.
std::vector<AutoCalibrationObservation> keyframe_observations(const std::vector<KeyframeMatch>& matches,
                                                              const ImageSizes& imageSizes);

} // namespace Kavo
