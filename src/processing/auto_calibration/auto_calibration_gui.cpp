// The "Continuous Calibration" section of the calibration panel. Render thread.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "utils/checked_cast.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration.h"
#include "config/lens_projection.h"
#include "config/panorama_video_settings_helpers.h"
#include "math/matrix.h"
#include "math/quaternion.h"
#include "math/ray.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// A quality figure counts as final only when each camera's error ring is full. An empty list
// returns false, so a rig without histories is shown as still calculating instead of finished.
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

// Builds one of two texts from the same quality fraction, shown as a percentage: 0.873 prints as
// 87.3%. Until all the rings are full, the text also tells how far they have filled.
std::string quality_label_text(const char* label, const std::vector<CameraQualityHistory>& histories) {
    const r32 quality = calibration_quality(histories);
    char text[256];
    if (histories_complete(histories)) {
        std::snprintf(text, sizeof(text), "%s: %.01f%%", label, static_cast<r64>(quality * 100.0f));
        return text;
    }
    // Fill levels are summed over the cameras. With two rings of 100 holding 100 and 40 errors,
    // the text reads 140/200. The sums are 64-bit and go through the checked cast before they
    // reach the %d fields.
    i64 count = 0, capacity = 0;
    for (const CameraQualityHistory& h : histories) {
        count += h.errors.len;
        capacity += h.errors.capacity;
    }
    std::snprintf(text, sizeof(text), "%s: calculating%s (%d/%d, %.01f%%)", label, busy_dots_text_padded(),
                  KAVO_CAST(i32, count), KAVO_CAST(i32, capacity), static_cast<r64>(quality * 100.0f));
    return text;
}

// Writes the rotations of one trace entry straight into the live settings, and nothing here keeps
// the earlier ones. A step outside the trace leaves the settings untouched.
void preview_auto_calibration_step(const AutoCalibrationResult& result, i32 step, bool flip,
                                   Config::PanoramaVideoSettings& settings) {
    if (step < 0 || step >= static_cast<i32>(result.trace.size())) {
        return;
    }
    const AutoCalibrationTraceEntry& entry = result.trace[static_cast<size_t>(step)];
    std::vector<Config::CameraRigSettingsView>& views = settings.typeData.panorama_video_config.camera_rig.views;
    // The solver records a rotation for each view of its rig, including views that no observation
    // touched. This pass therefore has to run before the flip below, or it would overwrite the
    // flipped views.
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
    // entry.cameras holds the cameras named by the solve's observations. Any other view gets a
    // half turn about y, which takes the forward axis (0, 0, -1) to (0, 0, 1), so it faces
    // backwards whatever its rotation was.
    for (Config::CameraRigSettingsView& v : views) {
        if (entry.cameras.count(v.no) == 0) {
            v.rotation = Rotation::fromQuat(quat_from_axis_angle(Vec3{0, 1, 0}, kPi));
        }
    }
}

