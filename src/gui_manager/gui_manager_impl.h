#pragma once
// GuiManager::Impl, the state behind Kavo::GuiManager, shared by the files
// that draw its parts: gui_manager.cpp (fonts, visibility, sizes, the public
// calls), gui_manager_file_menu.cpp (project actions, the file dialogs and
// the menu bar), gui_manager_windows.cpp (confirmation and information
// popups), gui_manager_panels.cpp (the sidebar and the console) and
// gui_manager_toolbars.cpp (the camera and gizmo toolbars). Internal to
// those files; everyone else goes through gui_manager.h.
//
// Render thread only, like the GuiManager that owns it.

#include <functional>
#include <memory>
#include <string>

#include <imgui.h>

#include "gui/gui_console.h"
#include "gui/gui_context.h"
#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
#include "gui/gui_open_file.h"
#include "gui_manager/settings_panels.h"
#include "math/vec.h"
#include "scene/scene_events.h"
#include "utils/timer.h"
#include "utils/window_utils.h"

namespace Kavo {

class Scene;

// An icon code point followed by text.
std::string with_icon(unsigned codePoint, const char* text);
// Whether the dialog is open and still waiting for the user (draws it once).
bool is_pending(GuiOpenFile& dialog);
// `path`, with `ending` added unless it already ends so.
std::string with_ending(const std::string& path, const char* ending);

// The dialog host of the GUI: the engine's window, settings and project folder.
class GuiDialogHost : public GuiOpenFileHost {
public:
    explicit GuiDialogHost(GuiHost* host) : host(host) {}
    Window* getWindow() override { return host->getWindow(); }
    bool isConfiguratorConnected() override { return host->isConfiguratorConnected(); }
    std::string getLastFilePath() override { return host->getSettings().last_file_path; }
    void setLastFilePath(const std::string& path) override { host->getSettings().last_file_path = path; }
    std::string getProjectDirectory() override { return host->getProjectDirectory(); }
    bool nativeDialogAvailable() override { return native_dialog_available(); }

private:
    GuiHost* host;
};

struct GuiManager::Impl {
    Window* window = nullptr;
    GuiHost* host = nullptr;
    std::unique_ptr<GuiDialogHost> dialogHost;
    GuiContext guiContext;
    std::unique_ptr<GuiConsole> console;
    ImFont* font = nullptr;
    bool quitRequested = false;
    bool unsavedAtQuit = false;
    bool quittingShown = false;
    QuitState quitState = QuitState::none;
    bool showAbout = false;
    bool showSystemInformation = false;
    bool consoleExpanded = false;
    Vec2 lastMousePosition{0, 0};
    Timer cursorTimer;
    GuiOpenFile openProjectDialog;
    GuiOpenFile saveProjectDialog;
    GuiOpenFile importSceneDialog;
    GuiOpenFile exportSceneDialog;
    GuiOpenFile importTemplateDialog;
    GuiOpenFile exportTemplateDialog;
    GuiOpenFile convertRecordingDialog;
    GuiOpenFile importCameraDialog;
    GuiOpenFile exportCameraDialog;
    GuiOpenFile importDomeCalibrationDialog;
    GuiOpenFile exportDomeCalibrationDialog;
    // The dome calibration takes these over in its next update.
    bool domeCalibrationImportRequested = false;
    bool domeCalibrationExportRequested = false;
    std::string domeCalibrationFilePath;
    bool hidden = false;
    bool locked = false;
    bool modalShown = false;
    Config::WindowMode startupWindowMode = Config::WindowMode::windowed;
    bool closeRequested = false;
    bool closeConfirmed = false;
    bool unsavedAtClose = false;
    bool closing = false;
    bool saveFailed = false;
    bool projectSettingsDetached = false;
    bool applicationSettingsDetached = false;
    bool statisticsDetached = false;
    bool rawRecordingDetached = false;
    bool consoleSizePending = true;
    bool restartRequired = false;
    // Start values the application settings compare against.
    ApplicationSettingsState appSettingsState;

