#pragma once
// The records a board calibration keeps: one camera image of one capture set
// with its detected points (Observation), one complete rig state with its
// reprojection errors (CalibrationState), and the calibration data guarded by
// the calibration object's "Calibration::data" lock (CalibrationData).
// make_calibration_state reprojects every observation; TraceCallback records
// one state per solver iteration and carries the operator's cancel into the
// solver. History is bounded: see HistoryRecorder.

#include <atomic>
#include <string>
#include <vector>

#include <ceres/iteration_callback.h>

#include "config/panorama_video_settings.h"
#include "processing/calibration/lens_model.h"
#include "utils/mutex.h"

namespace Kavo {

struct Observation {
    i32 camera = 0; // stream id, the `no` of the rig view
    i32 width = 0;
    i32 height = 0;
    i32 captureSet = 0;
    std::vector<ObservationPoint> points;
    Config::CropData crop; // the stream's crop when detected; defaults for markers
    std::vector<u8> image; // width x height x 3 bytes, rows of width x 3
};

struct CaptureReprojection {
    i32 camera = 0;
    i32 captureSet = 0;
    std::vector<Vec2> projected;
    std::vector<r32> errors;
    r32 meanError = 0.0f;
};

struct CalibrationState {
    std::vector<CameraParameters> cameras;
    std::vector<CaptureSetPose> captureSetPoses;
    std::vector<CaptureReprojection> reprojections;
    bool valid = false;
    r32 cost = -1.0f;
    r32 meanError = -1.0f;
    std::string label = "-";
};

struct CalibrationData {
    i32 lockedCameraChoice = 0; // 0 none, n the n-th rig view
    std::vector<Observation> observations;
    i32 captureSetCounter = 0;
    i32 lockedCamera = -1;
    Quat lockedForward{1, 0, 0, 0};
    bool finished = false;
    std::vector<CalibrationState> history;
    i32 historyIndex = 0;
};

// Reprojects every observation whose capture set and camera are in the lists
// (the last match of each counts).
CalibrationState make_calibration_state(std::vector<CameraParameters> cameras, std::vector<CaptureSetPose> poses,
                                        const std::vector<Observation>& observations, r32 cost, std::string label);

// Appends states to a history without letting solver iterations grow it
// without bound: milestones (every state added with `milestone`) are always
// kept; iteration states are kept at most `maxIterationStates` at a time,
// and when that many are held every second one is dropped and from then on
// only every second offered iteration is kept (the stride doubles), so the
// kept iterations stay evenly spread over the whole run.
class HistoryRecorder {
public:
    HistoryRecorder(std::vector<CalibrationState>* history, i32 maxIterationStates);
    void addMilestone(CalibrationState state);
    void addIteration(CalibrationState state);
    // Whether the next offered iteration would be kept (lets callers skip building it).
    bool wantsIteration() const { return offered_ % stride_ == 0; }
    void skipIteration() { ++offered_; }
    i32 stride() const { return stride_; }

private:
    std::vector<CalibrationState>* history_;
    std::vector<bool> isIteration_; // parallel to *history_
    i32 maxIterations_;
    i32 iterations_ = 0;
    i64 offered_ = 0;
    i32 stride_ = 1;
};

inline constexpr i32 kDefaultMaxIterationStates = 600;

// After each solver iteration: records the working state (label = stage label
// and iteration number) into the live state and the history; aborts the solve
// once keepCalibrating is cleared (the iteration is still recorded).
class TraceCallback final : public ceres::IterationCallback {
public:
    TraceCallback(const std::atomic<bool>* keepCalibrating, HistoryRecorder* history, Mutex<CalibrationState>* live,
                  const std::vector<CameraParameters>* cameras, const std::vector<CaptureSetPose>* poses,
                  const std::vector<Observation>* observations)
        : keepCalibrating_(keepCalibrating), history_(history), live_(live), cameras_(cameras), poses_(poses),
          observations_(observations) {}
    ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override;

    std::string label;

private:
    const std::atomic<bool>* keepCalibrating_;
    HistoryRecorder* history_;
    Mutex<CalibrationState>* live_;
    const std::vector<CameraParameters>* cameras_;
    const std::vector<CaptureSetPose>* poses_;
    const std::vector<Observation>* observations_;
};

} // namespace Kavo
