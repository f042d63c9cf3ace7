#pragma once
// Kavo::PidController: one PID controller step over Config::PidSettings, in
// double precision.
//   error     = target - input
//   state    += (error > 0 ? error : negativeErrorFactor * error) * dt
//   state     = clamp(state, low, high)   only when the two bounds differ
//   output    = i * state + p * error + d * (error - previousError) / dt
// The first step after creation (or reset) has no derivative term; neither
// has a step whose dt is not positive (no division by zero). History rings
// record each step for plotting; values outside the f32 range are stored
// saturated and NaN as NaN. A plain value, one owner thread.

#include "config/pid_settings.h"
#include "utils/pod_ringbuf.h"
#include "utils/types.h"

namespace Kavo {

class PidController {
public:
    // Rings the owner keeps for plotting (capacities are the owner's).
    struct History {
        PodRingbuf<r32> target;
        PodRingbuf<r32> error;
        PodRingbuf<r32> input;
        PodRingbuf<r32> output;
        PodRingbuf<r32> state;
        explicit History(i32 capacity)
            : target(capacity), error(capacity), input(capacity), output(capacity), state(capacity) {}
    };

    r64 update(const Config::PidSettings& settings, r64 input, r64 dt, r32 negativeErrorFactor) {
        return updateWithTarget(settings, input, dt, settings.target, negativeErrorFactor);
    }
    r64 updateWithTarget(const Config::PidSettings& settings, r64 input, r64 dt, r32 target,
                         r32 negativeErrorFactor);

    r64 getState() const { return state; }
    void setState(r64 value) { state = value; }
    r32 getTarget() const { return target; }
    r64 getError() const { return error; }
    r64 getInput() const { return input; }
    r64 getOutput() const { return output; }

    // Keeps the integral term I x state across a change of I: state *= old I /
    // new I, and that ratio is returned. A new I of 0 leaves the state and returns 1.
    r64 rescaleState(const Config::PidSettings& oldSettings, const Config::PidSettings& newSettings);

    void reset() { *this = PidController(); }

    // Appends target, error, input, output and state of the last step; nothing for null.
    void pushHistory(History* history) const;

private:
    r32 target = 0.0f;
    r64 error = 0.0;
    r64 state = 0.0;
    r64 input = 0.0;
    r64 output = 0.0;
    bool first = true;
};

// Pushes a value onto a ring, dropping the oldest when it is full.
void pid_history_push(PodRingbuf<r32>& ring, r64 value);

} // namespace Kavo
