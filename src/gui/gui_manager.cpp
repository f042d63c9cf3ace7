/*
 * Draws the program's GUI and turns menu picks, shortcuts and popup answers into calls on the
 * host. init() has to run before the first frame: it binds the host and creates the ImGui context,
 * the console and the fonts. drawPlayerGui() then begins a frame, draws the sidebar, console and
 * toolbars unless hidden, runs the popups and ends the frame. The parts talk through flags in the
 * shared Impl: one sets a request, another takes it up later. File dialogs stay up over many
 * frames, so their results are collected by polling in drawMenu().
 */
#include "gui/gui_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "config/entity_settings_helpers.h"
#include "gui/gui_console.h"
#include "gui/gui_context.h"
#include "gui/gui_host.h"
#include "gui/gizmo.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "gui/settings_panels.h"
#include "gui/shortcuts.h"
#include "utils/checked_cast.h"
#include "resources/resources.h"
#include "scene/scene.h"
#include "scene/scene_manager.h"
#include "utils/build_info.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"
#include "utils/timer.h"
#include "utils/window_utils.h"
#include "window/window.h"

namespace Kavo {

// The toolbar button swaps between modes 0 and 1; from a mode other than 0 it goes back to 0.
i32 gui_camera_mode(CameraFps* camera);
void gui_set_camera_mode(CameraFps* camera, i32 mode);

// The default body sits here because it needs the label helper, which gui_host.h does not include.
// A host that overrides it replaces this line altogether.
void GuiHost::drawStatisticsGui() { KavoLabel("Frames Per Second: %.1f", getFramesPerSecond()); }

namespace {

constexpr i32 kKeyEscape = 256;
constexpr i32 kKeyEnter = 257;
constexpr i32 kKeyO = 79;
constexpr i32 kKeyS = 83;

// The hue is fixed at 32 of 360 degrees (0.0888889), an orange, so callers choose saturation and
// brightness only. For example accent(0.69, 0.98) gives about r 0.98, g 0.66, b 0.30.
ImVec4 accent(float s, float v) {
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(0.0888889f, s, v, r, g, b);
    return ImVec4(r, g, b, 1.0f);
}

// An icon code point followed by text.
std::string with_icon(unsigned codePoint, const char* text) {
    // Room for four UTF-8 bytes and the terminator. The icons used here lie between 0xE000 and
    // 0xF35F and take three bytes.
    char glyph[5];
    ImTextCharToUtf8(glyph, codePoint);
    return std::string(glyph) + text;
}

// All four modifiers must be up, so Ctrl+Enter does not count as Enter. Without a window the
// answer is false, and the popups then react to their buttons alone.
bool pressed_alone(Window* window, i32 key) {
    return window != nullptr &&
           window->wasKeyPressed(key, modifier_not_held, modifier_not_held, modifier_not_held, modifier_not_held);
}

// An empty slot is not pending, and the && keeps draw() from being called on it. The state comes
// from draw(), the same call with which drawMenu() polls the dialogs.
bool is_pending(GuiOpenFile& dialog) { return dialog && dialog.draw() == GuiOpenFileResult::Pending; }

// Adds the ending only when the path lacks it: "a" becomes "a.qscene", "a.qscene" stays, and
// "a.qproj" becomes "a.qproj.qscene" because a different ending is not replaced.
std::string with_ending(const std::string& path, const char* ending) {
    return str_ends_with(path.c_str(), ending) ? path : path + ending;
}

} // namespace

void make_imgui_style(ImGuiStyle& style) {
    // Starting from a fresh style makes the function repeatable. The scaling at the end multiplies
    // sizes in place, so running it on an already scaled style would scale twice.
    style = ImGuiStyle();
    style.Alpha = 1.0f;
    style.WindowPadding = ImVec2(12, 12);
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildBorderSize = 1;
    style.PopupBorderSize = 0;
    style.FramePadding = ImVec2(6, 4);
    style.FrameRounding = 3;
    style.FrameBorderSize = 0;
    style.IndentSpacing = 10;
    style.ScrollbarRounding = 12;
    style.GrabRounding = 3;
    style.TabRounding = 3;
    style.TabBorderSize = 0;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = c[ImGuiCol_CheckMark] = accent(0.69f, 0.98f);
    c[ImGuiCol_TextDisabled] = accent(0.44f, 0.68f);
    for (ImGuiCol i : {ImGuiCol_WindowBg, ImGuiCol_PopupBg, ImGuiCol_ScrollbarBg, ImGuiCol_TitleBg,
                       ImGuiCol_TitleBgActive, ImGuiCol_TitleBgCollapsed}) {
        c[i] = ImVec4(0.2f, 0.2f, 0.2f, 1);
    }
    for (ImGuiCol i : {ImGuiCol_Border, ImGuiCol_Separator, ImGuiCol_ResizeGrip, ImGuiCol_Tab, ImGuiCol_TabUnfocused}) {
        c[i] = ImVec4(0.235294f, 0.235294f, 0.235294f, 1);
    }
    c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
    // White at 14% over the 0.2 grey window background shows as about 0.31, so input fields stand
    // out as a lighter area without a colour of their own.
    c[ImGuiCol_FrameBg] = ImVec4(1, 1, 1, 0.14f);
    for (ImGuiCol i : {ImGuiCol_FrameBgHovered, ImGuiCol_ButtonHovered, ImGuiCol_HeaderHovered,
                       ImGuiCol_SeparatorHovered, ImGuiCol_TabHovered}) {
        c[i] = accent(0.69f, 0.30f);
    }
    for (ImGuiCol i : {ImGuiCol_FrameBgActive, ImGuiCol_ButtonActive, ImGuiCol_HeaderActive,
                       ImGuiCol_SeparatorActive, ImGuiCol_TabActive, ImGuiCol_TabUnfocusedActive}) {
        c[i] = accent(0.69f, 0.35f);
    }
    c[ImGuiCol_MenuBarBg] = ImVec4(0.165f, 0.165f, 0.165f, 1);
    for (ImGuiCol i : {ImGuiCol_ScrollbarGrab, ImGuiCol_SliderGrab, ImGuiCol_TextSelectedBg}) {
        c[i] = ImVec4(0.6f, 0.6f, 0.6f, 0.8f);
    }
    c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.7f, 0.7f, 0.7f, 0.8f);
    c[ImGuiCol_ScrollbarGrabActive] = c[ImGuiCol_SliderGrabActive] = ImVec4(0.9f, 0.9f, 0.9f, 0.8f);
    c[ImGuiCol_Button] = c[ImGuiCol_Header] = ImVec4(0.16f, 0.16f, 0.16f, 1);
    c[ImGuiCol_ResizeGripHovered] = accent(0.30f, 0.45f);
    c[ImGuiCol_ResizeGripActive] = accent(0.60f, 0.80f);
    c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.05f, 0.05f, 0.05f, 0.7f);
    // Has to come after the sizes are set, because it multiplies the values present at that
    // moment. At a scale of 2 the window padding of 12 becomes 24 and the frame rounding of 3
    // becomes 6. Colours are not affected.
    style.ScaleAllSizes(KavoGetGuiScale());
}

