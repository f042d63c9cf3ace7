// Calibration states: reprojection of observations into a state, and the
// bounded history of solver iterations.
#include <gtest/gtest.h>

#include "processing/calibration/calibration_state.h"

namespace Kavo {
namespace {

// Builds an observation in an 800 x 800 picture, whose centre is therefore (400, 400). The point
// list may be empty.
Observation observation(i32 camera, i32 set, std::vector<ObservationPoint> points) {
    Observation o;
    o.camera = camera;
    o.captureSet = set;
    o.width = 800;
    o.height = 800;
    o.points = std::move(points);
    return o;
}

TEST(CalibrationState, ReprojectsObservationsWithTheirCameraAndSet) {
    std::vector<CameraParameters> cameras(1);
    cameras[0].no = 2;
    std::vector<CaptureSetPose> poses(2);
    poses[0].id = 4;
    poses[0].position[0] = 5; // far away: the later pose with id 4 is the one used
    poses[1].id = 4;
    // The board origin projects to the centre; observed 3 px right and 4 px down.
    const std::vector<Observation> observations = {
        observation(2, 4, {ObservationPoint{Vec2{403, 404}, Vec3{0, 0, -1}}}),
        observation(9, 4, {ObservationPoint{Vec2{0, 0}, Vec3{0, 0, -1}}}), // no such camera
        observation(2, 7, {ObservationPoint{Vec2{0, 0}, Vec3{0, 0, -1}}}), // no such set
        observation(2, 4, {}),                                             // no points
    };
    const CalibrationState s = make_calibration_state(cameras, poses, observations, 2.5f, "Step 1");
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.cost, 2.5f);
    EXPECT_EQ(s.label, "Step 1");
    // Of the four observations, those with an unknown camera or set are left out. The one without
    // points keeps its entry.
    ASSERT_EQ(s.reprojections.size(), 2u);
    // Offsets of 3 and 4 pixels give sqrt(9 + 16) = 5.
    EXPECT_NEAR(s.reprojections[0].errors[0], 5.0f, 1e-3f);
    EXPECT_NEAR(s.reprojections[0].projected[0].x, 400.0f, 1e-3f);
    // An observation without points has a mean of 0 instead of a division by zero.
    EXPECT_EQ(s.reprojections[1].meanError, 0.0f);
    // The overall mean is taken over points, 5 / 1; averaging the two observations would give 2.5.
    EXPECT_NEAR(s.meanError, 5.0f, 1e-3f);

    const CalibrationState none = make_calibration_state(cameras, {}, observations, -1.0f, "x");
    EXPECT_TRUE(none.reprojections.empty());
    // With nothing reprojected the mean is -1, which cannot be mistaken for a perfect fit of 0.
    EXPECT_EQ(none.meanError, -1.0f);
    const CalibrationState fresh;
    EXPECT_FALSE(fresh.valid);
    EXPECT_EQ(fresh.label, "-");
}

CalibrationState labelled(const std::string& label) {
    CalibrationState s;
    s.label = label;
    return s;
}

TEST(CalibrationState, HistoryKeepsMilestonesAndAnEvenlyThinnedSetOfIterations) {
    std::vector<CalibrationState> history;
    // The limit of 8 counts iterations only; milestones come on top of it.
    HistoryRecorder recorder(&history, 8);
    recorder.addMilestone(labelled("Initial state"));
    i32 offered = 0;
    for (i32 stage = 0; stage < 3; ++stage) {
        recorder.addMilestone(labelled("stage " + std::to_string(stage)));
        for (i32 i = 0; i < 100; ++i, ++offered) {
            // The recorder is asked first, so a state need not be built just to be thrown away.
            // Every iteration is then reported as added or skipped, which keeps the recorder's
            // count in step.
            if (recorder.wantsIteration()) {
                recorder.addIteration(labelled("it " + std::to_string(offered)));
            } else {
                recorder.skipIteration();
            }
        }
    }
    recorder.addMilestone(labelled("Calibration Completed"));
    i32 iterations = 0;
    std::vector<i32> kept;
    for (const CalibrationState& s : history) {
        if (s.label.rfind("it ", 0) == 0) {
            ++iterations;
            // Cuts off the three characters of "it " to get back the running number, which goes
            // from 0 to 299 across the stages.
            kept.push_back(std::stoi(s.label.substr(3)));
        }
    }
    EXPECT_LE(iterations, 8);
    EXPECT_GE(iterations, 4);
    // Every milestone stays, in order.
    EXPECT_EQ(history.front().label, "Initial state");
    EXPECT_EQ(history.back().label, "Calibration Completed");
    i32 milestones = 0;
    for (const CalibrationState& s : history) {
        milestones += s.label.rfind("stage ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(milestones, 3);
    // The kept iterations are spread over the whole run, equally spaced.
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.front(), 0);
    // The last kept iteration must come from the third stage, so the recorder may not simply stop
    // once it is full.
    EXPECT_GT(kept.back(), 200);
    for (size_t i = 2; i < kept.size(); ++i) {
        // Kept numbers such as 0, 64, 128, 192 and 256 would satisfy all these checks.
        EXPECT_EQ(kept[i] - kept[i - 1], kept[1] - kept[0]);
    }
}

} // namespace
} // namespace Kavo
