// The PID controller step by step: gains, clamp, direction factor, the
// derivative from the second step, rescaling, history rings; a zero time
// step, a zero new I and out-of-range history values are handled.
#include "math/pid_controller.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace Kavo {
namespace {

Config::PidSettings gains(r32 p, r32 i, r32 d, r32 low, r32 high, r32 target = 0) {
    Config::PidSettings s;
    s.target = target;
    s.pid_p = p;
    s.pid_i = i;
    s.pid_d = d;
    s.pid_state_clamp_low = low;
    s.pid_state_clamp_high = high;
    return s;
}

TEST(PidControllerTest, StepsFollowGainsClampAndDirectionFactor) {
    struct Case {
        const char* name;
        Config::PidSettings settings;
        r64 input, dt;
        r32 target, negativeFactor;
        r64 expectedState, expectedOutput;
    };
    const Case cases[] = {
        {"clamped high", gains(0, 1, 0, 0, 10), 0, 1, 100, 1, 10, 10},
        {"equal bounds leave the state free", gains(0, 1, 0, 0, 0), 0, 1, 100, 1, 100, 100},
        {"negative error times the factor", gains(0, 1, 0, -100, 100), 10, 1, 0, 2, -20, -20},
        {"negative error with factor 0 keeps the state", gains(0, 1, 0, 0, 0), 10, 1, 0, 0, 0, 0},
        {"clamped to -1..1", gains(0, 1, 0, -1, 1), 0, 3, 1, 1, 1, 1},
        {"proportional only", gains(2, 0, 0, 0, 0), 1, 0.5, 4, 1, 1.5, 6},
    };
    for (const Case& c : cases) {
        PidController pid;
        const r64 out = pid.updateWithTarget(c.settings, c.input, c.dt, c.target, c.negativeFactor);
        EXPECT_DOUBLE_EQ(pid.getState(), c.expectedState) << c.name;
        EXPECT_DOUBLE_EQ(out, c.expectedOutput) << c.name;
        EXPECT_DOUBLE_EQ(pid.getOutput(), out) << c.name;
        EXPECT_FLOAT_EQ(pid.getTarget(), c.target) << c.name;
    }
}

TEST(PidControllerTest, DerivativeFromTheSecondStepAndNeverOverAZeroStep) {
    const Config::PidSettings s = gains(1, 0, 5, 0, 0, 10);
    PidController pid;
    EXPECT_DOUBLE_EQ(pid.update(s, 4, 0.5, 1), 6.0); // no derivative on the first step
    // error 4, previous 6: (4 - 6) x 5 / 0.5 = -20, plus P x 4.
    EXPECT_DOUBLE_EQ(pid.update(s, 6, 0.5, 1), 4.0 - 20.0);
    // dt = 0: the derivative term is left out instead of dividing by zero.
    const r64 out = pid.update(s, 7, 0.0, 1);
    EXPECT_TRUE(std::isfinite(out));
    EXPECT_DOUBLE_EQ(out, 3.0);
}

TEST(PidControllerTest, RescaleKeepsTheIntegralTerm) {
    PidController pid;
    pid.setState(10.0);
    EXPECT_DOUBLE_EQ(pid.rescaleState(gains(0, 0.2f, 0, 0, 0), gains(0, 0.1f, 0, 0, 0)), 2.0);
    EXPECT_NEAR(pid.getState(), 20.0, 1e-5);
    // A new I of 0 would divide by zero: the state stays.
    EXPECT_DOUBLE_EQ(pid.rescaleState(gains(0, 0.1f, 0, 0, 0), gains(0, 0, 0, 0, 0)), 1.0);
    EXPECT_NEAR(pid.getState(), 20.0, 1e-5);
}

TEST(PidControllerTest, HistoryRingsDropTheOldestAndStoreAnyValue) {
    PidController::History history(3);
    PidController pid;
    const Config::PidSettings s = gains(1, 0, 0, 0, 0);
    for (int i = 1; i <= 4; ++i) {
        pid.updateWithTarget(s, 0, 1, static_cast<r32>(i), 1);
        pid.pushHistory(&history);
    }
    pid.pushHistory(nullptr);
    ASSERT_EQ(history.target.len, 3);
    EXPECT_FLOAT_EQ(history.target.data[history.target.head], 2.0f); // 1 was dropped
    EXPECT_FLOAT_EQ(history.output.data[(history.output.head + 2) % 3], 4.0f);

    // Values a float cannot hold are stored saturated, NaN as NaN; nothing aborts.
    pid.updateWithTarget(s, -1e300, 1, 0, 1);
    pid.pushHistory(&history);
    const r32 newestOutput = history.output.data[(history.output.head + 2) % 3];
    EXPECT_FLOAT_EQ(newestOutput, FLT_MAX);
    pid.updateWithTarget(s, std::numeric_limits<r64>::quiet_NaN(), 1, 0, 1);
    pid.pushHistory(&history);
    EXPECT_TRUE(std::isnan(history.error.data[(history.error.head + 2) % 3]));
}

} // namespace
} // namespace Kavo