// Both modes write the same nine colours, so switching from one to the other leaves nothing behind
// from the first. A colour added to one case must be added to the other as well. An unknown mode
// leaves the style as it is. The other colours come from make_imgui_style(), which therefore has
// to run first.
void apply_gui_color_mode(ImGuiStyle& style, Config::GuiColorMode mode) {
    ImVec4* c = style.Colors;
    // Takes a level from 0 to 255, so grey(205) gives about 0.80 in each channel, fully opaque.
    const auto grey = [](float v) { return ImVec4(v / 255.0f, v / 255.0f, v / 255.0f, 1); };
    switch (mode) {
    case Config::GuiColorMode::kavo:
        c[ImGuiCol_Text] = accent(0.69f, 0.98f);
        c[ImGuiCol_TextDisabled] = accent(0.44f, 0.68f);
        c[ImGuiCol_CheckMark] = accent(0.69f, 0.98f);
        c[ImGuiCol_TabActive] = c[ImGuiCol_TabUnfocusedActive] = accent(0.69f, 0.35f);
        c[ImGuiCol_TabUnfocused] = c[ImGuiCol_Separator] = ImVec4(0.235294f, 0.235294f, 0.235294f, 1);
        c[ImGuiCol_ButtonActive] = accent(0.69f, 0.35f);
        c[ImGuiCol_ButtonHovered] = accent(0.69f, 0.30f);
        break;
    case Config::GuiColorMode::monochrome:
        c[ImGuiCol_Text] = grey(205);
        c[ImGuiCol_TextDisabled] = grey(115);
        c[ImGuiCol_CheckMark] = grey(200);
        c[ImGuiCol_TabActive] = c[ImGuiCol_TabUnfocusedActive] = grey(40);
        c[ImGuiCol_TabUnfocused] = c[ImGuiCol_Separator] = grey(40);
        c[ImGuiCol_ButtonActive] = ImVec4(0.16f, 0.16f, 0.16f, 1);
        c[ImGuiCol_ButtonHovered] = ImVec4(0.25f, 0.25f, 0.25f, 1);
        break;
    default:
        break;
    }
}

// The dialog host of the GUI: the engine's window, settings and project folder.
class GuiDialogHost : public GuiOpenFileHost {
public:
    explicit GuiDialogHost(GuiHost* host) : host(host) {}
    Window* getWindow() override { return host->getWindow(); }
    bool isConfiguratorConnected() override { return host->isConfiguratorConnected(); }
    std::string getLastFilePath() override { return host->getSettings().last_file_path; }
    // Goes straight into the live settings, where startFolder() reads it back when the project has
    // no folder of its own.
    void setLastFilePath(const std::string& path) override { host->getSettings().last_file_path = path; }
    std::string getProjectDirectory() override { return host->getProjectDirectory(); }
    bool nativeDialogAvailable() override { return native_dialog_available(); }

private:
    // Not owned. The file dialogs call back through this object over many frames, so the host has
    // to live as long as they do.
    GuiHost* host;
};

// The gizmo's mode buttons: pressing the active mode turns the gizmo off;
// another mode is taken unless the entity is too close to the viewer.
bool draw_gizmo_toolbar(Gizmo& gizmo, bool showOrbitButton) {
    // One row per mode: the icon to draw and the two tooltips, of which the first is shown when
    // the mode is off and the entity is too close to switch it on.
    struct Button {
        GizmoMode mode;
        unsigned icon;
        const char* tooClose;
        const char* tooltip;
    };
    const Button buttons[] = {
        {GizmoMode::orbit, 0xE80B, "Entity is too close to use rotation control", "Orbit"},
        {GizmoMode::translate, 0xE89F, "Entity is too close to use translation control", "Move"},
        {GizmoMode::rotate, 0xE863, "Entity is too close to use rotation control", "Rotate"},
        {GizmoMode::scale, 0xE85B, "Entity is too close to use scale control", "Scale"},
    };
    // Without its button the orbit mode could not be switched off from this toolbar, so it is
    // dropped here. The return value reports button presses only, and this reset does not set it.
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
        const bool active = gizmo.getMode() == b.mode;
        // The buttons are placed by hand at 6, 41 and 76 scaled units and so on. Since x grows
        // only after a drawn button, a skipped orbit button leaves no gap.
        ImGui::SetCursorPos(ImVec2(KavoGuiScale(6) + x, KavoGuiScale(8)));
        ImGui::PushStyleColor(ImGuiCol_Text, active ? ImVec4(1, 1, 1, 1) : ImVec4(1, 1, 1, 0.45f));
        ImGui::PushID(static_cast<int>(b.mode));
        const bool pressed = ImGui::Button(with_icon(b.icon, "").c_str(), size);
        ImGui::PopID();
        ImGui::PopStyleColor();
        if (!active && gizmo.isTooClose()) {
            KavoTooltip(b.tooClose);
        } else {
            KavoTooltip(b.tooltip);
        }
        // Switching the active mode off works at any distance, while switching a mode on is
        // refused when the entity is too close. A refused press leaves changed as it was.
        if (pressed) {
            if (active) {
                gizmo.setMode(GizmoMode::none);
                changed = true;
            } else if (!gizmo.isTooClose()) {
                gizmo.setMode(b.mode);
                changed = true;
            }
        }
        x += KavoGuiScale(35);
    }
    ImGui::PopStyleVar();
    return changed;
}

// All state of the manager, together with the drawing code that shares it. Members are destroyed
// in reverse order of declaration, and the order matters: the dialogs receive a raw pointer to
// dialogHost, so they are declared after it and go first.
struct GuiManager::Impl {
    Window* window = nullptr;
    GuiHost* host = nullptr;
    std::unique_ptr<GuiDialogHost> dialogHost;
    GuiContext guiContext;
    std::unique_ptr<GuiConsole> console;
    // The merged font of loadFonts(). Stays null when no font could be loaded; drawPlayerGui()
    // then pushes nothing and ImGui's own font is used.
    ImFont* font = nullptr;
    bool quitRequested = false;
    // Taken when the quit popup opens, so the question and its buttons do not change under the
    // user while it is up.
    bool unsavedAtQuit = false;
    // Set in the first frame that shows "Quitting ..."; the quit itself follows one frame later,
    // so the text gets to the screen.
    bool quittingShown = false;
    // Moves from none to quit directly, or by way of saveThenQuit when the user saves first. A
    // failed or cancelled save takes saveThenQuit back to none. shouldQuit() reports true for quit
    // alone.
    QuitState quitState = QuitState::none;
    bool showAbout = false;
    bool showSystemInformation = false;
    bool consoleExpanded = false;
    // The raw cursor position at the end of the previous frame's cursor check. cursorRule()
    // compares against it to notice movement.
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
    // One path serves both import and export, so the latest request decides what a reader of
    // getDomeCalibrationFilePath() gets.
    std::string domeCalibrationFilePath;
    // Switches off the drawing of sidebar, console and toolbars. The popups still run, and
    // modalShown lets the quit popup reach the screen while this is set.
    bool hidden = false;
    // While set, setGuiHidden() returns at once, so neither the shortcut path nor the "Hide GUI"
    // button can change the visibility.
    bool locked = false;
    bool modalShown = false;
    Config::WindowMode startupWindowMode = Config::WindowMode::windowed;
    bool closeRequested = false;
    // Says that the close may go ahead. It is set by the popup's answer or, after a save, by
    // afterSave(), and used up by the "Really Close" popup.
    bool closeConfirmed = false;
    bool unsavedAtClose = false;
    // Marks that the close popup is up, so that afterSave() can tell a save belonging to a close
    // from an ordinary one.
    bool closing = false;
    bool saveFailed = false;
    bool projectSettingsDetached = false;
    bool applicationSettingsDetached = false;
    bool statisticsDetached = false;
    bool rawRecordingDetached = false;
    // Gives the console the full display height once. Afterwards the height is the user's, within
    // the limits drawConsole() sets.
    bool consoleSizePending = true;
    bool restartRequired = false;
    // Start values the application settings compare against.
    ApplicationSettingsState appSettingsState;

    // Dereferences host, so whatever calls this has to run after init().
    Config::KavoSettings& settings() { return host->getSettings(); }

    // Also keeps the mouse cursor in step with the GUI, unless the settings ask for a cursor that
    // is shown at all times. With the GUI hidden, cursorRule() takes over and brings the cursor
    // back when the mouse moves.
    void setGuiHidden(bool hide) {
        if (locked) {
            return;
        }
        hidden = hide;
        if (!settings().window.always_show_mouse && window != nullptr) {
            // The task captures the window pointer by value instead of this, so it does not depend
            // on the Impl when it runs.
            Window* w = window;
            if (hide) {
                window->postTask([w] { w->hideCursor(); });
            } else {
                window->postTask([w] { w->showCursor(); });
            }
        }
    }