// Draws the section and applies edits directly to the settings. Each TreeNode that returns true
// needs its own TreePop, so an early return added below the first node must pop it.
void AutoCalibration::drawGui(Config::PanoramaVideoSettings& settings) {
    Config::AutoCalibrationSettings& a = settings.auto_calibration;
    if (!a.active || !isValid()) {
        return;
    }
    // ImGui takes the ID from the part starting at ###, which both titles share. The node
    // therefore stays open when the auto-apply checkbox changes the visible title.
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
        // Without a valid hypothesis the button is still drawn, but inactive, and applyHypothesis
        // is not reachable from here.
        KavoInactiveButton("Apply Calibration Hypothesis");
    }
    KavoCheckbox("Save On Change", &a.save_on_change);
    KavoTooltip("If checked the project will be automatically saved when Continuous Calibration changes the "
                "calibration");
    // Tested again because the checkbox above may have cleared the flag during this same frame.
    if (a.active) {
        // The finished text contains a percent sign, so it is passed as an argument to "%s" and
        // never as the format itself. The temporary string lives until the end of the call, which
        // keeps c_str() valid.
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
        // ids and names are filled in step, so the index the combo box returns for a name also
        // selects the matching id.
        for (const Config::PanoramaVideoStream& s : settings.streams) {
            ids.push_back(s.id);
            names.push_back(std::to_string(s.id) + ": " + s.name);
        }
        // Stays at -1 when no stream carries the configured key camera. The range test after the
        // combo box then keeps ids from being indexed with it.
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
            // The checkbox edits a local copy, and the setter runs only in the frame where the
            // user toggles it.
            bool solve = readyToSolve();
            if (KavoCheckbox("Solve", &solve)) {
                setReadyToSolve(solve);
            }
            KavoCheckbox("Visualization \"Hedgehog\"", &panel.showHedgehog);
            KavoCheckbox("Visualization \"Dog Bone\"", &panel.showDogBone);
            const i32 entries = KAVO_CAST(i32, h.trace.size());
            // The step controls need at least two entries, which also keeps entries - 1 positive
            // as the upper limit of the clamps below.
            if (valid && entries > 1) {
                KavoLabel("Result:");
                // The preview runs only when the drag reports a change, so merely showing the
                // panel does not rewrite the rotations. Passing true turns the cameras that took
                // no part in the solve away.
                if (KavoDragInt("Step", &panel.selectedStep, 0.1f, 0, entries - 1, "%d", 16)) {
                    preview_auto_calibration_step(h, std::clamp(panel.selectedStep, 0, entries - 1), true, settings);
                }
                // The selection outlives the trace it was made for. If step 12 was chosen and the
                // current trace has 8 entries, this brings it back to 7 before the trace is
                // indexed.
                panel.selectedStep = std::clamp(panel.selectedStep, 0, entries - 1);
                KavoLabel("Error: %f", h.trace[static_cast<size_t>(panel.selectedStep)].cost);
                if (ImGui::Button("Inspect")) {
                    ImGui::OpenPopup("Inspect");
                }
                // ImGui resolves popup names against the current ID stack, so this call must stay
                // at the same tree level as the OpenPopup above. It runs each frame, since the
                // popup is drawn only while BeginPopupModal is called.
                drawInspectWindow(settings);
            }
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
    ImGui::TreePop();
}

// Draws two diagonals through the centre, given in screen coordinates, so a half size of 7 gives a
// cross 14 pixels wide. Colour components are expected in 0 to 1 and scale to 0 to 255.
void draw_cross_marker(::ImDrawList* list, Vec2 centre, r32 halfSize, Vec4 colour) {
    const ImU32 c = IM_COL32(static_cast<int>(colour.x * 255.0f), static_cast<int>(colour.y * 255.0f),
                             static_cast<int>(colour.z * 255.0f), static_cast<int>(colour.w * 255.0f));
    const r32 s = halfSize;
    list->AddLine(ImVec2(centre.x - s, centre.y - s), ImVec2(centre.x + s, centre.y + s), c, 1.0f);
    list->AddLine(ImVec2(centre.x - s, centre.y + s), ImVec2(centre.x + s, centre.y - s), c, 1.0f);
}

