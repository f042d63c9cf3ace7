// The toolbars over the scene view: the camera toolbar in the lower right
// corner (camera mode, reset view) and the gizmo's mode buttons under the
// middle of the view while the active scene has a selection.

#include <imgui.h>

#include "gui/gizmo.h"
#include "gui_manager/gui_manager_impl.h"
#include "gui/imgui_user.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"

namespace Kavo {

i32 gui_camera_mode(CameraFps* camera);
void gui_set_camera_mode(CameraFps* camera, i32 mode);

// The gizmo's mode buttons: pressing the active mode turns the gizmo off;
// another mode is taken unless the entity is too close to the viewer.
bool draw_gizmo_toolbar(Gizmo& gizmo, bool showOrbitButton) {
    struct Button {
        GizmoMode mode;
        unsigned icon;
        // Shown in place of the normal tooltip while the gizmo is too close and this mode is not
        // the active one.
        const char* tooClose;
        const char* tooltip;
    };
    const Button buttons[] = {
        {GizmoMode::orbit, 0xE80B, "Entity is too close to use rotation control", "Orbit"},
        {GizmoMode::translate, 0xE89F, "Entity is too close to use translation control", "Move"},
        {GizmoMode::rotate, 0xE863, "Entity is too close to use rotation control", "Rotate"},
        {GizmoMode::scale, 0xE85B, "Entity is too close to use scale control", "Scale"},
    };
    // Without its button the user could not switch orbit off here, so the mode is dropped. This
    // does not count as a change: the result reports button presses only.
    if (!showOrbitButton && gizmo.getMode() == GizmoMode::orbit) {
        gizmo.setMode(GizmoMode::none);
    }
    bool changed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    const ImVec2 size(KavoGuiScale(35), KavoGuiScale(23));
    float x = 0;
    for (const Button& b : buttons) {
        if (b.mode == GizmoMode::orbit && !showOrbitButton) {
            continue;
        }
        // Read anew for each button, so a press on an earlier button already dims the previously
        // active one further right in the same frame.
        const bool active = gizmo.getMode() == b.mode;
        ImGui::SetCursorPos(ImVec2(KavoGuiScale(6) + x, KavoGuiScale(8)));
        ImGui::PushStyleColor(ImGuiCol_Text, active ? ImVec4(1, 1, 1, 1) : ImVec4(1, 1, 1, 0.45f));
        // The id follows the mode and not the position, so a button keeps it whether or not the
        // orbit button is drawn.
        ImGui::PushID(static_cast<int>(b.mode));
        const bool pressed = ImGui::Button(with_icon(b.icon, "").c_str(), size);
        ImGui::PopID();
        ImGui::PopStyleColor();
        if (!active && gizmo.isTooClose()) {
            KavoTooltip(b.tooClose);
        } else {
            KavoTooltip(b.tooltip);
        }
        if (pressed) {
            // The active mode is tested before the distance, so a gizmo can be turned off even
            // when the entity is too close. Only switching to another mode is refused.
            if (active) {
                gizmo.setMode(GizmoMode::none);
                changed = true;
            } else if (!gizmo.isTooClose()) {
                gizmo.setMode(b.mode);
                changed = true;
            }
        }
        // Skipped buttons do not get here, so they leave no gap. Without orbit the three buttons
        // start at 6, 41 and 76 (times the GUI scale).
        x += KavoGuiScale(35);
    }
    ImGui::PopStyleVar();
    return changed;
}

// The colour is pushed before Begin and stays pushed even when Begin returns false. Callers
// therefore put End and PopStyleColor outside the if that guards their contents.
bool GuiManager::Impl::beginToolbarWindow(const char* name, ImVec2 position, ImVec2 size) {
    ImGui::SetNextWindowPos(position, ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1, 1, 1, 0));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoSavedSettings;
    return ImGui::Begin(name, nullptr, flags);
}

void GuiManager::Impl::drawToolbar(CameraFps* camera, Vec2i display) {
    // One button needs 6 + 35 + 6 = 47, and the camera button adds 35 to make 82. The height is
    // the 23 of a button with 8 above and below. A new button needs its 35 added here too.
    const float width = KavoGuiScale(47) + (camera != nullptr ? KavoGuiScale(35) : 0);
    const float height = KavoGuiScale(39);
    // Leaves 20 to the right and bottom edges. At scale 1 on a 1920x1080 display, with a camera,
    // the window starts at 1818, 1021.
    if (beginToolbarWindow("Toolbar", ImVec2(static_cast<float>(display.x) - width - KavoGuiScale(20),
                                             static_cast<float>(display.y) - height - KavoGuiScale(20)),
                           ImVec2(width, height))) {
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        const ImVec2 size(KavoGuiScale(35), KavoGuiScale(23));
        float x = 0;
        if (camera != nullptr) {
            ImGui::SetCursorPos(ImVec2(KavoGuiScale(6) + x, KavoGuiScale(8)));
            if (ImGui::Button(with_icon(gui_camera_mode(camera) == 0 ? 0xE87A : 0xE8F4, "").c_str(), size)) {
                // Mode 0 goes to 1, and any other mode goes back to 0.
                gui_set_camera_mode(camera, gui_camera_mode(camera) == 0 ? 1 : 0);
            }
            KavoTooltip("Toggle First Person and Orbit cameras");
            x += KavoGuiScale(35);
        }
        ImGui::SetCursorPos(ImVec2(KavoGuiScale(6) + x, KavoGuiScale(8)));
        if (ImGui::Button(with_icon(0xE88A, "").c_str(), size)) {
            raise(SceneEventType::ResetView);
        }
        ImGui::PopStyleVar();
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

void GuiManager::Impl::drawGizmoToolbar(Vec2i display) {
    SceneManager* scenes = host->getSceneManager();
    Scene* scene = scenes != nullptr ? scenes->getActiveScene() : nullptr;
    // Leaves before beginToolbarWindow is called, so no End or PopStyleColor is owed on this path.
    if (scene == nullptr || !scene->isValid() || !scene->hasSelection() || scene->getGizmo() == nullptr) {
        return;
    }
    // Three buttons of 35 and a margin of 6 on both sides. Showing the orbit button as well would
    // need 152.
    const float width = KavoGuiScale(117);
    const float height = KavoGuiScale(39);
    // Half the width right of the sidebar, less half the toolbar. With a sidebar of 500 on a
    // display 1920 wide at scale 1: 500 + 710 - 58.5 = 1151.5.
    const float x = KavoGuiWideWidth() + (static_cast<float>(display.x) - KavoGuiWideWidth()) * 0.5f - width * 0.5f;
    if (beginToolbarWindow("Toolbar gizmo", ImVec2(x, static_cast<float>(display.y) - height - KavoGuiScale(20)),
                           ImVec2(width, height))) {
        // Passing false also takes the gizmo out of orbit mode whenever this toolbar's contents
        // are drawn.
        draw_gizmo_toolbar(*scene->getGizmo(), false);
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

} // namespace Kavo
