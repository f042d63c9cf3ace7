// The project side of the GUI: opening, saving, importing and exporting
// through the file dialogs, and the menu bar that offers them (File, Edit,
// Window, Help). Each dialog is drawn once a frame from drawMenu, and its
// accepted path is acted on there, after the menu bar, in slot order.

#include <algorithm>

#include <imgui.h>

#include "config/entity_settings_helpers.h"
#include "config/key_codes.h"
#include "gui_manager/gui_manager_impl.h"
#include "gui/imgui_user.h"
#include "gui_manager/shortcuts.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/window_utils.h"
#include "window/window.h"

namespace Kavo {

namespace {

// Menu items and keyboard shortcuts either act on the host at once, set a request flag, or open a
// file dialog held in a member slot. drawMenu drives each frame: it handles the shortcuts, draws
// the open dialogs and notes their states, draws the menu bar, then passes the states to
// takeDialogResults, which acts on accepted paths. A save may therefore finish frames after it was
// asked for, and both ways of saving end in afterSave, which moves the quit and close states on.
// Slots are matched to their actions by index, so the two lists must stay in step.
constexpr i32 kKeyO = key_code(Key::key_o);
constexpr i32 kKeyS = key_code(Key::key_s);

} // namespace

// --- Project files ---

void GuiManager::Impl::afterSave(bool written) {
    // Written on success as well, so a good save clears the failure left by an earlier one.
    saveFailed = !written;
    if (!written) {
        // A failed save keeps the program and the project open.
        if (quitState == QuitState::saveThenQuit) {
            quitState = QuitState::none;
        }
        return;
    }
    // The save that quitting waited for is done: saveThenQuit becomes quit, while none stays none,
    // so an ordinary save does not end the program.
    if (quitState == QuitState::saveThenQuit) {
        quitState = QuitState::quit;
    }
    // A close that is under way is confirmed only here, after the early return above, so a failed
    // write can't close the project and lose its changes.
    if (closing) {
        closeConfirmed = true;
    }
}

// The shortcut reaches this even while the menu item is greyed out, so a dialog that is still
// pending is brought back instead of being replaced by a second one.
void GuiManager::Impl::openProject() {
    if (openProjectDialog && is_pending(openProjectDialog)) {
        openProjectDialog.reopen();
        return;
    }
    openProjectDialog = GuiOpenFile::New::open(dialogHost.get(), "qproj,qscene,qtrip", "Open project file", "");
}

// Saves at once when the project has a path; otherwise it only opens the dialog, and the write
// happens in takeDialogResults once a path is accepted. Callers can't take a return from here as a
// finished save.
void GuiManager::Impl::saveProject() {
    if (saveProjectDialog && is_pending(saveProjectDialog)) {
        saveProjectDialog.reopen();
        return;
    }
    // A project with a path is saved by passing the host an empty path, and afterSave runs within
    // the same call.
    if (!host->getProjectPath().empty()) {
        const bool written = host->saveProject("");
        if (!written) {
            KAVO_LOG_ERROR("Saving the project to %s failed", host->getProjectPath().c_str());
        }
        afterSave(written);
        return;
    }
    saveProjectDialog = GuiOpenFile::New::create(dialogHost.get(), "qproj", "Save project file", "");
}

// Asks for a path even when the project has one. It shares its dialog slot with saveProject, so a
// pending dialog from either is reopened by the other and both results are handled by the same
// code.
void GuiManager::Impl::saveProjectAs() {
    if (saveProjectDialog && is_pending(saveProjectDialog)) {
        saveProjectDialog.reopen();
        return;
    }
    saveProjectDialog = GuiOpenFile::New::create(dialogHost.get(), "qproj", "Save project file", "");
}

// Spaces in the application name become underscores, so a name like "Dome Player" gives a folder
// ending in "Dome_Player". The name is appended with no separator added here.
std::string GuiManager::Impl::domeCalibrationFolder() {
    std::string name = host->getApplicationName();
    std::replace(name.begin(), name.end(), ' ', '_');
    return get_program_data_dir() + name;
}

// First non-empty choice of the project's directory, the last used file path and the home
// directory. A new project without a directory thus starts where files were last picked, and on a
// first run in the home directory.
std::string GuiManager::Impl::startFolder() {
    std::string folder = host->getProjectDirectory();
    if (folder.empty()) {
        folder = settings().last_file_path;
    }
    if (folder.empty()) {
        folder = get_home_dir();
    }
    return folder;
}

// Gives null for a missing scene manager, for no active scene and for a scene that is not valid,
// so callers need just one null check before using the scene.
Scene* GuiManager::Impl::activeScene() {
    SceneManager* scenes = host->getSceneManager();
    if (scenes == nullptr) {
        return nullptr;
    }
    Scene* scene = scenes->getActiveScene();
    return scene != nullptr && scene->isValid() ? scene : nullptr;
}

// Hands a menu choice to the active scene's events rather than carrying it out here. Without a
// scene manager the event is dropped.
void GuiManager::Impl::raise(SceneEventType kind) {
    if (SceneManager* scenes = host->getSceneManager()) {
        scenes->getActiveSceneEvents().raise(kind);
    }
}

// Writes the settings record of the active scene, found by scene id in the project settings, not
// the live scene object. A missing scene or record returns false without a log line; a failed
// write is logged.
bool GuiManager::Impl::exportScene(const std::string& chosen) {
    Scene* scene = activeScene();
    if (scene == nullptr) {
        return false;
    }
    const std::string path = with_ending(chosen, ".qscene");
    Config::SceneSettings* record = Config::find_scene_settings(host->getProjectSettings(), scene->getId());
    if (record == nullptr) {
        return false;
    }
    const bool written = record->root_entity.save(path.c_str(), settings().create_full_project_files);
    if (!written) {
        KAVO_LOG_ERROR("Exporting the scene to %s failed", path.c_str());
    }
    return written;
}

// Does nothing when the host has no scene host to import into.
void GuiManager::Impl::importScene(const std::string& path) {
    if (SceneHost* sceneHost = host->getSceneHost()) {
        import_entity_settings_file(sceneHost, path);
    }
}

void GuiManager::Impl::convertRecordingToLive() {
    if (convertRecordingDialog && is_pending(convertRecordingDialog)) {
        convertRecordingDialog.reopen();
        return;
    }
    convertRecordingDialog = GuiOpenFile::New::create(dialogHost.get(), "qproj", "Converted project file", "");
}

void GuiManager::Impl::importCamera(const std::string& path) {
    // The file is loaded in full before the host is touched, so a file that fails to load leaves
    // the selected camera rig as it was.
    Option<Config::CameraRigSettings> rig = Config::CameraRigSettings::New::load(path.c_str());
    if (!rig) {
        KAVO_LOG_ERROR("Failed to import the camera file \"%s\"", path.c_str());
        return;
    }
    host->setSelectedCameraRig(*rig);
}

// The selection is looked up again here because the dialog can stay open for many frames, and the
// rig that was selected when it opened may be gone by the time a path is accepted.
void GuiManager::Impl::exportCamera(const std::string& chosen) {
    const Config::CameraRigSettings* rig = host->getSelectedCameraRig();
    if (rig == nullptr) {
        return;
    }
    const std::string path = with_ending(chosen, ".camera");
    if (!rig->save(path.c_str(), true)) {
        KAVO_LOG_ERROR("Exporting the camera to %s failed", path.c_str());
    }
}

// --- File menu ---

void GuiManager::Impl::drawFileMenu() {
    // Taken once, before any item is drawn, so the open and save items agree within a frame. One
    // pending dialog among the three greys out both groups: with the save dialog up, Open is
    // inactive too.
    const bool projectIdle = !is_pending(openProjectDialog) && !is_pending(saveProjectDialog) &&
                             !is_pending(convertRecordingDialog);
    drawOpenItems(projectIdle);
    ImGui::Separator();
    drawSaveItems(projectIdle);
    ImGui::Separator();
    drawCopyProjectItem();
    ImGui::Separator();
    const std::string closeKeys = shortcut_to_string(settings().shortcut_settings.close_project);
    if (ImGui::MenuItem(with_icon(0xE5CD, "Close").c_str(), closeKeys.c_str())) {
        // Only a flag is set, as with Exit below; the project is not closed while its menu is
        // still being drawn.
        closeRequested = true;
    }
    ImGui::Separator();
    // The result is kept in a variable so that the probe call directly follows the menu's own
    // item. Once the submenu's contents are drawn, the last item would be a different one. The
    // same pattern is used for the other probed items.
    const bool importOpen = ImGui::BeginMenu(with_icon(0xE864, "Import").c_str());
    KavoProbeItem("File/Import");
    if (importOpen) {
        drawImportItems();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu(with_icon(0xE8E1, "Export").c_str())) {
        drawExportItems();
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem(with_icon(0xE879, "Exit").c_str(), "Alt+F4")) {
        quitRequested = true;
    }
}

void GuiManager::Impl::drawOpenItems(bool projectIdle) {
    const std::string open = with_icon(0xF07C, "Open...");
    if (projectIdle) {
        if (ImGui::MenuItem(open.c_str(), "Ctrl+O")) {
            openProject();
        }
    } else {
        KavoInactiveMenuItem(open.c_str(), "Ctrl+O");
    }
    // A reference into the settings, so clearing the list below changes the stored list itself.
    auto& recent = settings().recently_opened_projects;
    const std::string recentLabel = with_icon(0xF07C, "Recent");
    if (recent.empty()) {
        KavoInactiveMenuItem(recentLabel.c_str());
    } else if (ImGui::BeginMenu(recentLabel.c_str())) {
        for (size_t i = 0; i < recent.size(); ++i) {
            const std::string label = "[" + recent[i].last_open_time + "] " + recent[i].project_path;
            // Dear ImGui derives an item's identity from its label, and two entries with the same
            // time and path would collide. The index keeps them apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::MenuItem(label.c_str())) {
                host->requestLoadProject(recent[i].project_path);
            }
            ImGui::PopID();
        }
        ImGui::Separator();
        if (ImGui::MenuItem("  Clear recent projects list")) {
            // Clearing comes after the loop over the entries has ended, so no element is in use
            // when it is destroyed.
            recent.clear();
        }
        ImGui::EndMenu();
    }
}