    // Merges several font files into one ImFont, so that text in different scripts and icons can
    // stand in a single string. The order of the table counts: a glyph already present is not
    // replaced by a later merge, so Latin letters come from the first font although the Japanese
    // and Korean ranges contain them too.
    void loadFonts() {
        const float s = KavoGetGuiScale();
        // Rounded down to whole pixels: at a scale of 1.1 the size is 17.6 and becomes 17.
        const float size = std::floor(16.0f * s);
        ImGuiIO& io = ImGui::GetIO();
        ImFontConfig config;
        // The bytes belong to the embedded resources, so the atlas must not free them. ImGui's
        // default is to take ownership.
        config.FontDataOwnedByAtlas = false;
        // Ranges are pairs of first and last code point, ended by a 0. They are static because the
        // atlas keeps the pointer and reads them when it is built, after this function has
        // returned.
        static const ImWchar hebrew[] = {0x0590, 0x05FF, 0};
        static const ImWchar forkAwesome[] = {0xF000, 0xF35F, 0};
        static const ImWchar material[] = {0xE000, 0xEB4C, 0};
        struct Addition {
            const char* file;
            const ImWchar* ranges;
        };
        const Addition additions[] = {
            {"DroidSans.ttf", io.Fonts->GetGlyphRangesDefault()},
            {"DroidSansFallback.ttf", io.Fonts->GetGlyphRangesJapanese()},
            {"DroidSansFallback.ttf", io.Fonts->GetGlyphRangesKorean()},
            {"alef_regular.ttf", hebrew},
            {"forkawesome_webfont.ttf", forkAwesome},
            {"MaterialIcons_Regular.ttf", material},
        };
        ImFont* merged = nullptr;
        // The tests on i below refer to positions in the table, and config is carried from one
        // font to the next. Inserting or moving a row means adjusting those numbers.
        for (size_t i = 0; i < sizeof(additions) / sizeof(additions[0]); ++i) {
            const Slice<const u8> data = get_resource(additions[i].file);
            // A font that is not embedded costs its glyphs and a warning, not the start of the
            // program.
            if (data.empty()) {
                KAVO_LOG_WARN("Font %s is not embedded", additions[i].file);
                continue;
            }
            if (i == 1) {
                config.MergeMode = merged != nullptr;
            }
            if (i == 4) {
                // Equal minimum and maximum advance give each Fork Awesome icon the same width, 27
                // scaled units, so the labels behind the icons line up in the menus.
                config.GlyphOffset.x = -6.0f * s;
                config.GlyphMinAdvanceX = config.GlyphMaxAdvanceX = 27.0f * s;
            }
            if (i == 5) {
                // Takes back the sideways shift and the fixed width set for the previous font,
                // which would otherwise apply here too, and moves the Material icons down by 3
                // scaled units instead.
                config.GlyphOffset = ImVec2(0, std::floor(3.0f * s));
                config.GlyphMinAdvanceX = 0;
                config.GlyphMaxAdvanceX = FLT_MAX;
            }
            ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<u8*>(data.data), data.count, size, &config,
                                                           additions[i].ranges);
            // The first font that loads becomes the base, whichever row it is in. Merging is
            // switched on only from then on, because ImGui needs an earlier font to merge into.
            if (merged == nullptr) {
                merged = added;
                config.MergeMode = true;
            }
        }
        font = merged;
        if (font != nullptr) {
            font->Scale = 1.0f;
        }
    }

    // --- Project files ---

    void afterSave(bool written) {
        // Both save routes end here: the direct write in saveProject() and the accepted save
        // dialog in drawMenu(). For "Save and quit" with a known path the state goes from
        // saveThenQuit to quit within the same call. The failure flag also feeds the error line in
        // the popups.
        saveFailed = !written;
        if (!written) {
            // A failed save keeps the program and the project open.
            if (quitState == QuitState::saveThenQuit) {
                quitState = QuitState::none;
            }
            return;
        }
        if (quitState == QuitState::saveThenQuit) {
            quitState = QuitState::quit;
        }
        // Does not close by itself. The close popup sees the flag when it is next drawn and asks
        // the host to close the project.
        if (closing) {
            closeConfirmed = true;
        }
    }

    // A dialog that is still up is brought back instead of being replaced, so a second Ctrl+O does
    // not discard it. The save and convert dialogs follow the same pattern. The chosen path
    // arrives frames later, in drawMenu().
    void openProject() {
        if (openProjectDialog && is_pending(openProjectDialog)) {
            openProjectDialog.reopen();
            return;
        }
        openProjectDialog = GuiOpenFile::New::open(dialogHost.get(), "qproj,qscene,qtrip", "Open project file", "");
    }

    // Takes one of three routes: bring back a dialog that is still up, write at once when the
    // project has a path, or ask for a path. On the last route nothing is saved yet when the
    // function returns, so callers must learn the outcome through afterSave() and the flags it
    // sets.
    void saveProject() {
        if (saveProjectDialog && is_pending(saveProjectDialog)) {
            saveProjectDialog.reopen();
            return;
        }
        if (!host->getProjectPath().empty()) {
            // The empty path tells the host to use the project's own path.
            const bool written = host->saveProject("");
            if (!written) {
                KAVO_LOG_ERROR("Saving the project to %s failed", host->getProjectPath().c_str());
            }
            afterSave(written);
            return;
        }
        saveProjectDialog = GuiOpenFile::New::create(dialogHost.get(), "qproj", "Save project file", "");
    }

    // Shares its dialog slot with saveProject(), so the two cannot have separate dialogs up, and
    // drawMenu() handles acceptance and cancelling for both. Unlike saveProject() it asks for a
    // path even when the project has one.
    void saveProjectAs() {
        if (saveProjectDialog && is_pending(saveProjectDialog)) {
            saveProjectDialog.reopen();
            return;
        }
        saveProjectDialog = GuiOpenFile::New::create(dialogHost.get(), "qproj", "Save project file", "");
    }

    // The program-data folder of this application (spaces in its name as "_").
    std::string domeCalibrationFolder() {
        std::string name = host->getApplicationName();
        // "Dome Player" becomes "Dome_Player". The name is then appended without a separator, so
        // the program-data folder has to end in one.
        std::replace(name.begin(), name.end(), ' ', '_');
        return get_program_data_dir() + name;
    }

    // Takes the first that is not empty: the folder of the open project, the last path used in a
    // file dialog, the home folder. A project that was never saved therefore starts where the user
    // last picked a file.
    std::string startFolder() {
        std::string folder = host->getProjectDirectory();
        if (folder.empty()) {
            folder = settings().last_file_path;
        }
        if (folder.empty()) {
            folder = get_home_dir();
        }
        return folder;
    }

    // Answers null without a scene manager, without an active scene and for a scene that is no
    // longer valid, so callers need a single null test.
    Scene* activeScene() {
        SceneManager* scenes = host->getSceneManager();
        if (scenes == nullptr) {
            return nullptr;
        }
        Scene* scene = scenes->getActiveScene();
        return scene != nullptr && scene->isValid() ? scene : nullptr;
    }

    // The edit actions and the view reset are not carried out here. They are raised as events on
    // the active scene for its own code to act on; without a scene manager the request is dropped.
    void raise(SceneEventType kind) {
        if (SceneManager* scenes = host->getSceneManager()) {
            scenes->getActiveSceneEvents().raise(kind);
        }
    }

    // Writes the root entity from the scene's record in the project settings, looked up by the
    // scene's id, not the live scene object. Returns false without an active scene, without a
    // record for it, or when the write fails; only a failed write is logged.
    bool exportScene(const std::string& chosen) {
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

    // Without a scene host there is nothing to import into, and the chosen file is ignored.
    void importScene(const std::string& path) {
        if (SceneHost* sceneHost = host->getSceneHost()) {
            import_entity_settings_file(sceneHost, path);
        }
    }

    void convertRecordingToLive() {
        if (convertRecordingDialog && is_pending(convertRecordingDialog)) {
            convertRecordingDialog.reopen();
            return;
        }
        // Only asks for the target file. The conversion runs in drawMenu() once the dialog is
        // accepted.
        convertRecordingDialog = GuiOpenFile::New::create(dialogHost.get(), "qproj", "Converted project file", "");
    }

    // A camera file replaces the rig of the selected stitched video.
    void importCamera(const std::string& path) {
        Option<Config::CameraRigSettings> rig = Config::CameraRigSettings::New::load(path.c_str());
        // A file that cannot be read leaves the present rig in place.
        if (!rig) {
            KAVO_LOG_ERROR("Failed to import the camera file \"%s\"", path.c_str());
            return;
        }
        host->setSelectedCameraRig(*rig);
    }

    void exportCamera(const std::string& chosen) {
        const Config::CameraRigSettings* rig = host->getSelectedCameraRig();
        // The menu item needs a selected stitched video, but the dialog lasts many frames and the
        // selection may be gone by the time a file is chosen, so it is looked up again.
        if (rig == nullptr) {
            return;
        }
        const std::string path = with_ending(chosen, ".camera");
        if (!rig->save(path.c_str(), true)) {
            KAVO_LOG_ERROR("Exporting the camera to %s failed", path.c_str());
        }
    }

    // --- Menu ---

    void drawFileMenu() {
        // Open, save and convert exclude each other: while one of their dialogs is up, the menu
        // items of all three are greyed out. The key texts given to the items are for display;
        // ImGui does not act on them, and drawMenu() tests the keys itself.
        const bool projectIdle = !is_pending(openProjectDialog) && !is_pending(saveProjectDialog) &&
                                 !is_pending(convertRecordingDialog);
        const std::string open = with_icon(0xF07C, "Open...");
        if (projectIdle) {
            if (ImGui::MenuItem(open.c_str(), "Ctrl+O")) {
                openProject();
            }
        } else {
            KavoInactiveMenuItem(open.c_str(), "Ctrl+O");
        }
        // A reference into the live settings, so clearing the list below changes what is stored
        // there.
        auto& recent = settings().recently_opened_projects;
        const std::string recentLabel = with_icon(0xF07C, "Recent");
        if (recent.empty()) {
            KavoInactiveMenuItem(recentLabel.c_str());
        } else if (ImGui::BeginMenu(recentLabel.c_str())) {
            for (size_t i = 0; i < recent.size(); ++i) {
                const std::string label = "[" + recent[i].last_open_time + "] " + recent[i].project_path;
                // Ids from the index keep two entries with the same label apart; ImGui would
                // otherwise treat them as one item.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::MenuItem(label.c_str())) {
                    host->requestLoadProject(recent[i].project_path);
                }
                ImGui::PopID();
            }
            ImGui::Separator();
            // Placed after the loop, so the list is not emptied while its entries are being
            // walked.
            if (ImGui::MenuItem("  Clear recent projects list")) {
                recent.clear();
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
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
        ImGui::Separator();
        if (ImGui::MenuItem(with_icon(0xE14D, "Copy Project to Clipboard").c_str())) {
            std::string text;
            // When the project cannot be turned into text, the clipboard keeps what it had.
            if (host->getProjectSettings().saveToMemory(&text, settings().create_full_project_files) &&
                window != nullptr) {
                window->setClipboardText(text);
            }
        }
        ImGui::Separator();
        const std::string closeKeys = shortcut_to_string(settings().shortcut_settings.close_project);
        if (ImGui::MenuItem(with_icon(0xE5CD, "Close").c_str(), closeKeys.c_str())) {
            // Only sets a flag. ImGui derives a popup's id from the window and id stack in use, so
            // the popup is opened in drawDialogs(), at the level where it is also drawn, and not
            // from inside this menu. Exit works the same way.
            closeRequested = true;
        }
        ImGui::Separator();
        const bool importOpen = ImGui::BeginMenu(with_icon(0xE864, "Import").c_str());
        KavoProbeItem("File/Import");
        if (importOpen) {
            const std::string folder = startFolder();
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
            // The host returns a rig only while a stitched video is selected. Without one the item
            // is greyed out and a tooltip gives the reason.
            const bool stitchedVideo = host->getSelectedCameraRig() != nullptr;
            if (!is_pending(importCameraDialog) && stitchedVideo) {
                const bool picked = ImGui::MenuItem("  Camera");
                KavoProbeItem("File/Import/Camera");
                if (picked) {
                    importCameraDialog = GuiOpenFile::New::open(dialogHost.get(), "camera", "Import camera", folder);
                }
            } else {
                KavoInactiveMenuItem("  Camera");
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
            // The calibration items exist only when the host has a dome renderer. Their dialogs
            // start in the application's program-data folder instead of the project's.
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
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu(with_icon(0xE8E1, "Export").c_str())) {
            const std::string folder = startFolder();
            // Exporting needs an active, valid scene. A greyed out item has two possible causes,
            // and the tooltip below is added only when the missing scene is one of them.
            if (!is_pending(exportSceneDialog) && activeScene() != nullptr) {
                if (ImGui::MenuItem("  Scene")) {
                    exportSceneDialog = GuiOpenFile::New::create(dialogHost.get(), "qscene", "Export scene", folder);
                }
            } else {
                KavoInactiveMenuItem("  Scene");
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
            ImGui::EndMenu();
        }
        ImGui::Separator();
        if (ImGui::MenuItem(with_icon(0xE879, "Exit").c_str(), "Alt+F4")) {
            quitRequested = true;
        }
    }

    void drawEditMenu() {
        const std::string undo = with_icon(0xE166, "Undo");
        const std::string redo = with_icon(0xE15A, "Redo");
        // The host decides whether undo and redo are possible; the action itself goes out as an
        // event through raise().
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
        // The root entity has no parent and cannot be cut, though it can be copied.
        const bool hasParent = selected != nullptr && selected->getParent() != nullptr;
        // The clipboard is read only with an entity selected, since pasting needs one as its
        // target and the text would go unused otherwise.
        const std::string clipboard = window != nullptr && selected != nullptr ? window->getClipboardText() : "";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. Text in which the marker line comes later, even after one blank line, is
        // not offered for pasting.
        const bool pasteable = selected != nullptr &&
                               clipboard.rfind("// Settings for entity copied in Kavo:\n", 0) == 0;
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

    // Works in four steps: test the shortcuts, poll the file dialogs, draw the menu bar, then act
    // on the dialogs' results. It is called from drawSidebar(), so with the GUI hidden none of
    // this happens.
    void drawMenu(const std::function<void()>& extra) {
        Window* w = window;
        if (!hidden && w != nullptr) {
            // The first two modifier arguments are Ctrl and Shift. Ctrl+S asks for held and not
            // held, Ctrl+Shift+S for held and held, so the longer combination does not also
            // trigger a plain save.
            const i32 held = modifier_held;
            const i32 free = modifier_not_held;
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
            // The active scene can block the close shortcut for a frame by raising this event. The
            // open and save keys above are not affected.
            const bool inhibited =
                scenes != nullptr && scenes->getActiveSceneEvents().happened(SceneEventType::InhibitShortcuts);
            if (!inhibited && w->wasShortcutPressed(settings().shortcut_settings.close_project)) {
                closeRequested = true;
            }
        }
        // The position in this table is the slot number used for states further down: 0 open, 1
        // save, 2 convert, 3 and 4 scene, 5 and 6 camera, 7 and 8 template, 9 and 10 dome
        // calibration, import before export in each pair. Put a new dialog at the end, or renumber
        // the tests.
        GuiOpenFile* slots[] = {&openProjectDialog,    &saveProjectDialog,    &convertRecordingDialog,
                                &importSceneDialog,    &exportSceneDialog,    &importCameraDialog,
                                &exportCameraDialog,   &importTemplateDialog, &exportTemplateDialog,
                                &importDomeCalibrationDialog, &exportDomeCalibrationDialog};
        constexpr size_t kSlots = sizeof(slots) / sizeof(slots[0]);
        u32 states[kSlots];
        // The answers are stored now and used after the menu bar has ended, so the work they start
        // does not run inside an open menu with its style pushed.
        for (size_t i = 0; i < kSlots; ++i) {
            states[i] = *slots[i] ? slots[i]->draw() : GuiOpenFileResult::Idle;
        }
        // Two colours and two variables are pushed, and the same counts are popped after the bar,
        // outside the if, so the stacks balance even when BeginMenuBar() returns false.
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
                if (ImGui::MenuItem(with_icon(glyph, "Fullscreen").c_str(), keys.c_str()) && window != nullptr) {
                    // Gets the startup mode along with the settings, and by reference to the live
                    // settings, so the check above reads the mode from the same place in the next
                    // frame.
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
            // The caller may pass an empty function, and calling one would throw.
            if (extra) {
                extra();
            }
            ImGui::EndMenuBar();
        }
        ImGui::PopStyleVar(2);
        ImGui::PopStyleColor(2);

        // Results, in slot order.
        if (states[0] == GuiOpenFileResult::Accepted) {
            host->requestLoadProject(openProjectDialog.getResult().path);
        }
        if (states[1] == GuiOpenFileResult::Accepted) {
            // The path is copied because it is needed again for the log after the save.
            const std::string path = saveProjectDialog.getResult().path;
            const bool written = host->saveProject(path);
            if (!written) {
                KAVO_LOG_ERROR("Saving the project to %s failed", path.c_str());
            }
            afterSave(written);
        } else if (states[1] == GuiOpenFileResult::Cancelled) {
            saveProjectDialog.getResult();
            // Cancelling the file dialog also calls off the quit. If the state stayed at
            // saveThenQuit, the next successful save would end the program.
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
            // The ending is added here because the user may type a bare name; the scene and camera
            // exports do the same in their own functions.
            host->exportTemplate(with_ending(exportTemplateDialog.getResult().path, ".qtemplate"));
        }
        if (states[9] == GuiOpenFileResult::Accepted) {
            // The file is not read here. The path is stored first, then the flag is raised, and
            // the dome calibration polls the flag and clears it.
            domeCalibrationFilePath = importDomeCalibrationDialog.getResult().path;
            domeCalibrationImportRequested = true;
        }
        if (states[10] == GuiOpenFileResult::Accepted) {
            domeCalibrationFilePath = with_ending(exportDomeCalibrationDialog.getResult().path, ".bin");
            domeCalibrationExportRequested = true;
        }
    }

    // --- Dialogs ---

    bool isEmptyProject() {
        // True only for exactly one scene whose root is missing or has no children; such a project
        // has nothing to ask about. No scene manager, no scene, or two empty scenes all give
        // false, and the user is asked as usual.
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

    // None means the popup is still waiting. Save and discard come from the question about unsaved
    // changes, confirm from the plain question.
    enum class Answer { none, save, discard, confirm, cancel };

    // The body of a confirmation popup: with unsaved changes the question
    // and "save" / "discard" / "Cancel" (Enter saves), otherwise the plain
    // question and "confirm" / "Cancel" (Enter confirms); Escape cancels.
    Answer askConfirmation(bool unsaved, const char* unsavedQuestion, const char* saveLabel,
                           const char* discardLabel, const char* question, const char* confirmLabel) {
        KavoLabel("%s", unsaved ? unsavedQuestion : question);
        if (unsaved) {
            drawSaveError();
        }
        ImGui::Spacing();
        ImGui::Spacing();
        // The button stands left of the || so that it is drawn in each frame. With the key test
        // first, the button would be skipped in the frame where Enter is pressed. Cancel is built
        // the same way.
        const bool first = ImGui::Button(unsaved ? saveLabel : confirmLabel) || pressed_alone(window, kKeyEnter);
        bool discard = false;
        if (unsaved) {
            ImGui::SameLine();
            discard = ImGui::Button(discardLabel);
        }
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel") || pressed_alone(window, kKeyEscape);
        // If several answers come in one frame, the first button or Enter wins, then discard, then
        // cancel.
        if (first) {
            return unsaved ? Answer::save : Answer::confirm;
        }
        if (discard) {
            return Answer::discard;
        }
        return cancel ? Answer::cancel : Answer::none;
    }

    void drawSaveError() {
        // The flag stays until the next save succeeds or a popup is opened anew, so the message
        // remains readable while the user decides between retrying and leaving.
        if (saveFailed) {
            ImGui::TextColored(im(color_red()), "Saving the project failed; see the console.");
        }
    }

    void drawDialogs() {
        // Runs in each drawn frame, also with the GUI hidden, so a quit request can still put up
        // its question. It comes after the sidebar and menu, so a request made there is handled in
        // the same frame.
        const bool forceQuit = settings().window.force_quit_on_exit;
        const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize;
        // Quit.
        if (quitRequested) {
            // With this setting there is no popup and no question: the state goes straight to
            // quit, whatever is unsaved.
            if (forceQuit) {
                quitState = QuitState::quit;
            } else {
                ImGui::OpenPopup("Really quit");
                modalShown = true;
                // The request is used up at once; leaving it set would open the popup again in the
                // next frame. An error left from an earlier save is cleared too, so the popup
                // starts without a message.
                quitRequested = false;
                unsavedAtQuit = host->hasUnsavedChanges();
                saveFailed = false;
            }
        }
        if (ImGui::BeginPopupModal("Really quit", nullptr, flags)) {
            // Takes two frames: the first draws the text and sets quittingShown, the second finds
            // it set and quits.
            if (isEmptyProject()) {
                ImGui::TextColored(ImVec4(0.98f, 0.98f, 0.98f, 1), "Quitting ...");
                if (quittingShown) {
                    quitState = QuitState::quit;
                }
                quittingShown = true;
            } else {
                switch (askConfirmation(unsavedAtQuit, "Save changes before quitting?", "Save and quit",
                                        "Quit without saving", "Are you sure you want to quit?", "Quit")) {
                case Answer::save:
                    // Has to be set before the save. With a known path saveProject() runs
                    // afterSave() before it returns, and only a state of saveThenQuit is moved on
                    // to quit there.
                    quitState = QuitState::saveThenQuit;
                    saveProject();
                    break;
                case Answer::discard:
                case Answer::confirm:
                    quitState = QuitState::quit;
                    break;
                // Clearing modalShown matters with the GUI hidden: as long as it is set, the draw
                // data keeps being drawn.
                case Answer::cancel:
                    ImGui::CloseCurrentPopup();
                    modalShown = false;
                    break;
                case Answer::none:
                    break;
                }
            }
            ImGui::EndPopup();
        }
        // Close.
        if (closeRequested) {
            closeRequested = false;
            ImGui::OpenPopup("Really Close");
            // Set before the question is answered, so that a save chosen in the popup is
            // recognised by afterSave() as part of the close.
            closing = true;
            unsavedAtClose = host->hasUnsavedChanges();
            saveFailed = false;
        }
        if (ImGui::BeginPopupModal("Really Close", nullptr, flags)) {
            // With nothing to ask, the close is confirmed in the first frame that draws the popup.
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
            // Tested after the answers, so it catches both a choice made in this frame and a save
            // completed through the file dialog. For a project without a path, "Save and close"
            // opens the dialog; frames later drawMenu() saves, afterSave() sets closeConfirmed,
            // and this block closes the project.
            if (closeConfirmed) {
                host->requestCloseProject();
                ImGui::CloseCurrentPopup();
                closing = false;
                // Both flags are reset, otherwise the next close request would go through without
                // a question.
                closeConfirmed = false;
            }
            ImGui::EndPopup();
        }
        drawSystemInformation(flags);
        drawAbout(flags);
    }

    void valueRow(const char* label, const std::string& value) {
        KavoLabel("%s", label);
        // Puts the values in one column at 140 scaled units. The value is drawn unformatted, so a
        // percent sign in a driver's text is not read as a format.
        ImGui::SameLine(KavoGuiScale(140));
        ImGui::TextUnformatted(value.c_str());
    }

    void drawSystemInformation(ImGuiWindowFlags flags) {
        // The flag set in the Help menu is turned into OpenPopup() here, at the same id level as
        // the BeginPopupModal() below.
        if (showSystemInformation) {
            ImGui::OpenPopup("System Information");
            showSystemInformation = false;
        }
        // EndPopup() may be called only after this returned true, hence the early return.
        if (!ImGui::BeginPopupModal("System Information", nullptr, flags)) {
            return;
        }
        const std::string vendor = host->getGlInfo(0);
        const std::string renderer = host->getGlInfo(1);
        const std::string version = host->getGlInfo(2);
        // Without a window the sizes and the monitor count are shown as zero.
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
        if (KavoSquareButton(with_icon(0xE14D, "").c_str()) && window != nullptr) {
            char precise[32];
            // The copied text has more digits than the row: a scale of 1.25 is shown as 1.25 and
            // copied as 1.250000.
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

    void drawAbout(ImGuiWindowFlags flags) {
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
        // The row shows the first seven characters and the copy button takes the whole hash. A
        // hash shorter than seven characters is shown as it is.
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

    // --- Sidebar panels ---

    // Application settings section; its label names VSync and the rendering
    // mode the program runs with, its id stays the same.
    void drawApplicationSettings(CameraFps* camera) {
        // The settings panel reaches these two members through pointers. They are set before each
        // draw and point into the Impl that also holds the state, so they stay valid as long as it
        // does.
        appSettingsState.restartForFullscreen = &restartRequired;
        appSettingsState.startupWindowMode = &startupWindowMode;
        const std::string label =
            application_settings_label(appSettingsState.vsyncAtStart, settings().window.rendering_mode);
        // A false result means there is no section to fill, and KavoEndSection() must not be
        // called; the other sections pair the two calls in the same way.
        if (!KavoBeginSection(label.c_str(), &applicationSettingsDetached,
                              "kavo-docs/reference/application-settings.html#application-settings")) {
            return;
        }
        draw_application_settings_gui(*host, appSettingsState, camera);
        KavoEndSection();
    }

    // "Raw Recording": the playback controls while a recording plays, else
    // the recording manager's tab; the title keeps its id while its figures change.
    void drawRawRecordingSection() {
        // ImGui builds the id only from "###" and what follows it. The icon and the changing
        // figures in front of it therefore do not count, and the section keeps its state while a
        // recording runs.
        const std::string title = "Raw Recording" + host->getRawRecordingStatus() + "###_raw_recording";
        const std::string label = with_icon(0xF019, title.c_str());
        if (KavoBeginSection(label.c_str(), &rawRecordingDetached,
                             "kavo-docs/reference/raw-recording.html#raw-recording")) {
            host->drawRawRecordingGui();
            KavoEndSection();
        }
    }

    // Fills the left edge of the display over its full height. Position and size are forced in
    // each frame, so a resized window or a new GUI scale takes effect at once. The caller's own
    // panels come between the raw recording section and the statistics.
    void drawSidebar(const std::function<void()>& sidebar, const std::function<void()>& menu, Vec2i display,
                     CameraFps* camera) {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(KavoGuiWideWidth(), static_cast<float>(display.y)), ImGuiCond_Always);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                       ImGuiWindowFlags_MenuBar;
        if (ImGui::Begin("Kavo", nullptr, flags)) {
            drawMenu(menu);
            if (Scene* scene = activeScene()) {
                scene->drawEntityTree();
                // An item being dragged still counts as over the GUI when the pointer has left its
                // window, so pulling a slider out of the sidebar is not passed on as the pointer
                // being over the scene.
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
            // May be an empty function, which must not be called.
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
            // A very long shortcut text is cut to 255 characters instead of running past the
            // buffer.
            std::snprintf(hide, sizeof(hide), "Hide GUI (%s)",
                          shortcut_to_string(settings().shortcut_settings.toggle_hide_gui).c_str());
            if (ImGui::Button(hide)) {
                setGuiHidden(true);
            }
            // Near the end of a full sidebar this adds 50 scaled units of empty space, so the last
            // button can be scrolled clear of the bottom edge.
            if (ImGui::GetContentRegionAvail().y < KavoGuiScale(50)) {
                ImGui::InvisibleButton("Fill", ImVec2(1, KavoGuiScale(50)));
            }
        }
        // ImGui requires End() after each Begin(), whatever Begin() returned, unlike menus and
        // popups. The console and toolbar windows follow the same rule.
        ImGui::End();
    }

    // Draws two windows: the console itself, which can be collapsed, and a bar one row high on top
    // of it with the last message and the frame rate.
    void drawConsole(Vec2i display) {
        const float wide = KavoGuiWideWidth();
        const float width = static_cast<float>(display.x) - wide;
        // The member and ImGui's own state follow each other. The member is forced on the window
        // here, and Begin() below returns what a click on the title bar made of it. That is how
        // setConsoleExpanded() takes effect in the next frame drawn.
        ImGui::SetNextWindowCollapsed(!consoleExpanded, ImGuiCond_Always);
        ImGui::SetNextWindowPos(ImVec2(wide, 0), ImGuiCond_Always);
        // Equal minimum and maximum widths pin the width to the area right of the sidebar, while
        // the height may go from 0 to the display's. With a display 1920 wide and a sidebar of
        // 500, the width is 1420.
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, static_cast<float>(display.y)));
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
        // Lifts ImGui's minimum window size, which could otherwise make the bar higher than its
        // single row.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(0, 0));
        ImGui::SetNextWindowCollapsed(false, ImGuiCond_Always);
        ImGui::SetNextWindowPos(ImVec2(KavoGuiScale(500), 0), ImGuiCond_Always);
        const i32 barWidth = KAVO_CAST(i32, static_cast<float>(display.x) - KavoGuiScale(500));
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(barWidth), KavoGuiRowHeight()), ImGuiCond_Always);
        // The bar lies over the console's title bar. Without mouse input, clicks go through it and
        // still collapse or expand the console.
        const ImGuiWindowFlags barFlags =
            ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
            ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
        if (ImGui::Begin("ConsoleMessage", nullptr, barFlags)) {
            const ImVec2 start = ImGui::GetCursorPos();
            // With the console open its last line is visible anyway, so only a collapsed console
            // repeats it here. The cursor then returns to the start, so the frame rate lands on
            // the same row.
            if (!consoleExpanded) {
                console->drawLastLine();
                ImGui::SetCursorPos(start);
            }
            char fps[32];
            std::snprintf(fps, sizeof(fps), "%.0f", host->getFramesPerSecond());
            // Aligns the number to the right edge with a margin of 10 scaled units. With the start
            // at 0, 1000 available, a text 20 wide and a scale of 1, x is 970.
            const float x = start.x + ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(fps).x - KavoGuiScale(10);
            ImGui::SetCursorPos(ImVec2(x, start.y));
            ImGui::TextColored(im(color_text()), "%s", fps);
            KavoTooltip("Frames Per Second");
            ImGui::SetCursorPos(start);
        }
        ImGui::End();
        ImGui::PopStyleVar(2);
    }

    // A toolbar window: fixed place and size, transparent, no decorations.
    // The caller ends it with ImGui::End and pops the one style colour.
    static bool beginToolbarWindow(const char* name, ImVec2 position, ImVec2 size) {
        ImGui::SetNextWindowPos(position, ImGuiCond_Always);
        ImGui::SetNextWindowSize(size, ImGuiCond_Always);
        // Pushed before Begin(), which draws the background. The colour is pushed whatever Begin()
        // returns, so the caller pops it in either case.
        ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(1, 1, 1, 0));
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoSavedSettings;
        return ImGui::Begin(name, nullptr, flags);
    }

    void drawToolbar(CameraFps* camera, Vec2i display) {
        // A button is 35 wide with a margin of 6 on both sides: 47 for the home button alone, 82
        // with the camera button. The height of 39 is a button of 23 with 8 above and below. On a
        // 1920x1080 display at a scale of 1, the smaller toolbar starts at x 1853, y 1021, which
        // leaves 20 to the right and below.
        const float width = KavoGuiScale(47) + (camera != nullptr ? KavoGuiScale(35) : 0);
        const float height = KavoGuiScale(39);
        if (beginToolbarWindow("Toolbar", ImVec2(static_cast<float>(display.x) - width - KavoGuiScale(20),
                                                 static_cast<float>(display.y) - height - KavoGuiScale(20)),
                               ImVec2(width, height))) {
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
            const ImVec2 size(KavoGuiScale(35), KavoGuiScale(23));
            float x = 0;
            if (camera != nullptr) {
                ImGui::SetCursorPos(ImVec2(KavoGuiScale(6) + x, KavoGuiScale(8)));
                // The icon depends on the present mode, 0 or another. The press is handled after
                // the icon was chosen, so the new one appears in the next frame.
                if (ImGui::Button(with_icon(gui_camera_mode(camera) == 0 ? 0xE87A : 0xE8F4, "").c_str(), size)) {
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

    // Centred over the area right of the sidebar, while the active scene has a selection.
    void drawGizmoToolbar(Vec2i display) {
        SceneManager* scenes = host->getSceneManager();
        Scene* scene = scenes != nullptr ? scenes->getActiveScene() : nullptr;
        // Needs a valid scene with a selection and a gizmo; if one of them is missing, no window
        // is begun and nothing has to be popped.
        if (scene == nullptr || !scene->isValid() || !scene->hasSelection() || scene->getGizmo() == nullptr) {
            return;
        }
        // Room for three buttons: 6 + 3 * 35 + 6. The orbit button is left out by the false passed
        // below; showing it would need 35 more.
        const float width = KavoGuiScale(117);
        const float height = KavoGuiScale(39);
        // With a display 1920 wide, a sidebar of 500 and a scale of 1, the middle of the free area
        // is 1210 and the toolbar starts at 1151.5.
        const float x = KavoGuiWideWidth() + (static_cast<float>(display.x) - KavoGuiWideWidth()) * 0.5f - width * 0.5f;
        if (beginToolbarWindow("Toolbar gizmo", ImVec2(x, static_cast<float>(display.y) - height - KavoGuiScale(20)),
                               ImVec2(width, height))) {
            draw_gizmo_toolbar(*scene->getGizmo(), false);
        }
        ImGui::End();
        ImGui::PopStyleColor();
    }

    // The GUI's display (or framebuffer) size: the window's, except for a dome
    // output outside windowed mode, where the GUI spans the dome's monitor
    // width and the first monitor's height. Without monitors the window's size holds.
    Vec2i guiSize(Vec2i windowSize) {
        const Config::KavoSettingsWindow& ws = settings().window;
        if (window == nullptr || ws.rendering_mode != Config::RenderingMode::dome ||
            ws.window_mode == Config::WindowMode::windowed) {
            return windowSize;
        }
        const std::vector<MonitorRect> monitors = window->getMonitorRects();
        if (monitors.empty()) {
            return windowSize;
        }
        // The sidebar's width is the lower limit, so a small or zero dome monitor width in the
        // settings still leaves room for the sidebar.
        return Vec2i{std::max(static_cast<i32>(KavoGuiWideWidth()), ws.dome.monitor_res.x), monitors.front().height};
    }

    void cursorRule() {
        // Applies only with the GUI hidden. With it shown, or with the setting for a permanent
        // cursor, the cursor is left alone.
        if (window == nullptr || !hidden || settings().window.always_show_mouse) {
            return;
        }
        const Vec2 mouse = window->getRawCursorPosition();
        Window* w = window;
        // Movement on either axis shows the cursor and restarts the timer, so the cursor stays for
        // three seconds after the last movement. The small threshold keeps rounding noise from
        // counting as movement.
        if (std::fabs(mouse.x - lastMousePosition.x) >= 0.00011920929f ||
            std::fabs(mouse.y - lastMousePosition.y) >= 0.00011920929f) {
            window->postTask([w] { w->showCursor(); });
            cursorTimer.start();
        }
        if (cursorTimer.elapsedSeconds() > 3.0) {
            // Restarting the timer here means the hide task is posted once every three seconds
            // while the mouse rests, and not in each frame.
            cursorTimer.start();
            window->postTask([w] { w->hideCursor(); });
        }
    }
};

std::unique_ptr<GuiManager> GuiManager::create(Window* window) { return std::make_unique<GuiManager>(window); }

// Needs no ImGui context; that is created in init(). The window may be null. Taking the cursor
// position now keeps the first frame from seeing a jump from 0,0 as movement.
GuiManager::GuiManager(Window* window) : impl(std::make_unique<Impl>()) {
    impl->window = window;
    if (window != nullptr) {
        impl->lastMousePosition = window->getRawCursorPosition();
    }
    impl->cursorTimer.start();
}

// First withdraws the pointers that init() handed to the log, the docs opener and the file
// dialogs, then destroys what they pointed to. The other way round, a log line or a documentation
// link in between could reach a destroyed object.
GuiManager::~GuiManager() {
    if (impl->console) {
        log_clear_console();
    }
    KavoSetDocsOpener(nullptr, nullptr);
    // Withdrawn only when it is still this manager's host; one registered later by other code
    // stays in place.
    if (gui_open_file_default_host() == impl->dialogHost.get()) {
        gui_open_file_set_default_host(nullptr);
    }
    impl->openProjectDialog = GuiOpenFile();
    impl->saveProjectDialog = GuiOpenFile();
    impl->importSceneDialog = GuiOpenFile();
    impl->exportSceneDialog = GuiOpenFile();
    impl->importTemplateDialog = GuiOpenFile();
    impl->exportTemplateDialog = GuiOpenFile();
    impl->console.reset();
    // Assigning an empty handle shuts the ImGui context down at this point, after the console is
    // gone, instead of leaving it to the order of the members.
    impl->guiContext = GuiContext();
}

// The order counts. The dialog host exists before it is registered, the context before fonts and
// style are set because both live in it, and the style before the colour mode, which changes only
// some of its colours. The GL context has to be current, because creating the GUI context starts
// the OpenGL back-end.
void GuiManager::init(GuiHost* host) {
    Impl& m = *impl;
    m.host = host;
    m.dialogHost = std::make_unique<GuiDialogHost>(host);
    gui_open_file_set_default_host(m.dialogHost.get());
    KavoSetDocsOpener(
        [](void* user, const char* page) {
            // The lambda captures nothing, so it converts to a plain function pointer, and the
            // host travels as the user argument. The page is appended to the docs folder without a
            // separator, so that folder has to end in one.
            auto* h = static_cast<GuiHost*>(user);
            const std::string url = "file:///" + escape_path_for_url(h->getDocsDirectory() + page);
            open_website_with_browser(url.c_str());
        },
        host);
    const std::string settingsFolder = host->getSettingsDirectory();
    // Without a settings folder the file name stays empty, and the window layout is not kept
    // between runs.
    m.guiContext = GuiContext::New::create(m.window, settingsFolder.empty() ? "" : settingsFolder + "imgui.ini");
    m.console = GuiConsole::New::create();
    log_set_console(m.console.get());
    m.loadFonts();
    make_imgui_style(ImGui::GetStyle());
    Config::KavoSettings& settings = host->getSettings();
    apply_gui_color_mode(ImGui::GetStyle(), settings.gui_color_mode);
    // Type 0 is the player, the only one that starts by the hide_gui setting. The other programs
    // start with the GUI shown, unless it was locked before init().
    if (host->getApplicationType() == 0) {
        m.setGuiHidden(settings.window.hide_gui);
    } else if (!m.locked) {
        m.hidden = false;
        if (!settings.window.always_show_mouse && m.window != nullptr) {
            Window* w = m.window;
            m.window->postTask([w] { w->showCursor(); });
        }
    }
    // Copies of the values the program started with. The settings themselves may change while it
    // runs, and comparing them with these tells what differs from the start.
    m.startupWindowMode = settings.window.window_mode;
    m.appSettingsState.vsyncAtStart = settings.window.vsync;
    m.appSettingsState.msaaAtStart = settings.window.msaa;
    m.appSettingsState.hmdSelectionAtStart = settings.window.hmd_selection;
}

// Asks the user first, through the popup in drawDialogs(), unless the settings force the quit.
void GuiManager::requestQuit() { impl->quitRequested = true; }
// Skips the popup, and with it the question about unsaved changes.
void GuiManager::forceQuit() { impl->quitState = QuitState::quit; }
bool GuiManager::shouldQuit() const { return impl->quitState == QuitState::quit; }
GuiManager::QuitState GuiManager::getQuitState() const { return impl->quitState; }
GuiConsole* GuiManager::getConsole() { return impl->console.get(); }
GuiContext* GuiManager::getGuiContext() { return &impl->guiContext; }
// Returns a reference to the member itself, so the caller can change the mode that the Fullscreen
// menu item passes on.
Config::WindowMode& GuiManager::startupWindowMode() { return impl->startupWindowMode; }
bool GuiManager::isGuiVisible() const { return !impl->hidden; }
void GuiManager::setGuiHidden(bool hidden) { impl->setGuiHidden(hidden); }
void GuiManager::toggleGuiHidden() { impl->setGuiHidden(!impl->hidden); }
// Locking also hides the GUI. The member is set directly because setGuiHidden() refuses once the
// lock is on. Unlocking does not show the GUI again; that takes a separate call.
void GuiManager::setGuiLocked(bool locked) {
    impl->locked = locked;
    if (locked) {
        impl->hidden = true;
    }
}
bool GuiManager::isModalShown() const { return impl->modalShown; }

bool GuiManager::wantsKeyboard() const {
    // Without a context ImGui::GetIO() must not be called, so before init() the answer is false.
    return impl->guiContext && ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().WantCaptureKeyboard;
}

bool GuiManager::isMouseOverGui() const {
    if (!impl->guiContext || ImGui::GetCurrentContext() == nullptr) {
        return false;
    }
    // Any window, also while one of its items is active (a drag that left it).
    return ImGui::IsWindowHovered(ImGuiHoveredFlags_AnyWindow | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
}
void GuiManager::requestCloseProject() { impl->closeRequested = true; }
// Takes effect when the console is next drawn, where the window is collapsed or opened to match.
void GuiManager::setConsoleExpanded(bool expanded) { impl->consoleExpanded = expanded; }
// This and the next three calls share the dialogs of the menu, so a dialog opened from a shortcut
// or from a menu item is the same one. They need init() to have run.
void GuiManager::openProject() { impl->openProject(); }
void GuiManager::saveProject() { impl->saveProject(); }
void GuiManager::saveProjectAs() { impl->saveProjectAs(); }
void GuiManager::convertRecordingToLive() { impl->convertRecordingToLive(); }
i32 GuiManager::importSceneFromMemory(const std::string& text) {
    SceneHost* sceneHost = impl->host != nullptr ? impl->host->getSceneHost() : nullptr;
    // Gives -1 when there is no host or it has no scene host; otherwise the import's own result is
    // passed on.
    return sceneHost != nullptr ? import_entity_settings_text(sceneHost, text) : -1;
}
bool GuiManager::lastSaveFailed() const { return impl->saveFailed; }

// Draws the frame built last, without building a new one. A hidden GUI is drawn only while the
// quit popup is up. Unlike drawPlayerGui(), it does not ask whether a configurator is connected.
void GuiManager::renderDrawData() {
    if (!impl->hidden || impl->modalShown) {
        impl->guiContext.renderDrawData();
    }
}

void GuiManager::drawPlayerGui(CameraFps* camera, Camera* /*second*/, i32 /*showHmdSettings*/,
                               std::function<void()> sidebar, std::function<void()> menu) {
    Impl& m = *impl;
    // Before init() there is neither a context nor a host, and the call does nothing.
    if (!m.guiContext || m.host == nullptr) {
        return;
    }
    // With a configurator connected the frame is still built, but not drawn into the local window,
    // and cursor wrapping is switched off. The draw data can then be drawn through
    // renderDrawData().
    const bool remote = m.host->isConfiguratorConnected();
    // Both sizes go through the same rule, so for a dome output outside windowed mode the display
    // and framebuffer sizes are equal.
    const Vec2i display = m.guiSize(m.window != nullptr ? m.window->getWindowSize() : Vec2i{0, 0});
    const Vec2i framebuffer = m.guiSize(m.window != nullptr ? m.window->getRenderSize() : Vec2i{0, 0});
    m.guiContext.beginFrame(display, framebuffer);
    if (m.font != nullptr) {
        ImGui::PushFont(m.font);
    }
    if (m.window != nullptr) {
        m.window->setCursorWrapEnabled(!m.hidden && !remote);
    }
    if (!m.hidden) {
        m.drawSidebar(sidebar, menu, display, camera);
        m.drawConsole(display);
        m.drawToolbar(camera, display);
        m.drawGizmoToolbar(display);
    }
    // Has to run before the position is stored below; the other way round the two positions would
    // match and movement would not be noticed.
    m.cursorRule();
    if (m.window != nullptr) {
        m.lastMousePosition = m.window->getRawCursorPosition();
    }
    m.drawDialogs();
    if (m.font != nullptr) {
        ImGui::PopFont();
    }
    // Called even when nothing is drawn afterwards, because ImGui needs each begun frame to be
    // ended before the next one.
    m.guiContext.render();
    if ((!m.hidden || m.modalShown) && !remote) {
        m.guiContext.renderDrawData();
    }
}

// Stays true until the reader calls the matching clear function, so a request is not lost when it
// is polled late. The export flag works in the same way.
bool GuiManager::isDomeCalibrationImportRequested() const {
    return impl->domeCalibrationImportRequested;
}

void GuiManager::clearDomeCalibrationImportRequest() {
    impl->domeCalibrationImportRequested = false;
}

bool GuiManager::isDomeCalibrationExportRequested() const {
    return impl->domeCalibrationExportRequested;
}

void GuiManager::clearDomeCalibrationExportRequest() {
    impl->domeCalibrationExportRequested = false;
}

std::string GuiManager::getDomeCalibrationFilePath() const {
    return impl->domeCalibrationFilePath;
}

// Does the same as accepting the dialog in the menu, for callers that already have a path.
void GuiManager::requestDomeCalibrationImport(const std::string& path) {
    impl->domeCalibrationFilePath = path;
    impl->domeCalibrationImportRequested = true;
}

void GuiManager::requestDomeCalibrationExport(const std::string& path) {
    // Adds the ending as the menu route does: "dome" becomes "dome.bin". An import path is taken
    // unchanged.
    impl->domeCalibrationFilePath = with_ending(path, ".bin");
    impl->domeCalibrationExportRequested = true;
}

} // namespace Kavo
