// The regulator panel of Kavo::ZirodavaBandwidthControl, built apart from the
// regulator so that the regulator links no GUI.
#include <imgui.h>

#include <mutex>

#include "gui/imgui_user.h"
#include "gui/pid_gui.h"
#include "modules/bandwidth_control/zirodava_bandwidth_control.h"
#include "math/color.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

// One choice in the preset popup. It is written to all three quality levels at once, so it holds
// gains only and no per-level values.
struct RegulatorPreset {
    const char* name;
    Config::PidSettings bandwidthFactor; // target kept
    Config::PidSettings bytesInFlight;   // target kept
    r32 asymmetricFactor;
};

// Leaves target at its default, which is harmless only because apply_gains never copies that field
// on.
Config::PidSettings gains(r32 p, r32 i, r32 d, r32 low, r32 high) {
    Config::PidSettings s;
    s.pid_p = p;
    s.pid_i = i;
    s.pid_d = d;
    s.pid_state_clamp_low = low;
    s.pid_state_clamp_high = high;
    return s;
}

// The bandwidth factor gains are the same in both presets, so changing preset alters only the
// bytes-in-flight controller and the asymmetric factor: Proven runs that controller on the
// integral term alone (0, 50, 0), Experimental adds the other two (100, 30, 25) and raises the
// factor from 1 to 5.
const RegulatorPreset kPresets[] = {
    {"Proven", gains(0.0005f, 0.001f, 0.000001f, 0.0f, 2000.0f), gains(0.0f, 50.0f, 0.0f, 0.0f, 2000.0f), 1.0f},
    {"Experimental", gains(0.0005f, 0.001f, 0.000001f, 0.0f, 2000.0f), gains(100.0f, 30.0f, 25.0f, 0.0f, 2000.0f),
     5.0f},
};

// Copies the whole struct and then puts the old target back. A level with target 0.5 that takes
// Experimental's bytes-in-flight gains ends with P 100, I 30, D 25 and still 0.5. A field added to
// PidSettings is overwritten too unless it is saved here like target.
void apply_gains(Config::PidSettings& to, const Config::PidSettings& from) {
    const r32 target = to.target;
    to = from;
    to.target = target;
}

// A value outside the three modes ends the process, so the mode must be valid whenever the panel
// is drawn. A new quality mode needs its case here.
const char* mode_name(i32 mode) {
    switch (mode) {
    case QualityModeHigh: return "High";
    case QualityModeMedium: return "Medium";
    case QualityModeLow: return "Low";
    default: dump_core_and_abort("Invalid quality mode");
    }
}