void GuiManager::Impl::drawSaveItems(bool projectIdle) {
    const std::string save = with_icon(0xE8BC, "Save");
    const std::string saveAs = with_icon(0xF040, "Save As...");
    if (projectIdle) {
        if (ImGui::MenuItem(save.c_str(), "Ctrl+S")) {
            saveProject();
        }
        if (ImGui::MenuItem(saveAs.c_str(), "Ctrl+Shift+S")) {
            saveProjectAs();
        }
    } else {
        KavoInactiveMenuItem(save.c_str(), "Ctrl+S");
        KavoInactiveMenuItem(saveAs.c_str(), "Ctrl+Shift+S");
    }
    // The conversion is offered only for a recorded project; for others the item is left out
    // rather than greyed out.
    if (host->getProjectSettings().is_recorded) {
        const std::string convert = with_icon(0xF0EC, "Convert Recording to Live...");
        if (!projectIdle) {
            KavoInactiveMenuItem(convert.c_str(), "");
        } else {
            const bool picked = ImGui::MenuItem(convert.c_str(), "");
            KavoProbeItem("File/Convert Recording to Live...");
            if (picked) {
                convertRecordingToLive();
            }
        }
    }
}

void GuiManager::Impl::drawCopyProjectItem() {
    if (ImGui::MenuItem(with_icon(0xE14D, "Copy Project to Clipboard").c_str())) {
        std::string text;
        // The project is turned into text first, and the clipboard is replaced only if that worked
        // and there is a window. On failure the clipboard keeps what it had.
        if (host->getProjectSettings().saveToMemory(&text, settings().create_full_project_files) &&
            window != nullptr) {
            window->setClipboardText(text);
        }
    }
}

