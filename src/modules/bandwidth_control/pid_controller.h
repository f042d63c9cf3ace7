#pragma once
// Kavo::PidController: one PID controller step over Config::PidSettings.
//   error  = target - input
//   state += error * dt      (a negative error first times negativeErrorFactor)
//   state  = clamp(state, low, high)   only when the two bounds differ
//   output = p * error + i * state + d * (error - previousError) / dt
// The first step after creation (or reset) has no derivative term; neither
// has a step with dt <= 0. Not synchronised: one owner thread.

#include "config/pid_settings.h"
#include "utils/types.h"

namespace Kavo {

class PidController {
public:
    r32 update(const Config::PidSettings& gains, r32 input, r32 dt, r32 negativeErrorFactor) {
        return updateWithTarget(gains, input, dt, gains.target, negativeErrorFactor);
    }
    r32 updateWithTarget(const Config::PidSettings& gains, r32 input, r32 dt, r32 target,
                         r32 negativeErrorFactor);

    // Keeps the integral term's value across a change of gains:
    // state *= old.pid_i / new.pid_i (unchanged when new.pid_i is 0).
    void rescaleState(const Config::PidSettings& oldGains, const Config::PidSettings& newGains);

    void reset() {
        state = 0.0f;
        previousError = 0.0f;
        firstStep = true;
    }

    r32 state = 0.0f;
    r32 previousError = 0.0f;
    bool firstStep = true;
};

} // namespace Kavo