    Config::KavoSettings& settings() { return host->getSettings(); }

    // --- Fonts, visibility and sizes (gui_manager.cpp) ---

    void setGuiHidden(bool hide);
    void loadFonts();
    // The GUI's display (or framebuffer) size: the window's, except for a dome
    // output outside windowed mode, where the GUI spans the dome's monitor
    // width and the first monitor's height. Without monitors the window's size holds.
    Vec2i guiSize(Vec2i windowSize);
    void cursorRule();

    // --- Project files (gui_manager_file_menu.cpp) ---

    void afterSave(bool written);
    void openProject();
    void saveProject();
    void saveProjectAs();
    // The program-data folder of this application (spaces in its name as "_").
    std::string domeCalibrationFolder();
    std::string startFolder();
    Scene* activeScene();
    void raise(SceneEventType kind);
    bool exportScene(const std::string& chosen);
    void importScene(const std::string& path);
    void convertRecordingToLive();
    // A camera file replaces the rig of the selected stitched video.
    void importCamera(const std::string& path);
    void exportCamera(const std::string& chosen);

    // --- Menu bar (gui_manager_file_menu.cpp) ---

    void drawFileMenu();
    // The File menu's steps, top to bottom: "Open..." and the recently opened
    // projects; "Save", "Save As..." and, for a recorded project, its
    // conversion to a live one; the copy to the clipboard; the Import and
    // Export submenus' items (scene, the selected stitched video's camera,
    // template, dome calibration).
    void drawOpenItems(bool projectIdle);
    void drawSaveItems(bool projectIdle);
    void drawCopyProjectItem();
    void drawImportItems();
    void drawExportItems();
    void drawEditMenu();
    void drawMenu(const std::function<void()>& extra);
    // Ctrl+O, Ctrl+S, Ctrl+Shift+S and the close shortcut, while the GUI shows.
    void handleProjectShortcuts();
    // Acts on the file dialogs that were accepted (or cancelled) this frame;
    // `states` holds each dialog's answer in drawMenu's slot order.
    void takeDialogResults(const u32* states);

    // --- Confirmation and information popups (gui_manager_windows.cpp) ---

    bool isEmptyProject();
    enum class Answer { none, save, discard, confirm, cancel };

    // The body of a confirmation popup: with unsaved changes the question
    // and "save" / "discard" / "Cancel" (Enter saves), otherwise the plain
    // question and "confirm" / "Cancel" (Enter confirms); Escape cancels.
    Answer askConfirmation(bool unsaved, const char* unsavedQuestion, const char* saveLabel,
                           const char* discardLabel, const char* question, const char* confirmLabel);
    void drawSaveError();
    void drawDialogs();
    void valueRow(const char* label, const std::string& value);
    void drawSystemInformation(ImGuiWindowFlags flags);
    void drawAbout(ImGuiWindowFlags flags);

    // --- Sidebar and console (gui_manager_panels.cpp) ---

    // Application settings section; its label names VSync and the rendering
    // mode the program runs with, its id stays the same.
    void drawApplicationSettings(CameraFps* camera);
    // "Raw Recording": the playback controls while a recording plays, else
    // the recording manager's tab; the title keeps its id while its figures change.
    void drawRawRecordingSection();
    void drawSidebar(const std::function<void()>& sidebar, const std::function<void()>& menu, Vec2i display,
                     CameraFps* camera);
    void drawConsole(Vec2i display);

    // --- Toolbars (gui_manager_toolbars.cpp) ---

    // A toolbar window: fixed place and size, transparent, no decorations.
    // The caller ends it with ImGui::End and pops the one style colour.
    static bool beginToolbarWindow(const char* name, ImVec2 position, ImVec2 size);
    void drawToolbar(CameraFps* camera, Vec2i display);
    // Centred over the area right of the sidebar, while the active scene has a selection.
    void drawGizmoToolbar(Vec2i display);
};

} // namespace Kavo