// Lays out the keyframe pictures, then draws the solve's observations and the reconstructed
// meeting points over them. Once BeginPopupModal returns true, each path out has to call EndPopup.
void AutoCalibration::drawInspectWindow(Config::PanoramaVideoSettings& settings) {
    if (!ImGui::BeginPopupModal("Inspect", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return;
    }
    const AutoCalibrationResult& h = hypothesis();
    const i32 entries = KAVO_CAST(i32, h.trace.size());
    // Escape counts only without a modifier key. The popup also closes itself when the hypothesis
    // turns invalid or has fewer than two entries, so the code below can index the trace.
    if (ImGui::Button("Close") ||
        (ImGui::IsKeyPressed(ImGuiKey_Escape, false) && ImGui::GetIO().KeyMods == 0) ||
        h.invalid != 0 || entries < 2) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const std::vector<Config::PanoramaVideoStream*> streams = get_panorama_video_streams(settings);
    const std::string shown = string_format("%d", panel.selectedCamera);
    if (ImGui::BeginCombo("Selected Camera", shown.c_str())) {
        for (const Config::PanoramaVideoStream* s : streams) {
            if (ImGui::Selectable(string_format("%d", s->id).c_str(), s->id == panel.selectedCamera)) {
                panel.selectedCamera = s->id;
            }
        }
        ImGui::EndCombo();
    }
    if (KavoSliderInt("Step", &panel.selectedStep, 0, entries - 1, "%d", 16)) {
        // Passing false leaves cameras outside the solve at the rotation recorded in the entry,
        // unlike the drag in the Advanced node, which turns them away.
        preview_auto_calibration_step(h, std::clamp(panel.selectedStep, 0, entries - 1), false, settings);
    }
    panel.selectedStep = std::clamp(panel.selectedStep, 0, entries - 1);

    // Layout: the selected camera's picture, below it the others in one row.
    const std::map<i32, Texture>& images = keyframeImages();
    // A camera without a keyframe image has size zero. It then takes no room in the layout, and
    // the projection further down skips it.
    const auto size_of = [&](i32 no) {
        const auto it = images.find(no);
        return it != images.end() ? Vec2{static_cast<r32>(it->second.getWidth()), static_cast<r32>(it->second.getHeight())}
                                  : Vec2{0.0f, 0.0f};
    };
    std::vector<i32> others;
    for (const Config::PanoramaVideoStream* s : streams) {
        if (s->id != panel.selectedCamera && images.count(s->id) != 0) {
            others.push_back(s->id);
        }
    }
    const ImVec2 window = ImGui::GetIO().DisplaySize;
    r32 widths = 0.0f, tallest = 0.0f;
    for (const i32 no : others) {
        widths += size_of(no).x;
        tallest = std::max(tallest, size_of(no).y);
    }
    const r32 n = static_cast<r32>(others.size());
    // The gaps between pictures keep their size, so they come off before dividing. In a window
    // 2000 wide, two pictures of 1000 give (1700 - 30) / 2000 = 0.835. With no other pictures the
    // huge value leaves the decision to the height.
    const r32 byWidth = widths > 0.0f ? (0.85f * window.x - 30.0f * (n - 1.0f)) / widths : 1e30f;
    // Reserves one gap and 250 pixels for the rest of the window. At a height of 1080, pictures of
    // 1000 above 1000 give 638 / 2000 = 0.319. The floor of 1 prevents a division by zero when
    // there are no pictures.
    const r32 byHeight = (0.85f * window.y - 30.0f - 250.0f) / std::max(size_of(panel.selectedCamera).y + tallest, 1.0f);
    // In a very low window the height left over is negative, and the outer max turns that into a
    // scale of zero instead of mirrored pictures.
    const r32 scale = std::max(0.0f, std::min(byWidth, byHeight));
    InspectLayout layout;
    layout.scale = scale;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const Vec2 selected = size_of(panel.selectedCamera);
    if (images.count(panel.selectedCamera) != 0) {
        layout.corners[panel.selectedCamera] = Vec2{origin.x, origin.y};
    }
    r32 x = 0.0f;
    for (const i32 no : others) {
        layout.corners[no] = Vec2{origin.x + x, origin.y + selected.y * scale + 30.0f};
        x += size_of(no).x * scale + 30.0f;
    }
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Corners were entered only for cameras that have an image, so images.at() finds each of them.
    for (const auto& [no, corner] : layout.corners) {
        const Vec2 s = size_of(no);
        list->AddImage(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(images.at(no).getGlNameConst())),
                       ImVec2(corner.x, corner.y), ImVec2(corner.x + s.x * scale, corner.y + s.y * scale),
                       ImVec2(0, 0), ImVec2(1, 1));
    }
    // Draw list calls do not advance ImGui's layout. This reserves the area the pictures cover, so
    // that the auto-sized window encloses them.
    ImGui::Dummy(ImVec2(std::max(selected.x * scale, x), selected.y * scale + 30.0f + tallest * scale));

    // Green: the observations of the solve, once in each of their two pictures.
    const auto cross_at = [&](i32 camera, Vec2 pixel, Vec4 colour) {
        const auto it = layout.corners.find(camera);
        if (it == layout.corners.end()) {
            return false;
        }
        draw_cross_marker(list, Vec2{it->second.x + scale * pixel.x, it->second.y + scale * pixel.y}, 7.0f, colour);
        return true;
    };
    for (const AutoCalibrationObservation& o : h.observations) {
        layout.greenCrosses += cross_at(o.camera_a, o.point_a, Vec4{0, 1, 0, 1});
        layout.greenCrosses += cross_at(o.camera_b, o.point_b, Vec4{0, 1, 0, 1});
    }
    // Blue: where the step's ray pairs meet, projected into both cameras.
    const AutoCalibrationTraceEntry& entry = h.trace[static_cast<size_t>(panel.selectedStep)];
    const Config::CameraRigSettings& rig = settings.typeData.panorama_video_config.camera_rig;
    const Quat rigRotation = rig.global_rotation.toQuat(RotationOrder::z_y_x);
    // The camera's pose comes from the settings, whereas the rays below are turned by the entry's
    // rotations. The two describe the same step once the preview has written that step into the
    // settings.
    const auto project = [&](i32 camera, Vec3 point) {
        const Config::CameraRigSettingsView* view = find_camera_rig_view(settings, camera);
        const Config::PanoramaVideoStream* stream = nullptr;
        for (const Config::PanoramaVideoStream* s : streams) {
            stream = s->id == camera ? s : stream;
        }
        const Vec2 size = size_of(camera);
        if (view == nullptr || stream == nullptr || size.x <= 0.0f) {
            return;
        }
        const Config::CropData& crop = stream->typeData.video.crop;
        std::array<r32, 5> lens{};
        for (size_t i = 0; i < lens.size() && i < view->k.size(); ++i) {
            lens[i] = view->k[i];
        }
        const CameraViewProjection p = camera_view_project_point(
            view->position, view->rotation.toQuat(RotationOrder::z_y_x), lens, view->offset, view->max_theta,
            crop.left, crop.right, crop.down, crop.up, crop.circular, static_cast<i32>(size.x), static_cast<i32>(size.y),
            &point, rig.global_position, rigRotation);
        layout.blueCrosses += cross_at(camera, p.pixel, Vec4{0, 0, 1, 1});
    };
    // entry.iteration is the index the solver gave to its set of rays, not the number of the step,
    // so all entries of one refinement share the same pairs.
    if (entry.iteration >= 0 && static_cast<size_t>(entry.iteration) < h.iterationRays.size()) {
        for (const AutoCalibrationRayPair& pair : h.iterationRays[static_cast<size_t>(entry.iteration)]) {
            const auto qa = entry.rotations.find(pair.camera_a);
            const auto qb = entry.rotations.find(pair.camera_b);
            if (qa == entry.rotations.end() || qb == entry.rotations.end()) {
                continue;
            }
            // The stored directions are in camera space, so one set of rays serves each step once
            // turned by its rotations. The origins are already the camera positions and are not
            // turned.
            const Ray a{pair.ray_a.origin, quat_rotate(qa->second, pair.ray_a.direction)};
            const Ray b{pair.ray_b.origin, quat_rotate(qb->second, pair.ray_b.direction)};
            Vec3 meet;
            if (!ray_closest_points(a, b, &meet, nullptr, nullptr, nullptr, nullptr)) {
                // When no closest points are found, the midpoint between the points 3.5 along each
                // ray stands in. Origins (0, 0, 0) and (0.2, 0, 0), both looking along -z, give
                // (0.1, 0, -3.5).
                meet = (ray_point_at(a, 3.5f) + ray_point_at(b, 3.5f)) * 0.5f;
            }
            project(pair.camera_a, meet);
            project(pair.camera_b, meet);
        }
    }
    // Published only after both cross counters are complete. The local layout is moved from here
    // and must not be read afterwards.
    inspectLayout = std::move(layout);
    ImGui::EndPopup();
}

} // namespace Kavo