void GuiManager::Impl::drawImportItems() {
    const std::string folder = startFolder();
    // Each import has its own slot and is disabled only by its own pending dialog, so a scene
    // import and a template import can be open side by side. Assigning a new dialog to a pending
    // slot would lose the first.
    if (!is_pending(importSceneDialog)) {
        const bool picked = ImGui::MenuItem("  Scene");
        KavoProbeItem("File/Import/Scene");
        if (picked) {
            importSceneDialog =
                GuiOpenFile::New::open(dialogHost.get(), "qscene,qtrip", "Import scene", folder);
        }
    } else {
        KavoInactiveMenuItem("  Scene");
    }
    const bool stitchedVideo = host->getSelectedCameraRig() != nullptr;
    if (!is_pending(importCameraDialog) && stitchedVideo) {
        const bool picked = ImGui::MenuItem("  Camera");
        KavoProbeItem("File/Import/Camera");
        if (picked) {
            importCameraDialog = GuiOpenFile::New::open(dialogHost.get(), "camera", "Import camera", folder);
        }
    } else {
        KavoInactiveMenuItem("  Camera");
        // The item can be inactive for two reasons. The tooltip appears only for the missing
        // camera rig, not when the import dialog is merely still open.
        if (!stitchedVideo) {
            KavoTooltip("You can only import a camera if you have a stitched video selected");
        }
    }
    if (!is_pending(importTemplateDialog)) {
        if (ImGui::MenuItem("  Template")) {
            importTemplateDialog =
                GuiOpenFile::New::open(dialogHost.get(), "qtemplate", "Import template", folder);
        }
    } else {
        KavoInactiveMenuItem("  Template");
    }
    // Without a dome renderer the item is not drawn at all. Its dialog starts in the calibration
    // folder instead of the common start folder.
    if (host->isDomeRendererAvailable()) {
        if (!is_pending(importDomeCalibrationDialog)) {
            const bool picked = ImGui::MenuItem("  Dome Calibration");
            KavoProbeItem("File/Import/Dome Calibration");
            if (picked) {
                importDomeCalibrationDialog = GuiOpenFile::New::open(
                    dialogHost.get(), "bin", "Import dome calibration", domeCalibrationFolder());
            }
        } else {
            KavoInactiveMenuItem("  Dome Calibration");
        }
    }
}

