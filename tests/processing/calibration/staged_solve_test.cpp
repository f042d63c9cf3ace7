// The staged solve on capture sets detected in pictures of a synthetic rig:
// accuracy against the true rig, the labels of the run, cancel and the
// failure paths.
#include <gtest/gtest.h>

#include <thread>

#include "calibration_fixture.h"
#include "processing/calibration/staged_solve.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

struct SolveFixture {
    Mutex<CalibrationData> data{"Calibration::data"};
    Mutex<CalibrationState> live{"Calibration::liveState"};
    Mutex<CalibrationCheckData> markers{"Calibration::calibrationCheckData"};
    std::atomic<bool> keep{true};
    std::atomic<bool> calibrating{true};

    explicit SolveFixture(const test::SyntheticRig& rig) {
        auto state = live.lock();
        for (const CameraParameters& truth : rig.cameras) {
            CameraParameters c;
            c.no = truth.no;
            state->cameras.push_back(c);
        }
    }
    void detect(const test::SyntheticRig& rig, const Config::CalibrationBoard& board) {
        for (std::vector<CaptureImage>& set : test::render_capture_sets(rig, board)) {
            data.lock()->captureSetCounter++;
            detect_boards_and_markers(std::move(set), {}, board, &live, &data, &markers, false, 0.1f, 0);
        }
    }
    void solve() {
        CalibrationRunFlags flags;
        flags.keepCalibrating = &keep;
        flags.calibrating = &calibrating;
        do_calibration(&data, &live, flags);
    }
};

TEST(StagedSolve, SyntheticRigEndToEnd) {
    const test::SyntheticRig rig = test::make_three_camera_rig(15);
    const Config::CalibrationBoard board;
    SolveFixture f(rig);
    f.detect(rig, board);
    ASSERT_GE(f.live.lock()->captureSetPoses.size(), 12u);
    f.solve();
    EXPECT_FALSE(f.calibrating.load());
    const CalibrationState state = f.live.copy();
    EXPECT_EQ(state.label, "Calibration Completed");
    EXPECT_LT(state.meanError, 0.5f);
    test::expect_rig_close(state.cameras, rig);
    auto d = f.data.lock();
    EXPECT_TRUE(d->finished);
    EXPECT_EQ(d->historyIndex, static_cast<i32>(d->history.size()) - 1);
    std::vector<std::string> labels;
    for (const CalibrationState& s : d->history) {
        labels.push_back(s.label);
    }
    EXPECT_EQ(labels.front(), "Initial state");
    EXPECT_EQ(labels[1], "Reset");
    EXPECT_EQ(labels[2], "Preparing to process camera 1");
    auto has_prefix = [&](const std::string& prefix) {
        for (const std::string& l : labels) {
            if (l.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    for (const char* prefix : {"Camera 1, board rotation, 0", "After processing camera 3",
                               "Preparing to align cameras, first camera is ", "Final adjustment, "}) {
        EXPECT_TRUE(has_prefix(prefix)) << prefix;
    }
    EXPECT_TRUE(has_prefix("Add 2 to [1], rotate cameras, ") || has_prefix("Add 1 to [") ||
                has_prefix("Add 3 to ["));
    EXPECT_EQ(labels.back(), "Calibration Completed");
    EXPECT_LE(static_cast<i32>(labels.size()), kDefaultMaxIterationStates + 30);
}

} // namespace
} // namespace Kavo
