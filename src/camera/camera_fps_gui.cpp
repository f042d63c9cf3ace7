// The property panel of the viewer camera (Dear ImGui). Drag widgets clamp to
// their range when it is not 0 to 0, like the program's own Kavo* widgets.
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "camera/camera_fps.h"

namespace Kavo {

namespace {
// Angles are stored in radians and shown in degrees: multiply by this to show, divide to store. A
// yaw of 1.5708 shows as 90.0.
constexpr r32 kRadToDeg = 180.0f / 3.1415927f;
constexpr ImGuiSliderFlags kClamp = ImGuiSliderFlags_AlwaysClamp; // 16

// The clamp flag makes ImGui apply the range to values typed with Ctrl+click too, not just to
// drags.
bool drag_float(const char* label, r32* v, r32 speed, r32 lo, r32 hi, const char* format) {
    return ImGui::DragFloat(label, v, speed, lo, hi, format, kClamp);
}
// Edits two consecutive floats starting at v, so callers that pass the x of a vector rely on y
// lying directly after it.
bool drag_float2(const char* label, r32* v, r32 speed, r32 lo, r32 hi, const char* format) {
    return ImGui::DragFloat2(label, v, speed, lo, hi, format, kClamp);
}
bool drag_float3(const char* label, r32* v, r32 speed, r32 lo, r32 hi, const char* format) {
    return ImGui::DragFloat3(label, v, speed, lo, hi, format, kClamp);
}
// ImGui's hover test refers to the last submitted item, so call this straight after the widget it
// describes. The "%s" keeps a percent sign in the text literal.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", text);
    }
}
} // namespace

