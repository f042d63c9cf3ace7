// The "Continuous Calibration" section of the calibration panel. Render thread.
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "math/checked_cast.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration.h"
#include "utils/str.h"

namespace Kavo {

namespace {

bool histories_complete(const std::vector<CameraQualityHistory>& histories) {
    if (histories.empty()) {
        return false;
    }
    for (const CameraQualityHistory& h : histories) {
        if (h.errors.len < h.errors.capacity) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string quality_label_text(const char* label, const std::vector<CameraQualityHistory>& histories) {
    const r32 quality = calibration_quality(histories);
    char text[256];
    if (histories_complete(histories)) {
        std::snprintf(text, sizeof(text), "%s: %.01f%%", label, static_cast<r64>(quality * 100.0f));
        return text;
    }
    i64 count = 0, capacity = 0;
    for (const CameraQualityHistory& h : histories) {
        count += h.errors.len;
        capacity += h.errors.capacity;
    }
    std::snprintf(text, sizeof(text), "%s: calculating%s (%d/%d, %.01f%%)", label, busy_dots_text_padded(),
                  KAVO_CAST(i32, count), KAVO_CAST(i32, capacity), static_cast<r64>(quality * 100.0f));
    return text;
}

void preview_auto_calibration_step(const AutoCalibrationResult& result, i32 step, bool flip,
                                   Config::PanoramaVideoSettings& settings) {
    if (step < 0 || step >= static_cast<i32>(result.trace.size())) {
        return;
    }
    const AutoCalibrationTraceEntry& entry = result.trace[static_cast<size_t>(step)];
    std::vector<Config::CameraRigSettingsView>& views = settings.typeData.panorama_video_config.camera_rig.views;
    for (const auto& [camera, q] : entry.rotations) {
        for (Config::CameraRigSettingsView& v : views) {
            if (v.no == camera) {
                v.rotation = Rotation::fromQuat(q);
            }
        }
    }
    if (!flip) {
        return;
    }
    for (Config::CameraRigSettingsView& v : views) {
        if (entry.cameras.count(v.no) == 0) {
            v.rotation = Rotation::fromQuat(quat_from_axis_angle(Vec3{0, 1, 0}, kPi));
        }
    }
}

void AutoCalibration::drawGui(Config::PanoramaVideoSettings& settings) {
    Config::AutoCalibrationSettings& a = settings.auto_calibration;
    if (!a.active || !isValid()) {
        return;
    }
    const char* title = a.auto_apply_hypothesis ? "Continuous Calibration (Active, Auto)###_continuous_calibration"
                                                 : "Continuous Calibration (Active)###_continuous_calibration";
    if (!ImGui::TreeNode(title)) {
        return;
    }
    KavoCheckbox("Active", &a.active);
    KavoCheckbox("Auto Apply Hypothesis", &a.auto_apply_hypothesis);
    const AutoCalibrationResult& h = hypothesis();
    const bool valid = h.invalid == 0;
    if (a.auto_apply_hypothesis) {
        KavoDragPercent("Auto Improvement Threshold", &a.auto_improvement_threshold, 0.0f, 100.0f, "%.01f %%");
        KavoTooltip("If current quality is below this value and the hypothesis is above it then the hypothesis will "
                    "be applied as the new calibration.");
    } else if (valid) {
        if (ImGui::Button("Apply Calibration Hypothesis")) {
            applyHypothesis(settings);
        }
    } else {
        KavoInactiveButton("Apply Calibration Hypothesis");
    }
    KavoCheckbox("Save On Change", &a.save_on_change);
    KavoTooltip("If checked the project will be automatically saved when Continuous Calibration changes the "
                "calibration");
    if (a.active) {
        KavoLabel("%s", quality_label_text("Quality", currentHistories()).c_str());
        if (valid) {
            KavoLabel("%s", quality_label_text("Hypothesis Quality", hypothesisHistories()).c_str());
        } else {
            KavoLabel("Hypothesis: gathering data (%zu/%d)", static_cast<size_t>(observationCount()),
                      a.observation_batch_size);
        }
    }
    if (ImGui::TreeNode("Options##_auto_calibration")) {
        std::vector<std::string> names;
        std::vector<i32> ids;
        for (const Config::PanoramaVideoStream& s : settings.streams) {
            ids.push_back(s.id);
            names.push_back(std::to_string(s.id) + ": " + s.name);
        }
        int key = -1;
        for (size_t i = 0; i < ids.size(); ++i) {
            key = ids[i] == a.key_camera_number ? static_cast<int>(i) : key;
        }
        if (KavoComboStrings("Key Camera", &key, names) && key >= 0 && key < static_cast<int>(ids.size())) {
            a.key_camera_number = ids[static_cast<size_t>(key)];
        }
        KavoTooltip("Locked during calibration improvement - if this camera is moved then the horizon will be wrong.\n"
                    "Also used to detect changes to determine when to gather more data.");
        KavoDragInt("Observation Batch Size", &a.observation_batch_size, 0.1f, 0, 0, "%d", 16);
        a.observation_batch_size = std::max(a.observation_batch_size, 1); // a ring of none cannot be solved
        KavoTooltip("How much data to gather before attemting calibration improvement.");
        KavoDragPercent("New Capture Ratio", &a.new_keyframe_ratio, 0.0f, 100.0f, "%.01f %%");
        KavoTooltip("How much of a change (in the key camera) do we allow before grabbing new data. A small value will "
                    "capture data less often.");
        if (ImGui::TreeNode("Advanced")) {
            KavoCheckbox("Auto SIFT Threshold", &a.sift_threshold_auto);
            if (!a.sift_threshold_auto) {
                KavoDragFloat("SIFT Threshold", &a.sift_threshold, 0.001f, 0.0f, 0.0f, "%.3f", 16);
            }
            for (const auto& [camera, count] : detectionCounts()) {
                KavoLabel("    Detection count in camera %d: %d", camera, count);
            }
            KavoDragFloat("Feature Min Match Score", &a.min_match_score, 0.001f, 0.0f, 0.0f, "%.3f", 16);
            KavoDragFloat("Feature Max Match Ambiguity", &a.max_match_ambiguity, 0.001f, 0.0f, 0.0f, "%.3f", 16);
            KavoLabel("Observation count: %zu", static_cast<size_t>(observationCount()));
            if (ImGui::Button("Clear Observations")) {
                clearObservations();
            }
            bool solve = readyToSolve();
            if (KavoCheckbox("Solve", &solve)) {
                setReadyToSolve(solve);
            }
            KavoCheckbox("Visualization \"Hedgehog\"", &panel.showHedgehog);
            KavoCheckbox("Visualization \"Dog Bone\"", &panel.showDogBone);
            const i32 entries = KAVO_CAST(i32, h.trace.size());
            if (valid && entries > 1) {
                KavoLabel("Result:");
                if (KavoDragInt("Step", &panel.selectedStep, 0.1f, 0, entries - 1, "%d", 16)) {
                    preview_auto_calibration_step(h, std::clamp(panel.selectedStep, 0, entries - 1), true, settings);
                }
                panel.selectedStep = std::clamp(panel.selectedStep, 0, entries - 1);
                KavoLabel("Error: %f", h.trace[static_cast<size_t>(panel.selectedStep)].cost);
            }
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    ImGui::TreePop();
}

} // namespace Kavo
