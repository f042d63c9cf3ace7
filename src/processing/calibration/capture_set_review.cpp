// The "Captured Image Sets" review of the calibration panel, the camera rig
// presets and the export and import buttons' work.
#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "math/checked_cast.h"
#include "processing/calibration/calibration_gui.h"
#include "processing/calibration/capture_set_files.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/path_vars.h"

namespace Kavo {
namespace {

struct SetInput {
    const Observation* observation = nullptr;
    const CaptureReprojection* reprojection = nullptr;
};

std::vector<SetInput> set_inputs(const CalibrationData& data, const CalibrationState& live, i32 id,
                                 std::string* unsortedCameras, r32* error) {
    std::vector<SetInput> inputs;
    r32 sum = 0.0f;
    i32 count = 0;
    for (const Observation& o : data.observations) {
        if (o.captureSet != id) {
            continue;
        }
        SetInput in;
        in.observation = &o;
        for (const CaptureReprojection& r : live.reprojections) {
            if (r.camera == o.camera && r.captureSet == id) {
                in.reprojection = &r;
            }
        }
        if (in.reprojection != nullptr) {
            sum += in.reprojection->meanError;
            ++count;
        }
        *unsortedCameras += (inputs.empty() ? "" : ", ") + std::to_string(o.camera);
        inputs.push_back(in);
    }
    *error = count > 0 ? sum / static_cast<r32>(count) : 0.0f;
    std::stable_sort(inputs.begin(), inputs.end(),
                     [](const SetInput& a, const SetInput& b) { return a.observation->camera < b.observation->camera; });
    return inputs;
}

std::string input_line(const SetInput& in) {
    char text[160];
    if (in.reprojection != nullptr) {
        std::snprintf(text, sizeof text, "Camera %d: %zu corners (error %.2f px)", in.observation->camera,
                      in.observation->points.size(), static_cast<r64>(in.reprojection->meanError));
    } else {
        std::snprintf(text, sizeof text, "Camera %d: %zu corners", in.observation->camera,
                      in.observation->points.size());
    }
    return text;
}

} // namespace

std::vector<CaptureSetSummary> capture_set_summaries(const CalibrationData& data, const CalibrationState& live) {
    std::vector<CaptureSetSummary> out;
    i32 k = 0;
    for (const CaptureSetPose& pose : live.captureSetPoses) {
        ++k;
        std::string cameras;
        r32 error = 0.0f;
        const std::vector<SetInput> inputs = set_inputs(data, live, pose.id, &cameras, &error);
        char title[256];
        std::snprintf(title, sizeof title, "Image Set %d (input %s, err %.2f px)###_cal_cap_%d", k, cameras.c_str(),
                      static_cast<r64>(error), k);
        CaptureSetSummary s;
        s.id = pose.id;
        s.title = title;
        for (const SetInput& in : inputs) {
            s.inputs.push_back(input_line(in));
        }
        out.push_back(std::move(s));
    }
    return out;
}

void draw_capture_set_review(Calibration& calibration) {
    Calibration::Fields& f = calibration.fields();
    i32 deleteId = -1;
    {
        auto d = f.data.lock();
        auto live = f.liveState.lock();
        const std::vector<CaptureSetSummary> sets = capture_set_summaries(*d, *live);
        if (sets.empty()) {
            return;
        }
        const std::string node = "Captured Image Sets (" + std::to_string(sets.size()) + ")###_calibration_capture_data";
        if (!ImGui::TreeNode(node.c_str())) {
            return;
        }
        for (const CaptureSetSummary& s : sets) {
            if (ImGui::TreeNode(s.title.c_str())) {
                if (ImGui::Button("Delete")) {
                    deleteId = s.id;
                }
                for (const std::string& line : s.inputs) {
                    ImGui::TextUnformatted(line.c_str());
                }
                ImGui::TreePop();
            }
            if (deleteId >= 0) {
                break;
            }
        }
        ImGui::TreePop();
    }
    if (deleteId >= 0) {
        delete_capture_set(f, deleteId);
    }
}

std::vector<CalibrationPreset> list_calibration_presets(const std::string& folder) {
    std::vector<CalibrationPreset> out;
    if (folder.empty()) {
        return out;
    }
    const std::string expanded = expand_path_variables(folder);
    std::vector<std::string> files = list_directory(expanded.c_str(), false);
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        if (path_extension(file) != "camera") {
            continue;
        }
        CalibrationPreset p;
        p.name = path_stem(file);
        p.path = expanded + (expanded.back() == '/' ? "" : "/") + p.name + ".camera";
        out.push_back(std::move(p));
    }
    return out;
}

bool apply_calibration_preset(const CalibrationPreset& preset, Config::PanoramaVideoSettings& settings) {
    Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    if (preset.path.empty()) {
        rig = preset.rig;
        return true;
    }
    Option<Config::CameraRigSettings> loaded = Config::CameraRigSettings::New::load(preset.path.c_str());
    if (!loaded.has_value()) {
        KAVO_LOG_ERROR("Could not load camera file! File path: %s", preset.path.c_str());
        return false;
    }
    rig = *loaded;
    return true;
}

void import_captures(Calibration& calibration, Config::PanoramaVideoSettings& settings, const std::string& path) {
    Calibration::Fields& f = calibration.fields();
    f.data.set(CalibrationData{});
    f.liveState.set(CalibrationState{});
    load_calibration_from_file(calibration, settings, path);
}

void export_captures(Calibration& calibration, const std::string& folder) {
    Calibration::Fields& f = calibration.fields();
    auto live = f.liveState.lock();
    auto d = f.data.lock();
    save_calibration_captures(d->observations, live->captureSetPoses, calibration.currentBoard(), folder);
}

} // namespace Kavo