void GuiManager::Impl::drawExportItems() {
    const std::string folder = startFolder();
    if (!is_pending(exportSceneDialog) && activeScene() != nullptr) {
        if (ImGui::MenuItem("  Scene")) {
            exportSceneDialog = GuiOpenFile::New::create(dialogHost.get(), "qscene", "Export scene", folder);
        }
    } else {
        KavoInactiveMenuItem("  Scene");
        // Tested again because the item may be inactive just for a pending dialog; the hint to
        // select a scene would then mislead.
        if (activeScene() == nullptr) {
            KavoTooltip("You must select a scene to export a qscene file");
        }
    }
    const bool stitchedVideo = host->getSelectedCameraRig() != nullptr;
    if (!is_pending(exportCameraDialog) && stitchedVideo) {
        if (ImGui::MenuItem("  Camera")) {
            exportCameraDialog = GuiOpenFile::New::create(dialogHost.get(), "camera", "Export camera", folder);
        }
    } else {
        KavoInactiveMenuItem("  Camera");
        if (!stitchedVideo) {
            KavoTooltip("Camera can only be exported when a stitched video is selected");
        }
    }
    if (!is_pending(exportTemplateDialog)) {
        if (ImGui::MenuItem("  Template")) {
            exportTemplateDialog =
                GuiOpenFile::New::create(dialogHost.get(), "qtemplate", "Export template", folder);
        }
    } else {
        KavoInactiveMenuItem("  Template");
    }
    if (host->isDomeRendererAvailable()) {
        if (!is_pending(exportDomeCalibrationDialog)) {
            const bool picked = ImGui::MenuItem("  Dome Calibration");
            KavoProbeItem("File/Export/Dome Calibration");
            if (picked) {
                exportDomeCalibrationDialog = GuiOpenFile::New::create(
                    dialogHost.get(), "bin", "Export dome calibration", domeCalibrationFolder());
            }
        } else {
            KavoInactiveMenuItem("  Dome Calibration");
            KavoTooltip("Dome calibrations can only be exported if there is a calibrated dome output");
        }
    }
}

// --- Menu bar ---