// Edits one quality level in place. AlwaysClamp matters because ImGui otherwise accepts
// out-of-range numbers typed into a drag field with Ctrl+click.
void tuning_gui(Config::ZirodavaBandwidthControlTuningSettings& t, bool autoModeSwitch) {
    ImGui::DragFloat("Resolution Scale", &t.resolution_scale, 0.0001f, 0.1f, 1.0f, "%.3f",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragInt("Frames to skip", &t.frames_to_skip, 0.001f, 0, 500, "%d", ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragInt("Max Packet Size", &t.max_packets_size, 0.1f, 128, 2047, "%d", ImGuiSliderFlags_AlwaysClamp);
    // Hiding the switch thresholds does not reset them; they show their old values when auto
    // switching is turned on again.
    if (autoModeSwitch) {
        ImGui::DragFloat("Switch Down Mbit", &t.switch_down_region, 0.001f, 0.0f, 1000.0f, "%.3f",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Switch Down Time", &t.switch_down_region_time, 0.001f, 0.0f, 1000.0f, "%.3f",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Switch Up Mbit", &t.switch_up_region, 0.001f, 0.0f, 1000.0f, "%.3f",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Switch Up Time", &t.switch_up_region_time, 0.001f, 0.0f, 1000.0f, "%.3f",
                         ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::TextUnformatted("Bandwidth Factor Pid");
    // Both controllers are drawn by the same function with the same labels. ImGui derives widget
    // identity from the label and the ID stack, so without separate scopes the two editors would
    // share IDs.
    ImGui::PushID("bandwidth_factor_pid");
    draw_pid_settings_gui(t.bandwidth_factor_pid, false);
    ImGui::PopID();
    ImGui::TextUnformatted("Bytes In Flight Pid");
    ImGui::PushID("bytes_in_flight_pid");
    draw_pid_settings_gui(t.bytes_in_flight_pid, true);
    ImGui::PopID();
}

} // namespace

void ZirodavaBandwidthControl::drawGui(Config::ZirodavaBandwidthControlSettings& settings) {
    // Held until the panel is fully drawn, because the histories, the mode and the redundancy
    // count are read throughout. std::mutex is not recursive, so nothing called from here may lock
    // dataMutex_ again.
    std::lock_guard<std::mutex> lock(dataMutex_);
    ImGui::Checkbox("Enable", &settings.enable);
    if (!settings.enable) {
        return;
    }
    // The checkbox that freezes the output sits in the Advanced section at the bottom, usually
    // folded away, so the state is shown up here as well.
    if (settings.disable_output) {
        ImGui::TextColored(im(color_orange()), "WARNING: Regulator output is frozen!");
    }

    ImGui::TextUnformatted("Regulator Preset");
    KavoSameLineAt(KavoGuiScale(140));
    if (ImGui::Button("Choose Preset")) {
        // The string has to match the one given to BeginPopup at the same ID level, or the popup
        // never appears.
        ImGui::OpenPopup("Choose Preset");
    }
    if (ImGui::BeginPopup("Choose Preset")) {
        for (const RegulatorPreset& preset : kPresets) {
            if (ImGui::Selectable(preset.name)) {
                // All three levels get the same gains, so a later mode switch does not change the
                // controllers' behaviour; each level keeps its own targets.
                for (Config::ZirodavaBandwidthControlTuningSettings* t : {&settings.high, &settings.medium,
                                                                          &settings.low}) {
                    apply_gains(t->bandwidth_factor_pid, preset.bandwidthFactor);
                    apply_gains(t->bytes_in_flight_pid, preset.bytesInFlight);
                }
                settings.bytes_in_flight_pid_i_asymmetric_factor = preset.asymmetricFactor;
            }
        }
        ImGui::EndPopup();
    }

    // Checkbox returns true only in the frame it is toggled, so the mode goes back to High on
    // switching either on or off, and is left alone otherwise.
    if (ImGui::Checkbox("Auto Mode Switch", &settings.enable_auto_mode_switch)) {
        *mode_ = QualityModeHigh;
    }
    ImGui::TextUnformatted("Current Mode");
    KavoSameLineAt(KavoGuiScale(140));
    ImGui::TextUnformatted(mode_name(*mode_));

    ImGui::DragFloat("Packet Loss Penalty Factor", &settings.packet_loss_penalty_factor, 0.000001f, 0.0f, 10.0f,
                     "%.3f", ImGuiSliderFlags_AlwaysClamp);
    // ImGui rounds a dragged value to the displayed precision. The seven decimals let steps of
    // 0.0000001 take hold; with three, the smallest non-zero value would be 0.001.
    ImGui::DragFloat("Round Trip Penalty", &settings.round_trip_derivative_penelty, 0.0000001f, 0.0f, 1.0f, "%.7f",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat("Round Trip Cutoff", &settings.round_trip_derivative_cutoff, 0.0000001f, 0.0f, 1.0f, "%.7f",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat("Channel Usage Averaging", &settings.channel_usage_averaging, 0.001f, 0.0f, 1.0f, "%.3f",
                     ImGuiSliderFlags_AlwaysClamp);
    ImGui::DragFloat("Direction Factor", &settings.bytes_in_flight_pid_i_asymmetric_factor, 0.001f, 0.0f, 100.0f,
                     "%.3f", ImGuiSliderFlags_AlwaysClamp);

    KavoGraph("Channel Usage", usageHistory_, 0.0f, 0.0f, true);
    KavoGraph("Bytes In Flight", bytesInFlightHistory_, 0.0f, 0.0f, true);
    KavoGraph("Lost Packet Penalty", lossPenaltyHistory_, 0.0f, 0.0f, true);
    KavoGraph("Round Trip Time", roundTripHistory_, 0.0f, 0.0f, true);
    KavoGraph("Round Trip Penalty", roundTripPenaltyHistory_, 0.0f, 0.0f, true);
    if (settings.enable_auto_mode_switch) {
        KavoGraph("Wanted Bitrate", wantedBitrateHistory_, 0.0f, 0.0f, true);
    }

    if (ImGui::CollapsingHeader("Bandwidth Factor Pid")) {
        // The two history sections share one drawing function as well, so each needs its own ID
        // scope when both are open.
        ImGui::PushID("bandwidth_factor_history");
        draw_pid_history_graphs(bandwidthPidHistory_);
        ImGui::PopID();
    }
    if (ImGui::CollapsingHeader("Bytes In Flight Pid")) {
        ImGui::PushID("bytes_in_flight_history");
        draw_pid_history_graphs(bytesInFlightPidHistory_);
        ImGui::PopID();
    }

    if (ImGui::CollapsingHeader("Regulator Modes")) {
        ImGui::Indent();
        // Pairs a heading with a pointer into settings, so edits made through it land directly in
        // the caller's configuration.
        struct Level {
            const char* label;
            Config::ZirodavaBandwidthControlTuningSettings* tuning;
        };
        for (const Level& level : {Level{"High(Default)", &settings.high}, Level{"Medium", &settings.medium},
                                   Level{"Low", &settings.low}}) {
            if (ImGui::CollapsingHeader(level.label)) {
                // The label doubles as the ID scope: Resolution Scale under Medium and under Low
                // are then different widgets, and dragging one leaves the other alone.
                ImGui::PushID(level.label);
                tuning_gui(*level.tuning, settings.enable_auto_mode_switch);
                ImGui::PopID();
            }
        }
        ImGui::Unindent();
    }

    if (ImGui::CollapsingHeader("Redundancy Regulation")) {
        // Keeps this section's Enable checkbox apart from the one at the top of the panel, which
        // has the same label; a collapsing header opens no ID scope of its own.
        ImGui::PushID("redundancy");
        ImGui::Checkbox("Enable", &settings.use_redundancy_regulation);
        ImGui::DragFloat("Min Bandwidth", &settings.bandwidth_cutoff_for_max_channel_usage, 0.001f, 0.1f, 500.0f,
                         "%.3f", ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Max Ms Behind", &settings.max_ms_behind_for_max_channel_usage, 0.001f, 0.0f, 1000.0f,
                         "%.3f", ImGuiSliderFlags_AlwaysClamp);
        ImGui::DragFloat("Target Usage Offset", &settings.target_usage_offset, 0.001f, -1.0f, 1.0f, "%.3f",
                         ImGuiSliderFlags_AlwaysClamp);
        if (settings.use_redundancy_regulation) {
            // Counts of 0 and 1 read the same, since redundancy takes at least two; from 2 on the
            // number itself is shown.
            if (redundancyCount_ < 2) {
                ImGui::TextUnformatted("No Redundancy");
            } else {
                ImGui::Text("Has Redundancy: %d", redundancyCount_);
            }
        }
        ImGui::PopID();
    }

    if (ImGui::CollapsingHeader("Advanced")) {
        // The warning near the top is drawn before this point, so it follows a change here one
        // frame later.
        ImGui::Checkbox("Freeze Regulator", &settings.disable_output);
    }
}

} // namespace Kavo