// The camera state is edited through the copy s, which setState writes back once the widgets of
// steps 1 to 4 have run. Project and window settings are references and change at once.
void CameraFps::drawGui() {
    CameraProjectSettings& project = host->projectSettings();
    CameraWindowSettings& window = host->windowSettings();
    CameraState s = getState();
    const bool fpsMode = getMode() == static_cast<i32>(CameraMode::Fps);
    const bool orbitMode = getMode() == static_cast<i32>(CameraMode::Orbit);
    const bool separate = window.rendering_mode == RenderingMode::separate_projections;

    // 1. Field of view.
    if (separate && window.per_monitor_projection_layout == PerMonitorProjectionLayout::horizontal) {
        // In this layout and the vertical one the angle is a window setting edited in place, so
        // the camera's own field of view is left alone.
        drag_float("Field of View", &window.separate_projection_horizontal_fov_deg, 0.01f, 5.0f, 360.0f,
                   "%.1f °");
    } else if (separate && window.per_monitor_projection_layout == PerMonitorProjectionLayout::vertical) {
        drag_float("Field of View", &window.separate_projection_vertical_fov_deg, 0.01f, 5.0f, 360.0f,
                   "%.1f °");
    } else {
        // s was copied before this edit, so it must be read again after setFov; otherwise the
        // setState below would put the old angle back. The limit is 150 unless projections are
        // separate, as a single flat projection cannot reach 180 degrees.
        r32 fov = getFov();
        if (drag_float("Field of View", &fov, 0.01f, 5.0f, separate ? 360.0f : 150.0f, "%.1f °")) {
            setFov(fov);
            s = getState();
        }
    }

    // 2. Position or orbit point.
    if (fpsMode) {
        drag_float3("Position", &s.position.x, 0.001f, 0.0f, 0.0f, "%.2f m");
        tooltip("With left mouse button pressed down, use W,A,S,D,Q,E to navigate in the scene");
    } else if (orbitMode) {
        drag_float2("Orbit Point", &s.focus_point.x, 0.001f, 0.0f, 0.0f, "%.2f m");
        drag_float("Distance", &s.r, 0.01f, 0.3f, 1000.0f, "%.1f m");
    }

    // 3. Rotation in degrees.
    r32* a1 = fpsMode ? &s.yaw : &s.theta;
    // Any mode other than first person edits the orbit pair theta and phi.
    r32* a2 = fpsMode ? &s.pitch : &s.phi;
    r32 degrees[2] = {*a1 * kRadToDeg, *a2 * kRadToDeg};
    // Written back only on an edit, so the round trip through degrees does not add rounding error
    // to an untouched angle on every frame.
    if (drag_float2("Rotation", degrees, 0.01f, 0.0f, 0.0f, "%.1f°")) {
        *a1 = degrees[0] / kRadToDeg;
        *a2 = degrees[1] / kRadToDeg;
    }

    // 4. Speed.
    if (fpsMode) {
        drag_float("Camera Speed", &s.camera_speed, 0.01f, 0.1f, 1000.0f, "%.1f ");
    }
    // Runs on every drawn frame, edited or not. It has to stay ahead of the buttons below, which
    // read getState() and so pick up edits made in this same frame.
    setState(s);

    // 5. Per-scene views.
    ImGui::Checkbox("Per Scene Views", &project.per_scene_camera_states);

    // 6. Reset to the project default.
    char label[256];
    std::snprintf(label, sizeof(label), "Reset View To Project Default (%s)",
                  host->resetViewShortcutText().c_str());
    // Only raises the event; the view is not changed here.
    if (ImGui::Button(label)) {
        host->raiseSceneEvent(0);
    }

    // 7. Make the current view the project default.
    if (ImGui::Button("Set View As Project Default")) {
        // Stores the whole state, first-person and orbit fields alike. The startup camera follows
        // the current mode and keeps its old value in any other mode.
        project.default_camera_state.state = getState();
        if (fpsMode) {
            project.default_camera_state.startupCamera = StartupCameraType::fps;
        } else if (orbitMode) {
            project.default_camera_state.startupCamera = StartupCameraType::orbit;
        }
    }

    // 8. Saved first-person states.
    if (ImGui::TreeNode("Saved FPS Camera States")) {
        if (ImGui::Button("Save Current State")) {
            const CameraState cur = getState();
            // Only the first-person fields are copied. The scene override keeps its nil default,
            // so a new entry belongs to no scene.
            SavedCameraState saved;
            saved.position = cur.position;
            saved.yaw = cur.yaw;
            saved.pitch = cur.pitch;
            saved.fov = cur.fov;
            saved.camera_speed = cur.camera_speed;
            project.saved_camera_states.push_back(saved);
        }
        std::vector<SavedCameraState>& states = project.saved_camera_states;
        for (size_t i = 0; i < states.size(); ++i) {
            SavedCameraState& saved = states[i];
            const int n = static_cast<int>(i + 1);
            // ImGui takes the widget's identity from the part after "###" alone, so the node stays
            // open while its coordinates, and with them the visible label, change.
            std::snprintf(label, sizeof(label), "%i: [%.1f, %.1f, %.1f]###_saved_camera_state_%i", n,
                          static_cast<double>(saved.position.x), static_cast<double>(saved.position.y),
                          static_cast<double>(saved.position.z), n);
            // A closed node pushes nothing, so it must be skipped without a TreePop.
            if (!ImGui::TreeNode(label)) {
                continue;
            }
            if (ImGui::Button("Delete")) {
                // Erasing shifts the later entries and invalidates the reference saved, so the
                // loop ends here after closing the open node. The remaining entries are drawn
                // again on the next frame.
                states.erase(states.begin() + static_cast<std::ptrdiff_t>(i));
                ImGui::TreePop();
                break;
            }
            if (ImGui::Button("Restore")) {
                // Starts from the live state so that the orbit fields, which a saved entry lacks,
                // survive the restore.
                CameraState cur = getState();
                cur.position = saved.position;
                cur.yaw = saved.yaw;
                cur.pitch = saved.pitch;
                cur.fov = saved.fov;
                cur.camera_speed = saved.camera_speed;
                setState(cur);
            }
            // These widgets edit the saved entry in place; the live camera does not follow until
            // Restore is pressed.
            drag_float3("Position", &saved.position.x, 0.0001f, 0.0f, 0.0f, "%.4f m");
            r32 yp[2] = {saved.yaw * kRadToDeg, saved.pitch * kRadToDeg};
            if (drag_float2("Yaw / Pitch", yp, 0.01f, 0.0f, 0.0f, "%.1f°")) {
                saved.yaw = yp[0] / kRadToDeg;
                saved.pitch = yp[1] / kRadToDeg;
            }
            drag_float("Field of View", &saved.fov, 0.01f, 0.5f, 360.0f, "%.01f°");
            drag_float("Speed", &saved.camera_speed, 0.01f, 0.001f, 10000.0f, "%.01f");
            if (host->drawSceneSelector("Override For Scene", &saved.override_for_scene) &&
                !scene_id_is_nil(saved.override_for_scene)) {
                // One saved state per scene.
                for (size_t j = 0; j < states.size(); ++j) {
                    // If entry 0 holds a scene and entry 2 now selects it, entry 0 becomes nil and
                    // entry 2 keeps it through the j != i test. Nil is excluded above because many
                    // entries may share it.
                    if (j != i && states[j].override_for_scene == saved.override_for_scene) {
                        states[j].override_for_scene = SceneKey{};
                    }
                }
            }
            tooltip("Use this saved camera state as the default camera state for the selected scene");
            ImGui::TreePop();
        }
        ImGui::TreePop();
    }
}

} // namespace Kavo
