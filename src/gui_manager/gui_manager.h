#pragma once
// Kavo::GuiManager: the program's GUI on Dear ImGui. Owns the GUI context,
// the log console, the merged GUI font and the style; draws each frame the
// sidebar (main menu, active scene, settings sections), the console and its
// one-line bar with the frame rate, the camera toolbar and the confirmation
// and information dialogs; keeps the hidden and locked states and turns quit
// and close requests into the quit state or a project close.
//
// Made on the main thread with the window; init() on the render thread once
// the GL context is current; everything else on the render thread.

#include <functional>
#include <memory>
#include <string>

#include "config/kavo_settings.h"
#include "utils/types.h"

struct ImGuiStyle;

namespace Kavo {

class Camera;
class CameraFps;
class GuiConsole;
class GuiContext;
class GuiHost;
class Window;

// The style of the program's GUI (sizes scaled by the UI scale).
void make_imgui_style(ImGuiStyle& style);
// Overwrites the colours that differ between the colour modes (0 accent, 1 monochrome).
void apply_gui_color_mode(ImGuiStyle& style, Config::GuiColorMode mode);

class Gizmo;
// The gizmo toolbar's buttons (translate, rotate, scale; orbit first when
// shown); true when the mode changed. Without the orbit button an orbiting
// gizmo is turned off.
bool draw_gizmo_toolbar(Gizmo& gizmo, bool showOrbitButton);

class GuiManager {
public:
    enum class QuitState : u32 { none = 0, quit = 1, saveThenQuit = 2 };

    static std::unique_ptr<GuiManager> create(Window* window);
    explicit GuiManager(Window* window);
    ~GuiManager();
    GuiManager(const GuiManager&) = delete;
    GuiManager& operator=(const GuiManager&) = delete;

    // Render thread, GL context current: context, console (attached to the
    // logger), fonts, style, initial visibility.
    void init(GuiHost* host);

    void requestQuit();
    void forceQuit();
    bool shouldQuit() const;
    QuitState getQuitState() const;
    GuiConsole* getConsole();
    GuiContext* getGuiContext();
    Config::WindowMode& startupWindowMode();
    bool isGuiVisible() const;
    void setGuiHidden(bool hidden);
    void toggleGuiHidden();
    void setGuiLocked(bool locked);
    bool isModalShown() const;
    // As the last GUI frame left them (render thread, between frames too):
    // whether a text field or another widget owns the keyboard, and whether
    // the mouse is over any GUI window.
    bool wantsKeyboard() const;
    bool isMouseOverGui() const;
    void requestCloseProject();
    // Expands or collapses the console window from the next frame on.
    void setConsoleExpanded(bool expanded);
    // Draws the GUI's draw data when it is to appear (not hidden, or a confirmation is up).
    void renderDrawData();

    // One frame of the whole GUI. `sidebar` runs inside the sidebar after the
    // scene's panels; `menu` inside the menu bar after the last menu.
    void drawPlayerGui(CameraFps* camera, Camera* second, i32 showHmdSettings, std::function<void()> sidebar,
                       std::function<void()> menu);

    // Project file operations of the File menu and the dialogs.
    void openProject();
    void saveProject();
    void saveProjectAs();
    // The save dialog of "Convert Recording to Live..." (a recorded project).
    void convertRecordingToLive();
    // A scene's entity tree as libconfig text, imported as a scene (new
    // uuids where the project holds them); the scene id, or -1 when the text
    // does not load.
    i32 importSceneFromMemory(const std::string& text);
    // Whether the last save attempt failed (shown in the quit and close dialogs).
    bool lastSaveFailed() const;

    // The File menu's dome calibration import and export: the chosen file
    // (an export path ends in ".bin"), carried out and cleared by the dome calibration.
    bool isDomeCalibrationImportRequested() const;
    void clearDomeCalibrationImportRequest();
    bool isDomeCalibrationExportRequested() const;
    void clearDomeCalibrationExportRequest();
    std::string getDomeCalibrationFilePath() const;
    // What a dialog of those items sets when a file is picked.
    void requestDomeCalibrationImport(const std::string& path);
    void requestDomeCalibrationExport(const std::string& path);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
