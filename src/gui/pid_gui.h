#pragma once
// The PID controller's tuning panel and history plots, drawn with the widget set.

#include "math/pid_controller.h"

namespace Kavo {

// "Target" (when showTarget), "Pid P", "Pid I", "Pid D", "State Clamp Low",
// "State Clamp High"; true when a value changed.
bool draw_pid_settings_gui(Config::PidSettings& settings, bool showTarget);
// Five graphs: "Target", "Error", "Input", "Output", "State".
void draw_pid_history_graphs(const PidController::History& history);

} // namespace Kavo
