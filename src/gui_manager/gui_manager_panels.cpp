// The sidebar (menu bar, the active scene's tree and properties, the scenes,
// raw recording, statistics, project and application settings) and the
// console with its one-line bar showing the last message and the frame rate.

#include <cstdio>

#include <imgui.h>

#include "gui_manager/gui_manager_impl.h"
#include "gui/imgui_user.h"
#include "gui_manager/shortcuts.h"
#include "math/color.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "utils/checked_cast.h"

namespace Kavo {

// appSettingsState carries pointers to this Impl's own restartRequired and startupWindowMode. They
// are set on each call, before draw_application_settings_gui receives the state, so the settings
// code reaches these very members and not copies.
void GuiManager::Impl::drawApplicationSettings(CameraFps* camera) {
    appSettingsState.restartForFullscreen = &restartRequired;
    appSettingsState.startupWindowMode = &startupWindowMode;
    const std::string label =
        application_settings_label(appSettingsState.vsyncAtStart, settings().window.rendering_mode);
    // A section that returns false has nothing to end: KavoEndSection is called only after a true
    // result, unlike ImGui::End, which is due after Begin in either case.
    if (!KavoBeginSection(label.c_str(), &applicationSettingsDetached,
                          "kavo-docs/reference/application-settings.html#application-settings")) {
        return;
    }
    draw_application_settings_gui(*host, appSettingsState, camera);
    KavoEndSection();
}

void GuiManager::Impl::drawRawRecordingSection() {
    // ImGui builds an id only from "###" onwards, so neither the status text nor the icon put in
    // front of it below takes part in the id.
    const std::string title = "Raw Recording" + host->getRawRecordingStatus() + "###_raw_recording";
    const std::string label = with_icon(0xF019, title.c_str());
    if (KavoBeginSection(label.c_str(), &rawRecordingDetached,
                         "kavo-docs/reference/raw-recording.html#raw-recording")) {
        host->drawRawRecordingGui();
        KavoEndSection();
    }
}

void GuiManager::Impl::drawSidebar(const std::function<void()>& sidebar, const std::function<void()>& menu, Vec2i display,
                 CameraFps* camera) {
    // Place and size are forced on each call, so the sidebar follows a change of display height or
    // GUI scale at once.
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(KavoGuiWideWidth(), static_cast<float>(display.y)), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_MenuBar;
    if (ImGui::Begin("Kavo", nullptr, flags)) {
        drawMenu(menu);
        if (Scene* scene = activeScene()) {
            scene->drawEntityTree();
            // AnyWindow makes this true over other GUI windows too, and
            // AllowWhenBlockedByActiveItem keeps it true while an item is held, such as a slider
            // being dragged. The properties thus get true as their last argument only when the
            // mouse is off the GUI altogether.
            const bool overWindow = ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow |
                                                           ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
            scene->drawEntityProperties(false, !overWindow);
        } else {
            ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "No scene selected");
        }
        for (int i = 0; i < 5; ++i) {
            ImGui::Spacing();
        }
        if (SceneManager* scenes = host->getSceneManager()) {
            scenes->drawScenesGui(true);
        }
        drawRawRecordingSection();
        if (sidebar) {
            sidebar();
        }
        if (KavoBeginSection(with_icon(0xF080, "Statistics###_statistics").c_str(), &statisticsDetached,
                             "kavo-docs/reference/statistics.html#statistics")) {
            host->drawStatisticsGui();
            KavoEndSection();
        }
        if (KavoBeginSection(with_icon(0xF085, "Project Settings").c_str(), &projectSettingsDetached,
                             "kavo-docs/reference/project-settings.html#project-settings")) {
            draw_project_settings_gui(*host, camera);
            KavoEndSection();
        }
        drawApplicationSettings(camera);
        char hide[256];
        // A longer label is cut at 255 characters. The label is also the button's id, so the id
        // changes along with the shortcut.
        std::snprintf(hide, sizeof(hide), "Hide GUI (%s)",
                      shortcut_to_string(settings().shortcut_settings.toggle_hide_gui).c_str());
        if (ImGui::Button(hide)) {
            setGuiHidden(true);
        }
        // Keeps room below the last button. At scale 1 with 30 pixels left, the 50 pixel item
        // reaches at least 20 past the edge, which gives the window something to scroll.
        if (ImGui::GetContentRegionAvail().y < KavoGuiScale(50)) {
            ImGui::InvisibleButton("Fill", ImVec2(1, KavoGuiScale(50)));
        }
    }
    ImGui::End();
}

// Draws two windows: the console, which can be folded, and a one-line bar above it in drawing
// order. consoleExpanded links one call to the next: it is forced on the window before Begin, and
// Begin's result is stored back. A click that folds the window is therefore kept, and other code
// can open or fold the console by setting the member.
void GuiManager::Impl::drawConsole(Vec2i display) {
    const float wide = KavoGuiWideWidth();
    const float width = static_cast<float>(display.x) - wide;
    ImGui::SetNextWindowCollapsed(!consoleExpanded, ImGuiCond_Always);
    ImGui::SetNextWindowPos(ImVec2(wide, 0), ImGuiCond_Always);
    // Equal minimum and maximum widths pin the width, while the height stays free between 0 and
    // the display's, so the user can still drag the lower edge.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, static_cast<float>(display.y)));
    // Full height is applied once per request. Doing so on each call would undo the height the
    // user dragged.
    if (consoleSizePending) {
        ImGui::SetNextWindowSize(ImVec2(width, static_cast<float>(display.y)), ImGuiCond_Always);
        consoleSizePending = false;
    }
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    consoleExpanded = ImGui::Begin("Console", nullptr, flags);
    if (consoleExpanded) {
        console->draw(window, true);
    }
    ImGui::End();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, KavoGuiScale(5)));
    // ImGui would otherwise enlarge a bar that is lower than the style's minimum window size. Both
    // style variables must be pushed before Begin and are popped together after End.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
    ImGui::SetNextWindowCollapsed(false, ImGuiCond_Always);
    ImGui::SetNextWindowPos(ImVec2(KavoGuiScale(500), 0), ImGuiCond_Always);
    const i32 barWidth = KAVO_CAST(i32, static_cast<float>(display.x) - KavoGuiScale(500));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(barWidth), KavoGuiRowHeight()), ImGuiCond_Always);
    // Without mouse input the bar lets clicks through to the console's title bar beneath it, and
    // the navigation flags keep keyboard focus away from it.
    const ImGuiWindowFlags barFlags =
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
        ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("ConsoleMessage", nullptr, barFlags)) {
        const ImVec2 start = ImGui::GetCursorPos();
        // The last line is needed only while the console is folded. The cursor then goes back to
        // the start, so that the frame rate lands on the same row.
        if (!consoleExpanded) {
            console->drawLastLine();
            ImGui::SetCursorPos(start);
        }
        char fps[32];
        std::snprintf(fps, sizeof(fps), "%.0f", host->getFramesPerSecond());
        // Right-aligns the figure. With 1000 pixels available, a text 20 wide and a margin of 10,
        // x is start.x + 970. The available width is measured from the cursor, so the cursor must
        // be back at start by now.
        const float x = start.x + ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(fps).x - KavoGuiScale(10);
        ImGui::SetCursorPos(ImVec2(x, start.y));
        ImGui::TextColored(im(color_text()), "%s", fps);
        KavoTooltip("Frames Per Second");
        ImGui::SetCursorPos(start);
    }
    ImGui::End();
    ImGui::PopStyleVar(2);
}

} // namespace Kavo