void GuiManager::Impl::drawEditMenu() {
    const std::string undo = with_icon(0xE166, "Undo");
    const std::string redo = with_icon(0xE15A, "Redo");
    if (host->canUndo()) {
        if (ImGui::MenuItem(undo.c_str(), "Ctrl+Z")) {
            raise(SceneEventType::Undo);
        }
    } else {
        KavoInactiveMenuItem(undo.c_str(), "Ctrl+Z");
    }
    if (host->canRedo()) {
        if (ImGui::MenuItem(redo.c_str(), "Ctrl+Shift+Z")) {
            raise(SceneEventType::Redo);
        }
    } else {
        KavoInactiveMenuItem(redo.c_str(), "Ctrl+Shift+Z");
    }
    ImGui::Separator();
    Scene* scene = activeScene();
    Entity* selected = scene != nullptr ? scene->getSelectedEntity() : nullptr;
    // Cutting needs a parent to take the entity from, so a selected root can be copied but not
    // cut.
    const bool hasParent = selected != nullptr && selected->getParent() != nullptr;
    // Read in each frame in which the Edit menu is open, but only when there is a window and a
    // selected entity to paste onto.
    const std::string clipboard = window != nullptr && selected != nullptr ? window->getClipboardText() : "";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. Text that begins with the marker line gives 0; the same text after a leading
    // space gives npos and leaves Paste inactive.
    const bool pasteable = selected != nullptr &&
                           clipboard.rfind("// Settings for entity copied in Kavo:\n", 0) == 0;
    // The label is an owned string because with_icon's result has to outlive the table's
    // construction; the loop below takes its c_str().
    struct Item {
        std::string label;
        const char* keys;
        bool enabled;
        SceneEventType event;
    };
    const Item items[] = {
        {with_icon(0xE14E, "Cut Entity"), "Ctrl+X", hasParent, SceneEventType::CutEntity},
        {with_icon(0xE14D, "Copy Entity"), "Ctrl+C", selected != nullptr, SceneEventType::CopyEntity},
        {with_icon(0xE14F, "Paste Entity"), "Ctrl+V", pasteable, SceneEventType::PasteEntity},
    };
    for (const Item& item : items) {
        if (!item.enabled) {
            KavoInactiveMenuItem(item.label.c_str(), item.keys);
        } else if (ImGui::MenuItem(item.label.c_str(), item.keys)) {
            raise(item.event);
        }
    }
    ImGui::Separator();
    const std::string remove = with_icon(0xE15D, "Delete Entity");
    if (selected == nullptr) {
        KavoInactiveMenuItem(remove.c_str(), "Del");
    } else if (ImGui::MenuItem(remove.c_str(), "Del")) {
        raise(SceneEventType::DeleteEntity);
    }
}

void GuiManager::Impl::drawMenu(const std::function<void()>& extra) {
    // Runs before the slots are drawn, so a dialog opened by a shortcut is drawn in this same
    // frame. One opened from the menu bar below is first drawn in the next.
    handleProjectShortcuts();
    // The position in this array is the index takeDialogResults tests: openProjectDialog is 0,
    // importCameraDialog is 5, exportDomeCalibrationDialog is 10. Inserting or moving a slot means
    // renumbering there, or a path goes to the wrong action.
    GuiOpenFile* slots[] = {&openProjectDialog,    &saveProjectDialog,    &convertRecordingDialog,
                            &importSceneDialog,    &exportSceneDialog,    &importCameraDialog,
                            &exportCameraDialog,   &importTemplateDialog, &exportTemplateDialog,
                            &importDomeCalibrationDialog, &exportDomeCalibrationDialog};
    // Eleven pointers divided by the size of one gives 11, so the states array grows with the slot
    // list.
    constexpr size_t kSlots = sizeof(slots) / sizeof(slots[0]);
    u32 states[kSlots];
    for (size_t i = 0; i < kSlots; ++i) {
        // An empty slot has no dialog to draw and counts as idle, which matches no action later.
        states[i] = *slots[i] ? slots[i]->draw() : GuiOpenFileResult::Idle;
    }
    // Pushed after the dialogs are drawn, so these colours and spacings affect the menu bar and
    // its menus but not the dialogs. The two colours and two variables must match the pop counts
    // below.
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.165f, 0.165f, 0.165f, 1));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.165f, 0.165f, 0.165f, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(KavoGuiScale(8), KavoGuiScale(4)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(KavoGuiScale(6), KavoGuiScale(3)));
    if (ImGui::BeginMenuBar()) {
        const bool fileOpen = ImGui::BeginMenu("File");
        KavoProbeItem("File");
        if (fileOpen) {
            drawFileMenu();
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Edit")) {
            drawEditMenu();
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Window")) {
            Config::KavoSettingsWindow& ws = settings().window;
            const unsigned glyph = ws.window_mode == Config::WindowMode::windowed ? 0xE5D0 : 0xE5D1;
            const std::string keys = shortcut_to_string(settings().shortcut_settings.toggle_fullscreen);
            // The window is tested after the item is drawn, so without a window the entry still
            // shows but does nothing.
            if (ImGui::MenuItem(with_icon(glyph, "Fullscreen").c_str(), keys.c_str()) && window != nullptr) {
                window->toggleWindowMode(ws, startupWindowMode);
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Help")) {
            if (ImGui::MenuItem("  Changelog...")) {
                open_with_shell((host->getDocsDirectory() + "kavo-docs/changelog.html").c_str());
            }
            if (ImGui::MenuItem("  Manual...")) {
                open_with_shell((host->getDocsDirectory() + "index.html").c_str());
            }
            ImGui::Separator();
            if (ImGui::MenuItem("  System Information")) {
                showSystemInformation = true;
            }
            if (ImGui::MenuItem("  About")) {
                showAbout = true;
            }
            ImGui::EndMenu();
        }
        if (host->hasUnsavedChanges()) {
            ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "*");
        }
        // An empty std::function would throw when called, so the caller may pass none. It runs
        // inside the menu bar, with the pushed style still in force.
        if (extra) {
            extra();
        }
        ImGui::EndMenuBar();
    }
    // Outside the menu bar's block, because the pushes happened whether or not BeginMenuBar
    // returned true. EndMenuBar, by contrast, may be called only when it did.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);

    // Results, in slot order.
    takeDialogResults(states);
}

