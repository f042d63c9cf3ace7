/*
 * Edits a PID settings record in place through labelled drag widgets and plots a controller's
 * recorded history; the two functions share no state.
 */
#include "gui/pid_gui.h"

#include <imgui.h>

#include "gui/imgui_user.h"

namespace Kavo {

bool draw_pid_settings_gui(Config::PidSettings& s, bool showTarget) {
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    // The record's address is the id, so panels for different records can repeat these labels
    // without clashing; it must stay put between frames.
    ImGui::PushID(&s);
    bool changed = false;
    if (showTarget) {
        // The |= still calls the widget after an earlier change, so no field drops out of that
        // frame.
        changed |= KavoDragFloat("Target", &s.target, 0.1f, 0.0f, 5000.0f, "%.3f", clamp);
    }
    changed |= KavoDragFloat("Pid P", &s.pid_p, 1e-7f, 0.0f, 10000.0f, "%.9f", clamp);
    changed |= KavoDragFloat("Pid I", &s.pid_i, 1e-7f, 0.0f, 10000.0f, "%.9f", clamp);
    changed |= KavoDragFloat("Pid D", &s.pid_d, 1e-7f, 0.0f, 10000.0f, "%.9f", clamp);
    changed |= KavoDragFloat("State Clamp Low", &s.pid_state_clamp_low, 0.001f, 0.0f, 0.0f, "%.3f", clamp);
    changed |= KavoDragFloat("State Clamp High", &s.pid_state_clamp_high, 0.001f, 0.0f, 0.0f, "%.3f", clamp);
    ImGui::PopID();
    return changed;
}

void draw_pid_history_graphs(const PidController::History& history) {
    KavoGraph("Target", history.target, 0, 0, false);
    KavoGraph("Error", history.error, 0, 0, false);
    KavoGraph("Input", history.input, 0, 0, false);
    KavoGraph("Output", history.output, 0, 0, false);
    KavoGraph("State", history.state, 0, 0, false);
}

} // namespace Kavo
