/*
 * Advances the controller one step per call, with the running sum and the previous error as its
 * memory. The settings arrive with each call, so after pid_i changes rescaleState has to run
 * before the next step to avoid a jump in the output. pushHistory copies the latest step and
 * changes nothing in the controller.
 */
#include "math/pid_controller.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Kavo {

r64 PidController::updateWithTarget(const Config::PidSettings& settings, r64 in, r64 dt, r32 newTarget,
                                    r32 negativeErrorFactor) {
    const r64 e = static_cast<r64>(newTarget) - in;
    state += (e > 0.0 ? e : static_cast<r64>(negativeErrorFactor) * e) * dt;
    const r64 low = settings.pid_state_clamp_low;
    const r64 high = settings.pid_state_clamp_high;
    // Equal bounds, such as 0 and 0, switch the clamp off.
    if (low != high) {
        state = std::min(std::max(state, low), high);
    }
    r64 derivative = 0.0;
    if (first) {
        first = false;
    } else if (dt > 0.0) {
        // error still holds the previous step's value here, so it must be overwritten after this.
        derivative = (e - error) * static_cast<r64>(settings.pid_d) / dt;
    }
    output = static_cast<r64>(settings.pid_i) * state + static_cast<r64>(settings.pid_p) * e + derivative;
    target = newTarget;
    input = in;
    error = e;
    return output;
}

r64 PidController::rescaleState(const Config::PidSettings& oldSettings, const Config::PidSettings& newSettings) {
    if (newSettings.pid_i == 0.0f) {
        return 1.0;
    }
    // Going from I = 0.5 to 0.25 doubles the state, and the product stays the same.
    const r64 ratio = static_cast<r64>(oldSettings.pid_i) / static_cast<r64>(newSettings.pid_i);
    state *= ratio;
    return ratio;
}

void pid_history_push(PodRingbuf<r32>& ring, r64 value) {
    if (ring.capacity <= 0) {
        return;
    }
    r32 stored = 0.0f;
    if (std::isnan(value)) {
        stored = NAN;
    } else {
        // Clamped while still a double, because converting an out-of-range value to float is
        // undefined.
        stored = static_cast<r32>(std::clamp(value, static_cast<r64>(-FLT_MAX), static_cast<r64>(FLT_MAX)));
    }
    ring.pushBack(stored);
}

void PidController::pushHistory(History* history) const {
    if (history == nullptr) {
        return;
    }
    pid_history_push(history->target, target);
    pid_history_push(history->error, error);
    pid_history_push(history->input, input);
    pid_history_push(history->output, output);
    pid_history_push(history->state, state);
}

} // namespace Kavo
