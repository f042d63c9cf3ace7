// The GUI's popups: the quit and close confirmations (with the save they
// may ask for first) and the System Information and About windows.

#include <cstdio>

#include <imgui.h>

#include "config/key_codes.h"
#include "gui_manager/gui_manager_impl.h"
#include "gui/imgui_user.h"
#include "math/color.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "utils/build_info.h"
#include "window/window.h"

namespace Kavo {

namespace {


// True only when the key was pressed with none of the four modifiers held, so a shortcut that
// includes Enter or Escape does not answer a popup. Without a window it is false, and the popups
// are answered by their buttons alone.
bool pressed_alone(Window* window, i32 key) {
    return window != nullptr &&
           window->wasKeyPressed(key, modifier_not_held, modifier_not_held, modifier_not_held, modifier_not_held);
}

} // namespace

// --- Confirmations ---

bool GuiManager::Impl::isEmptyProject() {
    // Empty means exactly one scene whose root is missing or has no children. Two empty scenes do
    // not count, nor does a missing scene manager; in both cases the user is asked as usual.
    SceneManager* scenes = host->getSceneManager();
    if (scenes == nullptr) {
        return false;
    }
    auto& list = scenes->getScenes();
    if (list.size() != 1) {
        return false;
    }
    Entity* root = list.front()->getRootEntity();
    return root == nullptr || root->getChildren().empty();
}

// Draws into the popup that is open at the time and gives Answer::none until the user chooses. All
// buttons are drawn before any result is returned, so the layout is complete in the frame of the
// answer too. If several apply at once, the first button wins over discard, and discard over
// cancel.
GuiManager::Impl::Answer GuiManager::Impl::askConfirmation(bool unsaved, const char* unsavedQuestion, const char* saveLabel,
                       const char* discardLabel, const char* question, const char* confirmLabel) {
    KavoLabel("%s", unsaved ? unsavedQuestion : question);
    if (unsaved) {
        drawSaveError();
    }
    ImGui::Spacing();
    ImGui::Spacing();
    // The button stands left of the || so that it is drawn every time. With the key test first,
    // the button would be missing in the frame in which Enter is pressed. The same goes for Cancel
    // and Escape below.
    const bool first = ImGui::Button(unsaved ? saveLabel : confirmLabel) || pressed_alone(window, key_code(Key::key_enter));
    bool discard = false;
    if (unsaved) {
        ImGui::SameLine();
        discard = ImGui::Button(discardLabel);
    }
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel") || pressed_alone(window, key_code(Key::key_escape));
    if (first) {
        return unsaved ? Answer::save : Answer::confirm;
    }
    if (discard) {
        return Answer::discard;
    }
    return cancel ? Answer::cancel : Answer::none;
}

void GuiManager::Impl::drawSaveError() {
    if (saveFailed) {
        ImGui::TextColored(im(color_red()), "Saving the project failed; see the console.");
    }
}

// Turns request flags into popups and acts on the answers. A flag is needed because ImGui ties a
// popup to the id stack at the point of OpenPopup, so opening and BeginPopupModal must happen at
// the same level. After that ImGui remembers the open popup, and the BeginPopupModal calls run on
// each pass.
void GuiManager::Impl::drawDialogs() {
    const bool forceQuit = settings().window.force_quit_on_exit;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize;
    // Quit.
    if (quitRequested) {
        // A forced quit goes straight to QuitState::quit, with no popup and no question about
        // unsaved changes.
        if (forceQuit) {
            quitState = QuitState::quit;
        } else {
            ImGui::OpenPopup("Really quit");
            modalShown = true;
            quitRequested = false;
            // Taken once when the popup opens, so the question and its buttons do not switch while
            // the user is reading them. Clearing saveFailed keeps an earlier failure out of the
            // new popup.
            unsavedAtQuit = host->hasUnsavedChanges();
            saveFailed = false;
        }
    }
    if (ImGui::BeginPopupModal("Really quit", nullptr, flags)) {
        if (isEmptyProject()) {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Quitting ...");
            // Takes two passes: the first draws the text and sets quittingShown, the next one
            // quits. The message thus gets a frame of its own before the program starts to end.
            if (quittingShown) {
                quitState = QuitState::quit;
            }
            quittingShown = true;
        } else {
            switch (askConfirmation(unsavedAtQuit, "Save changes before quitting?", "Save and quit",
                                    "Quit without saving", "Are you sure you want to quit?", "Quit")) {
            case Answer::save:
                // Set before saveProject, so code reached from the save already finds
                // saveThenQuit. The popup is not closed here, which leaves a place for the error
                // text if the save fails.
                quitState = QuitState::saveThenQuit;
                saveProject();
                break;
            case Answer::discard:
            case Answer::confirm:
                quitState = QuitState::quit;
                break;
            case Answer::cancel:
                ImGui::CloseCurrentPopup();
                modalShown = false;
                break;
            case Answer::none:
                break;
            }
        }
        // Due only when BeginPopupModal returned true, hence inside the if, unlike End for plain
        // windows.
        ImGui::EndPopup();
    }
    // Close.
    if (closeRequested) {
        closeRequested = false;
        ImGui::OpenPopup("Really Close");
        // Marks that a close is under way while the question stands. Cancelling clears it, so a
        // later ordinary save is not taken for the answer to this popup.
        closing = true;
        unsavedAtClose = host->hasUnsavedChanges();
        saveFailed = false;
    }
    if (ImGui::BeginPopupModal("Really Close", nullptr, flags)) {
        // Nothing is asked for an empty project or with force_quit_on_exit set; the close is
        // confirmed and carried out in this same pass.
        if (isEmptyProject() || forceQuit) {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Closing ...");
            closeConfirmed = true;
        } else {
            switch (askConfirmation(unsavedAtClose, "Save changes before closing?", "Save and close",
                                    "Close without saving", "Are you sure you want to close the project?",
                                    "Close")) {
            case Answer::save:
                saveProject(); // a completed save confirms the close (closing is set)
                break;
            case Answer::discard:
            case Answer::confirm:
                closeConfirmed = true;
                break;
            case Answer::cancel:
                ImGui::CloseCurrentPopup();
                closing = false;
                modalShown = false;
                break;
            case Answer::none:
                break;
            }
        }
        // All ways to a confirmed close meet here: no question needed, discard, plain confirm, or
        // a completed save, which may arrive in a later pass. It must stay before EndPopup, since
        // CloseCurrentPopup acts on the popup being drawn. Both flags are reset so that the next
        // close starts afresh.
        if (closeConfirmed) {
            host->requestCloseProject();
            ImGui::CloseCurrentPopup();
            closing = false;
            closeConfirmed = false;
        }
        ImGui::EndPopup();
    }
    drawSystemInformation(flags);
    drawAbout(flags);
}

// --- Information windows ---

void GuiManager::Impl::valueRow(const char* label, const std::string& value) {
    KavoLabel("%s", label);
    // A fixed offset from the window's left edge lines up the values whatever the label's length.
    // The value is drawn unformatted, so a percent sign in a driver's text is harmless.
    ImGui::SameLine(KavoGuiScale(140));
    ImGui::TextUnformatted(value.c_str());
}

void GuiManager::Impl::drawSystemInformation(ImGuiWindowFlags flags) {
    // The request is used up on opening; otherwise the popup would come back right after "Ok".
    if (showSystemInformation) {
        ImGui::OpenPopup("System Information");
        showSystemInformation = false;
    }
    if (!ImGui::BeginPopupModal("System Information", nullptr, flags)) {
        return;
    }
    const std::string vendor = host->getGlInfo(0);
    const std::string renderer = host->getGlInfo(1);
    const std::string version = host->getGlInfo(2);
    // Without a window the popup still opens, with sizes of 0x0 and 0 monitors.
    const Vec2i size = window != nullptr ? window->getWindowSize() : Vec2i{0, 0};
    const Vec2i render = window != nullptr ? window->getRenderSize() : Vec2i{0, 0};
    const size_t monitors = window != nullptr ? window->getMonitorRects().size() : 0;
    valueRow("Graphics Vendor:", vendor);
    valueRow("Graphics Renderer:", renderer);
    valueRow("OpenGL Version:", version);
    ImGui::Spacing();
    valueRow("Window Size:", std::to_string(size.x) + "x" + std::to_string(size.y));
    valueRow("Framebuffer Size:", std::to_string(render.x) + "x" + std::to_string(render.y));
    char scale[32];
    std::snprintf(scale, sizeof(scale), "%.2f", KavoGetGuiScale());
    valueRow("UI Scale:", scale);
    valueRow("Monitors:", std::to_string(monitors));
    ImGui::Spacing();
    ImGui::Spacing();
    // The button comes first in the condition so that it is drawn even without a window; a click
    // then does nothing.
    if (KavoSquareButton(with_icon(0xE14D, "").c_str()) && window != nullptr) {
        char precise[32];
        // The copy carries more digits than the row above: a scale of 1.3333 is shown as 1.33 and
        // copied as 1.333300.
        std::snprintf(precise, sizeof(precise), "%f", KavoGetGuiScale());
        window->setClipboardText("Graphics Vendor: " + vendor + "\nGraphics Renderer: " + renderer +
                                 "\nOpenGL Version: " + version + "\nWindow Size: " + std::to_string(size.x) +
                                 "x" + std::to_string(size.y) + "\nFramebuffer Size: " +
                                 std::to_string(render.x) + "x" + std::to_string(render.y) +
                                 "\nUI Scale: " + precise + "\nMonitors: " + std::to_string(monitors));
    }
    KavoTooltip("Copy system information to clipboard");
    ImGui::SameLine();
    if (ImGui::Button("Ok")) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Works like drawSystemInformation: a flag that is used up on opening, then rows, a copy button
// and "Ok".
void GuiManager::Impl::drawAbout(ImGuiWindowFlags flags) {
    if (showAbout) {
        ImGui::OpenPopup("About");
        showAbout = false;
    }
    if (!ImGui::BeginPopupModal("About", nullptr, flags)) {
        return;
    }
    const std::string name = host->getApplicationName();
    ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "%s is made with love by Trelma", name.c_str());
    ImGui::Spacing();
    const std::string hash = build_git_hash();
    const std::string when = build_time();
    valueRow("Version:", build_version());
    valueRow("Build Type:", "Nightly Build");
    // Shows the first seven characters, or the whole hash if it is shorter, while the clipboard
    // text below gets it in full.
    valueRow("Git Hash: ", hash.substr(0, 7));
    valueRow("Build time: ", when);
    ImGui::Spacing();
    ImGui::Spacing();
    if (KavoSquareButton(with_icon(0xE14D, "").c_str()) && window != nullptr) {
        window->setClipboardText("Application: " + name + "\nVersion: " + build_version() +
                                 "\nBuild Type: Nightly Build\nGit Hash: " + hash + "\nBuild time: " + when);
    }
    KavoTooltip("Copy version info to clipboard");
    ImGui::SameLine();
    if (ImGui::Button("Ok")) {
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace Kavo
