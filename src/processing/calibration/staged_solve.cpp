/*
 * Fits a camera rig and its capture set poses with a chain of Ceres solves, each starting from the
 * result of the one before. Every camera is first fitted alone, which yields its lens and the sets
 * relative to it; cameras then join a common frame one by one, and a last solve frees nearly
 * everything. The stages share the working copies cameras_ and poses_, which the solver and the
 * trace callback reach through pointers. The rig found at the start is kept aside for a cancel or
 * a failed placement.
 */
#include "processing/calibration/staged_solve.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <ceres/ceres.h>

#include "utils/checked_cast.h"
#include "math/quaternion.h"
#include "processing/calibration/rig_operations.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {
namespace {

constexpr r64 kTiny = 2.220446049250313e-16;

void placeholder_camera_pose(CameraParameters* c) {
    c->position[0] = 0;
    c->position[1] = 1000;
    c->position[2] = 0;
    // 180 degrees about (0, 1, 0).
    c->rotation[0] = 0;
    c->rotation[1] = 0;
    c->rotation[2] = 1;
    c->rotation[3] = 0;
}

// A set position is (distance, yaw, pitch), so this parks the set 1000 units away, about a quarter
// turn to the side, until a stage gives it a real pose.
void placeholder_set_pose(CaptureSetPose* p) {
    p->rotation[0] = 1;
    p->rotation[1] = p->rotation[2] = p->rotation[3] = 0;
    p->position[0] = 1000;
    p->position[1] = 1.57;
    p->position[2] = 0;
}

void fresh_lens(CameraParameters* c) {
    c->offset[0] = c->offset[1] = 0;
    c->k[0] = 1;
    c->k[1] = c->k[2] = c->k[3] = c->k[4] = 0;
}

void store(Quat q, r64 out[4]) {
    out[0] = q.w;
    out[1] = q.x;
    out[2] = q.y;
    out[3] = q.z;
}

// One problem with the bookkeeping the stages need: which rotation blocks
// already carry the quaternion manifold.
class StageProblem {
public:
    // Ceres identifies a parameter block by its address, so the camera and the set must not move
    // in memory while this problem is in use. The problem owns the cost and the loss. The loss
    // damps outliers: a squared error of 8 counts as 2 * (sqrt(1 + 8) - 1) = 4.
    void addResidual(const ObservationPoint& p, const Observation& o, CameraParameters* c, CaptureSetPose* s) {
        problem.AddResidualBlock(ReprojectionError::create(p.image, o.width, o.height, p.board),
                                 new ceres::SoftLOneLoss(1.0), c->position, c->rotation, c->offset, c->k, s->rotation,
                                 s->position);
    }
    // Call this after the residuals are added: a block the problem does not know yet is skipped
    // and, as the test comes first, not recorded as done. The manifold keeps the four numbers a
    // rotation during the solve; the problem owns it.
    void quaternion(r64* block) {
        if (problem.HasParameterBlock(block) && manifolds.insert(block).second) {
            problem.SetManifold(block, new ceres::QuaternionManifold);
        }
    }
    void constant(r64* block) {
        if (problem.HasParameterBlock(block)) {
            problem.SetParameterBlockConstant(block);
        }
    }
    void variable(r64* block) {
        if (problem.HasParameterBlock(block)) {
            problem.SetParameterBlockVariable(block);
        }
    }
    // A later call replaces the earlier limits, which is how the stages widen a range step by
    // step. The current value must lie inside the limits when a solve starts, or Ceres refuses the
    // problem.
    void bounds(r64* block, i32 index, r64 low, r64 high) {
        if (problem.HasParameterBlock(block)) {
            problem.SetParameterLowerBound(block, index, low);
            problem.SetParameterUpperBound(block, index, high);
        }
    }

    ceres::Problem problem;
    std::set<r64*> manifolds;
};

// Good for one run: the index maps and aligned_ are filled during the run and not cleared, so a
// second run would find each camera number already taken.
class StagedSolve {
public:
    StagedSolve(Mutex<CalibrationData>* data, Mutex<CalibrationState>* live, CalibrationRunFlags flags)
        : data_(data), live_(live), flags_(flags) {}

