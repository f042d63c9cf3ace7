/*
 * Builds snapshots of a running solve, with the reprojection errors worked out afresh, and keeps
 * them in a history of bounded iteration count. On an iteration the history wants, TraceCallback
 * builds a state from the current cameras and poses, copies it to the live state and moves it into
 * the recorder. HistoryRecorder keeps one flag per history entry, so history_ and isIteration_
 * must grow and shrink together.
 */
#include "processing/calibration/calibration_state.h"

#include <cmath>
#include <limits>

namespace Kavo {

CalibrationState make_calibration_state(std::vector<CameraParameters> cameras, std::vector<CaptureSetPose> poses,
                                        const std::vector<Observation>& observations, r32 cost, std::string label) {
    CalibrationState state;
    state.cameras = std::move(cameras);
    state.captureSetPoses = std::move(poses);
    state.valid = true;
    state.cost = cost;
    state.label = std::move(label);
    r64 sum = 0.0;
    r64 count = 0.0;
    for (const Observation& o : observations) {
        const CaptureSetPose* pose = nullptr;
        for (const CaptureSetPose& p : state.captureSetPoses) {
            if (p.id == o.captureSet) {
                pose = &p;
            }
        }
        const CameraParameters* camera = nullptr;
        for (const CameraParameters& c : state.cameras) {
            if (c.no == o.camera) {
                camera = &c;
            }
        }
        // An observation without its pose or camera adds no reprojection, so reprojections can be
        // shorter than observations: match them by camera and captureSet, not by index.
        if (pose == nullptr || camera == nullptr) {
            continue;
        }
        CaptureReprojection r;
        r.camera = o.camera;
        r.captureSet = pose->id;
        r32 observationSum = 0.0f;
        for (const ObservationPoint& point : o.points) {
            const Vec2 q = project_point(*camera, *pose, point.board, o.width, o.height);
            const r32 dx = point.image.x - q.x;
            const r32 dy = point.image.y - q.y;
            const r32 e = std::sqrt(dx * dx + dy * dy);
            r.projected.push_back(q);
            r.errors.push_back(e);
            observationSum += e;
            sum += e;
            count += 1.0;
        }
        r.meanError = o.points.empty() ? 0.0f : observationSum / static_cast<r32>(o.points.size());
        state.reprojections.push_back(std::move(r));
    }
    // Weighted by points, not by observations: one point with error 3 and three points with error
    // 1 give 6 / 4 = 1.5, not 2.
    if (count > 0.0) {
        state.meanError = static_cast<r32>(sum / count);
    }
    return state;
}

// States already in the history are flagged as no iteration, so thinning never drops them. The
// limit is at least 2 because a pass over a single iteration state would drop nothing.
HistoryRecorder::HistoryRecorder(std::vector<CalibrationState>* history, i32 maxIterationStates)
    : history_(history), maxIterations_(maxIterationStates < 2 ? 2 : maxIterationStates) {
    isIteration_.assign(history_->size(), false);
}

void HistoryRecorder::addMilestone(CalibrationState state) {
    history_->push_back(std::move(state));
    isIteration_.push_back(false);
}

void HistoryRecorder::addIteration(CalibrationState state) {
    ++offered_;
    history_->push_back(std::move(state));
    isIteration_.push_back(true);
    if (++iterations_ < maxIterations_) {
        return;
    }
    // Thin: drop every second iteration state, keep milestones in place.
    std::vector<CalibrationState> kept;
    std::vector<bool> keptKinds;
    kept.reserve(history_->size());
    i32 seen = 0;
    for (size_t i = 0; i < history_->size(); ++i) {
        // The first iteration state stays: with a limit of 4, states 0 1 2 3 become 0 2, and the
        // count below becomes (4 + 1) / 2 = 2. Milestones do not advance seen.
        if (isIteration_[i] && (seen++ % 2) == 1) {
            continue;
        }
        kept.push_back(std::move((*history_)[i]));
        keptKinds.push_back(isIteration_[i]);
    }
    *history_ = std::move(kept);
    isIteration_ = std::move(keptKinds);
    iterations_ = (iterations_ + 1) / 2;
    // offered_ counts every iteration of the run, so the kept ones stay the
    // multiples of the stride.
    stride_ *= 2;
}

ceres::CallbackReturnType TraceCallback::operator()(const ceres::IterationSummary& summary) {
    if (poses_->empty()) {
        return ceres::SOLVER_ABORT;
    }
    // Read before the state is built, yet acted on last: an iteration that ends the solve is still
    // recorded if wanted.
    const bool keep = keepCalibrating_->load();
    if (history_->wantsIteration()) {
        const r64 cost = summary.cost;
        // NaN and costs too large for a float become infinity, as narrowing an out-of-range double
        // is undefined.
        const r32 narrowed = std::isfinite(cost) && std::fabs(cost) <= std::numeric_limits<r32>::max()
                                 ? static_cast<r32>(cost)
                                 : std::numeric_limits<r32>::infinity();
        CalibrationState state = make_calibration_state(*cameras_, *poses_, *observations_, narrowed,
                                                        label + std::to_string(summary.iteration));
        {
            // Copied before the move below empties state; the inner block frees the live lock
            // before the history is changed.
            auto live = live_->lock();
            *live = state;
        }
        history_->addIteration(std::move(state));
    } else {
        history_->skipIteration();
    }
    return keep ? ceres::SOLVER_CONTINUE : ceres::SOLVER_ABORT;
}

} // namespace Kavo
