/*
 * Each step adds its error to the state and clamps it before summing the output, so the integral
 * term already includes the present input.
 */
#include "modules/bandwidth_control/pid_controller.h"

#include <algorithm>

namespace Kavo {

r32 PidController::updateWithTarget(const Config::PidSettings& gains, r32 input, r32 dt, r32 target,
                                    r32 negativeErrorFactor) {
    const r32 error = target - input;
    // Only the integral is weighted: with factor 3, an error of -0.2 over dt 0.1 takes 0.06 off
    // state.
    state += (error < 0.0f ? error * negativeErrorFactor : error) * dt;
    if (gains.pid_state_clamp_low != gains.pid_state_clamp_high) {
        state = std::max(state, gains.pid_state_clamp_low);
        state = std::min(state, gains.pid_state_clamp_high);
    }
    r32 derivative = 0.0f;
    if (!firstStep && dt > 0.0f) {
        derivative = (error - previousError) / dt;
    }
    firstStep = false;
    previousError = error;
    return gains.pid_p * error + gains.pid_i * state + gains.pid_d * derivative;
}

void PidController::rescaleState(const Config::PidSettings& oldGains, const Config::PidSettings& newGains) {
    if (newGains.pid_i != 0.0f) {
        // Gain 2 to 4 turns state 3 into 1.5, the term staying 6; an old gain of 0 clears the
        // state.
        state = state * oldGains.pid_i / newGains.pid_i;
    }
}

} // namespace Kavo
