/*
 * Runs the global keyboard shortcuts and draws their editor. Once per frame, update asks the
 * window about each shortcut it handles and passes the action on to the scene events, the window,
 * the GUI or the host. drawGui edits a settings record in place and applies nothing else, so a
 * changed key matters only when update next reads that record.
 */
#include "gui_manager/shortcuts.h"

#include <imgui.h>

#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
#include "gui/imgui_user.h"
#include "scene/scene_manager.h"
#include "window/window.h"

namespace Kavo {

// Modifiers come out in the fixed order Ctrl, Shift, Alt, Super, and a plus is added only after
// text that does not already end in one. Ctrl and Alt with the key A grow as "Ctrl", "Ctrl+",
// "Ctrl+Alt", "Ctrl+Alt+", "Ctrl+Alt+A". With key -1 the modifiers are dropped too.
std::string shortcut_to_string(const Config::KeyboardShortcut& shortcut) {
    const i32 key = static_cast<i32>(shortcut.key);
    if (key == -1) {
        return "";
    }
    std::string text;
    if (shortcut.ctrl_down) {
        text += "Ctrl";
    }
    const std::pair<bool, const char*> others[] = {
        {shortcut.shift_down, "Shift"}, {shortcut.alt_down, "Alt"}, {shortcut.super_down, "Super"}};
    for (const auto& [down, name] : others) {
        if (!down) {
            continue;
        }
        if (!text.empty() && text.back() != '+') {
            text += "+";
        }
        text += name;
    }
    if (!text.empty() && text.back() != '+') {
        text += "+";
    }
    return text + key_name(key);
}

// gui may be null: the two actions that need it are then skipped and the others still run. The
// tests are independent, so one frame can run several actions.
void Shortcuts::update(GuiHost& host, GuiManager* gui) {
    Window* window = host.getWindow();
    SceneManager* scenes = host.getSceneManager();
    if (window == nullptr || scenes == nullptr) {
        return;
    }
    SceneEventsApi& events = scenes->getActiveSceneEvents();
    // Tested before any key, so a single InhibitShortcuts event silences every shortcut here for
    // this call.
    if (events.happened(SceneEventType::InhibitShortcuts)) {
        return;
    }
    Config::KavoSettings& settings = host.getSettings();
    const Config::ShortcutSettings& keys = settings.shortcut_settings;
    if (window->wasShortcutPressed(keys.reset_view)) {
        events.raise(SceneEventType::ResetView);
    }
    // With the configured mode set to fullscreen, this key does nothing.
    if (window->wasShortcutPressed(keys.toggle_fullscreen) &&
        settings.window.window_mode != Config::WindowMode::fullscreen && gui != nullptr) {
        window->toggleWindowMode(settings.window, gui->startupWindowMode());
    }
    if (window->wasShortcutPressed(keys.toggle_hide_gui) && gui != nullptr) {
        gui->toggleGuiHidden();
    }
    // front() needs a non-empty list, so the emptiness test has to come first.
    if (window->wasShortcutPressed(keys.quick_load_key) && !settings.recently_opened_projects.empty()) {
        host.requestLoadProject(settings.recently_opened_projects.front().project_path);
    }
    // Outside exclusive fullscreen the desktop's own screen capture takes the key.
    if (window->wasShortcutPressed(keys.print_screen) && window->isExclusiveFullscreen()) {
        host.requestScreenshot(true);
    }
}

void Shortcuts::drawGui(Config::ShortcutSettings& settings) {
    if (!ImGui::TreeNode("Keyboard Shortcuts")) {
        return;
    }
    if (ImGui::Button("Reset all to default")) {
        settings = Config::ShortcutSettings{};
    }
    KavoKeyboardShortcutEdit("Reset View", &settings.reset_view);
    KavoKeyboardShortcutEdit("Close Project", &settings.close_project);
    KavoKeyboardShortcutEdit("Quick Load", &settings.quick_load_key);
    KavoKeyboardShortcutEdit("Toggle Fullscreen/Windowed", &settings.toggle_fullscreen);
    KavoKeyboardShortcutEdit("Toggle FPS/Orbit Camera", &settings.toggle_fps_orbit);
    KavoKeyboardShortcutEdit("Toggle Hide GUI", &settings.toggle_hide_gui);
    KavoKeyboardShortcutEdit("Print Screen", &settings.print_screen);
    if (ImGui::TreeNode("Scene Selection")) {
        // Pointers to the fields themselves, so that the button and the rows below change the
        // settings and not copies.
        Config::KeyboardShortcut* scenes[10] = {&settings.scene_1, &settings.scene_2, &settings.scene_3,
                                                &settings.scene_4, &settings.scene_5, &settings.scene_6,
                                                &settings.scene_7, &settings.scene_8, &settings.scene_9,
                                                &settings.scene_10};
        if (ImGui::Button("Disable all")) {
            for (Config::KeyboardShortcut* s : scenes) {
                *s = Config::KeyboardShortcut{};
            }
        }
        for (int i = 0; i < 10; ++i) {
            // ImGui shows only the part before "##" but uses the whole label as the id: i = 0
            // reads "1", i = 9 reads "10".
            const std::string label = std::to_string(i + 1) + "##_sc_sel";
            KavoKeyboardShortcutEdit(label.c_str(), scenes[i]);
        }
        // ImGui wants a TreePop for each TreeNode that returned true, and none for a closed one.
        ImGui::TreePop();
    }
    ImGui::TreePop();
}

} // namespace Kavo