    void run();

private:
    // Only cancelled makes run() put the saved rig back; a failed placement publishes the saved
    // rig inside solveAll.
    enum class End { completed, cancelled, failed };

    End solveAll(CalibrationData& d);
    // Polled between solves; the trace callback receives the same flag.
    bool keep() const { return flags_.keepCalibrating->load(); }
    void publish(CalibrationData& d, HistoryRecorder& recorder, const std::string& label, bool withIndex);
    void solve(StageProblem& p, const std::string& label, i32 iterations);
    End fitLens(CalibrationData& d, HistoryRecorder& recorder, size_t cameraIndex);
    End joinCameras(CalibrationData& d, HistoryRecorder& recorder);
    End finalAdjustment(CalibrationData& d);
    CalibrationState savedState(const CalibrationData& d, r32 cost, const std::string& label) const {
        return make_calibration_state(savedCameras_, savedPoses_, d.observations, cost, label);
    }

    Mutex<CalibrationData>* data_;
    Mutex<CalibrationState>* live_;
    CalibrationRunFlags flags_;

    // The live rig as it was before the run, read once and then left unchanged.
    std::vector<CameraParameters> savedCameras_;
    std::vector<CaptureSetPose> savedPoses_;
    // Working state. The trace callback holds the addresses of these two vectors, so they have to
    // outlive every solve.
    std::vector<CameraParameters> cameras_;
    std::vector<CaptureSetPose> poses_;
    std::map<i32, size_t> cameraIndex_;
    std::map<i32, size_t> poseIndex_;
    // Indices into d.observations by camera number, without observations that have no points. They
    // stay valid because the data lock is held throughout the solve.
    std::map<i32, std::vector<size_t>> observationsOfCamera_;
    // By camera number, a full copy of poses_ taken after that camera's own fit, with the sets
    // relative to the camera. A camera that had nothing to fit has no entry.
    std::map<i32, std::vector<CaptureSetPose>> perCameraPoses_;
    // Camera numbers in the order they joined the rig.
    std::vector<i32> aligned_;
    std::unique_ptr<TraceCallback> trace_;
    HistoryRecorder* recorder_ = nullptr;
    ceres::Solver::Options options_;
};

void StagedSolve::publish(CalibrationData& d, HistoryRecorder& recorder, const std::string& label, bool withIndex) {
    CalibrationState state = make_calibration_state(cameras_, poses_, d.observations, -1.0f, label);
    // The live state is set before the move below empties the local one.
    live_->set(state);
    recorder.addMilestone(std::move(state));
    if (withIndex) {
        // Selects the newest entry: with 5 states in the history the index becomes 4.
        d.historyIndex = KAVO_CAST(i32, d.history.size()) - 1;
    }
}

void StagedSolve::solve(StageProblem& p, const std::string& label, i32 iterations) {
    // A problem without residuals is skipped, so callers can run a stage without checking first.
    if (p.problem.NumResidualBlocks() == 0) {
        return;
    }
    trace_->label = label;
    options_.max_num_iterations = iterations;
    ceres::Solver::Summary summary;
    ceres::Solve(options_, &p.problem, &summary);
}

// Fits one camera's lens against a camera standing at the origin, so the set poses come out
// relative to it. poses_ serves as scratch space: it is saved, solved in place, copied to
// perCameraPoses_ and put back, so each camera starts from the same placeholders. Parameters are
// released in steps, board rotation first, then board position, then k, then the offset, each
// solve giving the next a closer start.
StagedSolve::End StagedSolve::fitLens(CalibrationData& d, HistoryRecorder& recorder, size_t cameraIndex) {
    const i32 n = cameras_[cameraIndex].no;
    publish(d, recorder, "Preparing to process camera " + std::to_string(n), true);
    const std::vector<CaptureSetPose> saved = poses_;
    CameraParameters fresh;
    fresh.no = n;
    StageProblem p;
    std::vector<CaptureSetPose*> remembered;
    for (size_t oi : observationsOfCamera_[n]) {
        const Observation& o = d.observations[oi];
        auto pose = poseIndex_.find(o.captureSet);
        if (pose == poseIndex_.end()) {
            continue;
        }
        CaptureSetPose* s = &poses_[pose->second];
        for (const ObservationPoint& point : o.points) {
            p.addResidual(point, o, &fresh, s);
        }
        // A set seen in two observations is listed twice, which does no harm: each later step on
        // the list gives the same result when repeated.
        remembered.push_back(s);
        p.quaternion(s->rotation);
    }
    if (p.problem.NumResidualBlocks() == 0) {
        KAVO_LOG_WARN("No captures with enough information in camera %d", n);
        // Not an error at this point. Without an entry in perCameraPoses_ the camera cannot be
        // picked in joinCameras, so a rig that needs it ends there.
        return End::completed;
    }
    p.quaternion(fresh.rotation);
    for (r64* block : {fresh.position, fresh.rotation, fresh.offset, fresh.k}) {
        p.constant(block);
    }
    const std::string prefix = "Camera " + std::to_string(n);
    for (CaptureSetPose* s : remembered) {
        // The board starts half a unit straight ahead, at (0, 0, -0.5), as the placeholder pitch
        // is 0 already. With the position held, this solve finds rotations only.
        s->position[0] = 0.5;
        s->position[1] = 0.0;
        p.constant(s->position);
    }
    solve(p, prefix + ", board rotation, ", 80);
    if (!keep()) {
        return End::cancelled;
    }
    for (CaptureSetPose* s : remembered) {
        p.variable(s->position);
        // The start distance 0.5 lies inside 0.4 to 1.5, while the placeholder distance of 1000
        // would not. The narrow range stops a board from running far away while its rotation is
        // still rough; the next stage widens it to 0.1 to 100.
        p.bounds(s->position, 0, 0.4, 1.5);
    }
    solve(p, prefix + ", board pos+rot (lim), ", 80);
    if (!keep()) {
        return End::cancelled;
    }
    for (CaptureSetPose* s : remembered) {
        p.bounds(s->position, 0, 0.1, 100.0);
    }
    solve(p, prefix + ", board pos+rot, ", 80);
    if (!keep()) {
        return End::cancelled;
    }
    // Has no effect yet, because the offset is still constant; the limit starts to count in the
    // k+offset solve.
    p.bounds(fresh.offset, 0, -0.8, 0.8);
    p.variable(fresh.k);
    p.bounds(fresh.k, 0, 0.01, 20.0);
    // k is one block and can only be freed as a whole, so an interval this narrow around 0 is what
    // holds k[1] and k[3] in place while k[0], k[2] and k[4] are fitted. Their real range follows
    // after this solve.
    p.bounds(fresh.k, 1, -kTiny, kTiny);
    p.bounds(fresh.k, 2, -2.0, 2.0);
    p.bounds(fresh.k, 3, -kTiny, kTiny);
    p.bounds(fresh.k, 4, -2.0, 2.0);
    solve(p, prefix + ", k (lim), ", 80);
    p.bounds(fresh.k, 1, -2.0, 2.0);
    p.bounds(fresh.k, 3, -2.0, 2.0);
    solve(p, prefix + ", k, ", 80);
    if (!keep()) {
        return End::cancelled;
    }
    p.variable(fresh.offset);
    solve(p, prefix + ", k+offset, ", 500);
    if (!keep()) {
        return End::cancelled;
    }
    // The copy has to be taken before poses_ is put back. The problem still points into poses_, so
    // no further solve may follow here.
    perCameraPoses_[n] = poses_;
    poses_ = saved;
    cameras_[cameraIndex] = fresh;
    cameras_[cameraIndex].position[0] = cameras_[cameraIndex].position[1] = cameras_[cameraIndex].position[2] = 0;
    publish(d, recorder, "After processing camera " + std::to_string(n), true);
    // Published at the origin, then parked again until the camera joins the rig. Only the pose is
    // replaced; the fitted k and offset stay.
    placeholder_camera_pose(&cameras_[cameraIndex]);
    return End::completed;
}

// Each pass of the loop adds one camera. It picks the strongest link between a waiting camera and
// the rig, derives the new camera's pose from the set they share, places the sets that only the
// new camera brings in, and then refines with a problem that is freed in four steps. Camera
// changes are made on copies and written back at the end of the pass, while set poses are solved
// directly in poses_.
StagedSolve::End StagedSolve::joinCameras(CalibrationData& d, HistoryRecorder& recorder) {
    (void)recorder;
    auto isAligned = [this](i32 no) { return std::find(aligned_.begin(), aligned_.end(), no) != aligned_.end(); };
    while (aligned_.size() < cameras_.size()) {
        std::vector<CameraParameters> copies;
        for (i32 no : aligned_) {
            copies.push_back(cameras_[cameraIndex_[no]]);
        }
        // Capture sets that an aligned camera observes; these can link a waiting camera to the
        // rig.
        std::set<i32> placed;
        for (const Observation& o : d.observations) {
            if (isAligned(o.camera)) {
                placed.insert(o.captureSet);
            }
        }
        struct Pair {
            i32 camera = -1;
            i32 captureSet = -1;
            // Product of both point counts, so 20 points seen by one camera and 30 by the other
            // give 600.
            r64 weight = 0;
            bool spread = false;
        };
        // Spread comes before weight: a spread link of weight 12 beats an unspread one of 600. The
        // comparisons are strict, so ties keep the earlier link, and an unspread link of weight 0
        // cannot replace the empty default, which leaves camera at -1.
        auto better = [](const Pair& candidate, const Pair& best) {
            if (candidate.spread) {
                return !best.spread || best.weight < candidate.weight;
            }
            return !best.spread && best.weight < candidate.weight;
        };
        Pair best;
        for (const CameraParameters& c : cameras_) {
            if (isAligned(c.no)) {
                continue;
            }
            Pair own;
            for (size_t oi : observationsOfCamera_[c.no]) {
                const Observation& o = d.observations[oi];
                if (placed.count(o.captureSet) == 0 || perCameraPoses_.count(c.no) == 0) {
                    continue;
                }
                const bool spreadO = has_spread_board_points(o.points);
                for (const Observation& q : d.observations) {
                    if (q.captureSet != o.captureSet || !isAligned(q.camera)) {
                        continue;
                    }
                    Pair pair{c.no, o.captureSet, static_cast<r64>(q.points.size()) * static_cast<r64>(o.points.size()),
                              spreadO && has_spread_board_points(q.points)};
                    if (better(pair, own)) {
                        own = pair;
                    }
                }
            }
            if (own.camera >= 0 && better(own, best)) {
                best = own;
            }
        }
        // No waiting camera shares a usable set with the rig, so the loop could not make progress.
        if (best.camera < 0) {
            return End::failed;
        }
        const i32 cNo = best.camera;
        // C's rig pose = M_rig * inverse(M_cam) through the linking set.
        const CaptureSetPose& rigPose = poses_[poseIndex_[best.captureSet]];
        const CaptureSetPose* camPose = nullptr;
        for (const CaptureSetPose& s : perCameraPoses_[cNo]) {
            if (s.id == best.captureSet) {
                camPose = &s;
            }
        }
        if (camPose == nullptr) {
            return End::failed;
        }
        const Quat qRig = quat_to_r32(rigPose.rotation);
        const Quat qCam = quat_to_r32(camPose->rotation);
        // The conjugate stands for the inverse, which holds because the manifold keeps fitted
        // rotations at unit length.
        const Quat qC = quat_mul(qRig, Quat{qCam.w, -qCam.x, -qCam.y, -qCam.z});
        // Example with equal rotations: a board at (0, 0, -2) in the rig and at (0, 0, -0.5) from
        // the camera puts the camera at (0, 0, -1.5).
        const Vec3 pC = board_point_from_position(rigPose.position) - rotate(qC, board_point_from_position(camPose->position));
        CameraParameters placedCamera = cameras_[cameraIndex_[cNo]];
        store(qC, placedCamera.rotation);
        placedCamera.position[0] = pC.x;
        placedCamera.position[1] = pC.y;
        placedCamera.position[2] = pC.z;
        for (const CameraParameters& c : copies) {
            KAVO_ASSERT(c.no != cNo);
        }
        // The last growth of copies. The problem below stores pointers to its elements, which
        // another push_back could invalidate.
        copies.push_back(placedCamera);
        for (size_t oi : observationsOfCamera_[cNo]) {
            const Observation& o = d.observations[oi];
            // Sets already placed keep their rig pose; only sets new to the rig are derived from
            // this camera.
            if (placed.count(o.captureSet) != 0 || poseIndex_.count(o.captureSet) == 0) {
                continue;
            }
            for (const CaptureSetPose& s : perCameraPoses_[cNo]) {
                if (s.id != o.captureSet) {
                    continue;
                }
                CaptureSetPose& target = poses_[poseIndex_[o.captureSet]];
                store(quat_mul(qC, quat_to_r32(s.rotation)), target.rotation);
                // The same transform that defines the camera: rotate the camera-relative point by
                // qC, then shift it by pC.
                board_position_from_point(rotate(qC, board_point_from_position(s.position)) + pC, target.position);
            }
            placed.insert(o.captureSet);
        }
        std::string prefix = "Add " + std::to_string(cNo) + " to [";
        for (size_t i = 0; i < aligned_.size(); ++i) {
            prefix += (i > 0 ? ", " : "") + std::to_string(aligned_[i]);
        }
        prefix += "], ";
        // After the label, which names the cameras that were there before, but ahead of the
        // problem, whose isAligned test has to let the new camera in.
        aligned_.push_back(cNo);

        StageProblem p;
        std::set<CameraParameters*> withResiduals;
        std::set<CaptureSetPose*> reached;
        for (const Observation& o : d.observations) {
            if (!isAligned(o.camera) || placed.count(o.captureSet) == 0 || poseIndex_.count(o.captureSet) == 0 ||
                o.points.empty()) {
                continue;
            }
            CameraParameters* c = nullptr;
            for (CameraParameters& copy : copies) {
                if (copy.no == o.camera) {
                    c = &copy;
                }
            }
            CaptureSetPose* s = &poses_[poseIndex_[o.captureSet]];
            for (const ObservationPoint& point : o.points) {
                p.addResidual(point, o, c, s);
            }
            withResiduals.insert(c);
            reached.insert(s);
            if (o.camera != cNo) {
                p.constant(c->position);
                p.constant(c->rotation);
                // A board that an earlier camera sees with enough spread already has a trustworthy
                // pose and is held still, so the new camera turns to fit it and not the other way
                // round.
                if (has_spread_board_points(o.points)) {
                    p.constant(s->rotation);
                    p.constant(s->position);
                }
            }
            p.quaternion(c->rotation);
            p.quaternion(s->rotation);
        }
        for (CameraParameters* c : withResiduals) {
            // With positions, offsets and lenses held, the first solve can turn only the new
            // camera, next to those boards that were not held above.
            p.constant(c->position);
            p.constant(c->offset);
            p.constant(c->k);
        }
        solve(p, prefix + "rotate cameras, ", 80);
        for (CaptureSetPose* s : reached) {
            p.variable(s->rotation);
            p.variable(s->position);
        }
        solve(p, prefix + "move boards, ", 80);
        // Frees the position of every camera in the problem. Rotations of the earlier cameras, and
        // all lenses, stay held until the next step.
        for (CameraParameters* c : withResiduals) {
            p.variable(c->position);
        }
        solve(p, prefix + "rotate and place new camera, ", 80);
        for (CameraParameters* c : withResiduals) {
            for (r64* block : {c->position, c->rotation, c->offset, c->k}) {
                p.variable(block);
            }
            for (i32 i = 1; i < 5; ++i) {
                p.bounds(c->k, i, -2.0, 2.0);
            }
        }
        for (CaptureSetPose* s : reached) {
            p.variable(s->rotation);
            p.variable(s->position);
        }
        solve(p, prefix + "align freely, ", 80);
        for (const CameraParameters& c : copies) {
            // Looked up by number, because copies is in joining order and cameras_ in rig order.
            cameras_[cameraIndex_[c.no]] = c;
        }
    }
    return End::completed;
}

StagedSolve::End StagedSolve::finalAdjustment(CalibrationData& d) {
    // A solve can shift the rig's centre again. With a locked camera, centring, aligning and
    // solving are therefore repeated three times; otherwise one pass is enough.
    const i32 passes = d.lockedCamera >= 0 ? 3 : 1;
    for (i32 pass = 0; pass < passes; ++pass) {
        center_rig(&cameras_, &poses_);
        if (d.lockedCamera >= 0) {
            // Aligning after centring keeps the centre: the turn is about the origin, where the
            // mean camera position now lies.
            align_rig_to_camera(&cameras_, &poses_, d.lockedCamera, d.lockedForward);
        }
        StageProblem p;
        for (const Observation& o : d.observations) {
            auto c = cameraIndex_.find(o.camera);
            auto s = poseIndex_.find(o.captureSet);
            if (c == cameraIndex_.end() || s == poseIndex_.end()) {
                continue;
            }
            CameraParameters* camera = &cameras_[c->second];
            CaptureSetPose* pose = &poses_[s->second];
            for (const ObservationPoint& point : o.points) {
                p.addResidual(point, o, camera, pose);
            }
            p.bounds(camera->k, 0, 0.01, 20.0);
            for (i32 i = 1; i < 5; ++i) {
                p.bounds(camera->k, i, -2.0, 2.0);
            }
            p.quaternion(camera->rotation);
            p.quaternion(pose->rotation);
        }
        // The count test matters because operator[] would insert a missing number with index 0 and
        // hold the wrong camera. Only the rotation is locked; the position may still move.
        if (d.lockedCamera >= 0 && cameraIndex_.count(d.lockedCamera) != 0) {
            p.constant(cameras_[cameraIndex_[d.lockedCamera]].rotation);
        }
        solve(p, "Final adjustment, ", 2000);
        if (!keep()) {
            return End::cancelled;
        }
    }
    return End::completed;
}

StagedSolve::End StagedSolve::solveAll(CalibrationData& d) {
    cameras_ = savedCameras_;
    poses_ = savedPoses_;
    d.history.clear();
    HistoryRecorder recorder(&d.history, flags_.maxIterationStates);
    recorder_ = &recorder;
    recorder.addMilestone(make_calibration_state(cameras_, poses_, d.observations, -1.0f, "Initial state"));
    trace_ = std::make_unique<TraceCallback>(flags_.keepCalibrating, &recorder, live_, &cameras_, &poses_,
                                             &d.observations);
    trace_->label = "Main, ";
    options_.linear_solver_type = ceres::DENSE_QR;
    options_.logging_type = ceres::SILENT;
    options_.minimizer_progress_to_stdout = false;
    // Without this Ceres writes the parameter blocks back only at the end, and the callback would
    // see the start values at each iteration.
    options_.update_state_every_iteration = true;
    options_.callbacks = {trace_.get()};

    for (size_t i = 0; i < cameras_.size(); ++i) {
        // Everything below is keyed by camera number, so two cameras with one number would share
        // an index and a fit. This ends the run before the live state is touched.
        if (!cameraIndex_.emplace(cameras_[i].no, i).second) {
            KAVO_LOG_ERROR("Calibration Error: camera number %d appears twice in the rig, aborting", cameras_[i].no);
            return End::failed;
        }
    }
    for (size_t i = 0; i < poses_.size(); ++i) {
        poseIndex_[poses_[i].id] = i;
    }
    for (size_t i = 0; i < d.observations.size(); ++i) {
        if (!d.observations[i].points.empty()) {
            observationsOfCamera_[d.observations[i].camera].push_back(i);
        }
    }

    // Sets and cameras start from placeholders, so the outcome does not build on the previous
    // calibration.
    for (CaptureSetPose& p : poses_) {
        placeholder_set_pose(&p);
    }
    for (CameraParameters& c : cameras_) {
        placeholder_camera_pose(&c);
        fresh_lens(&c);
    }
    publish(d, recorder, "Reset", false);

    for (size_t i = 0; i < cameras_.size(); ++i) {
        const End end = fitLens(d, recorder, i);
        if (end != End::completed) {
            return end;
        }
    }

    i32 first = -1;
    size_t longest = 0;
    for (const CameraParameters& c : cameras_) {
        auto list = perCameraPoses_.find(c.no);
        const size_t count = list != perCameraPoses_.end() ? list->second.size() : 0;
        // A camera without a fit counts 0 and cannot be chosen; on a tie the earlier camera stays.
        if (count > longest) {
            longest = count;
            first = c.no;
        }
    }
    if (poses_.empty() || first < 0) {
        KAVO_LOG_ERROR("Not enough captures, aborting");
        return End::failed;
    }
    aligned_.push_back(first);
    // The first camera's frame becomes the rig frame, so its own set poses are the rig poses. The
    // copy has the same order as before, which keeps poseIndex_ valid.
    poses_ = perCameraPoses_[first];
    CameraParameters& firstCamera = cameras_[cameraIndex_[first]];
    firstCamera.rotation[0] = 1;
    firstCamera.rotation[1] = firstCamera.rotation[2] = firstCamera.rotation[3] = 0;
    // Enough to reach the origin, since the placeholder is (0, 1000, 0).
    firstCamera.position[1] = 0;
    publish(d, recorder,
            "Preparing to align cameras, first camera is " + std::to_string(first) + " with " + std::to_string(longest) +
                " boards",
            true);

    if (joinCameras(d, recorder) == End::failed) {
        KAVO_LOG_ERROR("%s", kCalibrationPlacementFailure);
        CalibrationState failed = savedState(d, 999999.0f, kCalibrationPlacementFailure);
        live_->set(failed);
        recorder.addMilestone(std::move(failed));
        d.historyIndex = KAVO_CAST(i32, d.history.size()) - 1;
        d.finished = true;
        return End::failed;
    }
    if (!keep()) {
        return End::cancelled;
    }
    const End end = finalAdjustment(d);
    if (end != End::completed) {
        return end;
    }
    publish(d, recorder, "Calibration Completed", true);
    d.finished = true;
    return End::completed;
}

void StagedSolve::run() {
    {
        // Released before the data lock is taken. Elsewhere the order is data, then live state,
        // and waiting for data while holding the live state could deadlock.
        auto live = live_->lock();
        savedCameras_ = live->cameras;
        savedPoses_ = live->captureSetPoses;
    }
    End end;
    {
        auto d = data_->lock();
        end = solveAll(*d);
        // The callback refers to the recorder, which was local to solveAll, and to the locked
        // data, so it must not outlive this block.
        trace_.reset();
    }
    if (end == End::cancelled) {
        auto d = data_->lock();
        CalibrationState restored = savedState(*d, -1.0f, "Cancelled (previous state restored)");
        live_->set(restored);
        d->history.push_back(std::move(restored));
        d->historyIndex = KAVO_CAST(i32, d->history.size()) - 1;
    }
    // Cleared last, so whoever waits for the flag finds the history and the live state settled.
    flags_.calibrating->exchange(false);
}

} // namespace

void do_calibration(Mutex<CalibrationData>* data, Mutex<CalibrationState>* live, CalibrationRunFlags flags) {
    StagedSolve(data, live, flags).run();
}

} // namespace Kavo