// Called from drawMenu each frame; a hidden GUI ignores these keys. The handlers are called
// directly, past the greyed-out state of the menu items, and rely on their own checks for pending
// dialogs.
void GuiManager::Impl::handleProjectShortcuts() {
    Window* w = window;
    if (!hidden && w != nullptr) {
        const i32 held = modifier_held;
        const i32 free = modifier_not_held;
        // The modifiers not wanted are required to be up. Without that, Ctrl+Shift+S would also
        // match the Ctrl+S test and save to the old path before asking for a new one.
        if (w->wasKeyPressed(kKeyO, held, free, free, free)) {
            openProject();
        }
        if (w->wasKeyPressed(kKeyS, held, free, free, free)) {
            saveProject();
        }
        if (w->wasKeyPressed(kKeyS, held, held, free, free)) {
            saveProjectAs();
        }
        SceneManager* scenes = host->getSceneManager();
        // An event in the active scene can hold back the close shortcut for the frame. With no
        // scene manager there is nothing to inhibit it.
        const bool inhibited =
            scenes != nullptr && scenes->getActiveSceneEvents().happened(SceneEventType::InhibitShortcuts);
        if (!inhibited && w->wasShortcutPressed(settings().shortcut_settings.close_project)) {
            closeRequested = true;
        }
    }
}

// Expects one state per slot in drawMenu's order. The tests are independent, so several dialogs
// accepted in one frame are each acted on.
void GuiManager::Impl::takeDialogResults(const u32* states) {
    if (states[0] == GuiOpenFileResult::Accepted) {
        host->requestLoadProject(openProjectDialog.getResult().path);
    }
    if (states[1] == GuiOpenFileResult::Accepted) {
        const std::string path = saveProjectDialog.getResult().path;
        const bool written = host->saveProject(path);
        if (!written) {
            KAVO_LOG_ERROR("Saving the project to %s failed", path.c_str());
        }
        // Continues what saveProject began: with quitState at saveThenQuit, a good write here
        // moves it to quit, and a failed one puts it back to none.
        afterSave(written);
    } else if (states[1] == GuiOpenFileResult::Cancelled) {
        saveProjectDialog.getResult();
        // Cancelling the save also calls off the quit that waited for it, so unsaved changes are
        // not dropped. A plain quit or none is left unchanged.
        if (quitState == QuitState::saveThenQuit) {
            quitState = QuitState::none;
        }
    }
    if (states[2] == GuiOpenFileResult::Accepted) {
        host->convertRecordingToLive(convertRecordingDialog.getResult().path);
    }
    if (states[3] == GuiOpenFileResult::Accepted) {
        importScene(importSceneDialog.getResult().path);
    }
    if (states[4] == GuiOpenFileResult::Accepted) {
        exportScene(exportSceneDialog.getResult().path);
    }
    if (states[5] == GuiOpenFileResult::Accepted) {
        importCamera(importCameraDialog.getResult().path);
    }
    if (states[6] == GuiOpenFileResult::Accepted) {
        exportCamera(exportCameraDialog.getResult().path);
    }
    if (states[7] == GuiOpenFileResult::Accepted) {
        host->importTemplate(importTemplateDialog.getResult().path);
    }
    if (states[8] == GuiOpenFileResult::Accepted) {
        host->exportTemplate(with_ending(exportTemplateDialog.getResult().path, ".qtemplate"));
    }
    if (states[9] == GuiOpenFileResult::Accepted) {
        // Import and export share one path field, and the flag tells which is meant. The path is
        // stored before the flag is raised, and the work itself is not done here.
        domeCalibrationFilePath = importDomeCalibrationDialog.getResult().path;
        domeCalibrationImportRequested = true;
    }
    if (states[10] == GuiOpenFileResult::Accepted) {
        domeCalibrationFilePath = with_ending(exportDomeCalibrationDialog.getResult().path, ".bin");
        domeCalibrationExportRequested = true;
    }
}

} // namespace Kavo
