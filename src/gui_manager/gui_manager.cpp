// Kavo::GuiManager's own calls and the frame they draw, the GUI's style and
// fonts, its hidden state and cursor rule, and the helpers the other parts
// share. The parts drawn inside a frame live beside it: the project actions
// and menu bar (gui_manager_file_menu.cpp), the popups
// (gui_manager_windows.cpp), the sidebar and console (gui_manager_panels.cpp)
// and the toolbars (gui_manager_toolbars.cpp), all on GuiManager::Impl
// (gui_manager_impl.h).

#include "gui_manager/gui_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "config/entity_settings_helpers.h"
#include "gui_manager/gui_manager_impl.h"
#include "gui/imgui_user.h"
#include "resources/resources.h"
#include "scene/scene.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/str.h"
#include "window/window.h"

namespace Kavo {

void GuiHost::drawStatisticsGui() { KavoLabel("Frames Per Second: %.1f", getFramesPerSecond()); }

namespace {

// Gives the theme's colours one fixed hue (0.0889 of the circle, 32 degrees, orange) and varies
// only saturation and value. For example accent(0.69, 0.98) is about (0.98, 0.66, 0.30), always
// opaque.
ImVec4 accent(float s, float v) {
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(0.0888889f, s, v, r, g, b);
    return ImVec4(r, g, b, 1.0f);
}

} // namespace

// Puts the code point's UTF-8 bytes directly before the text. Five chars hold the longest sequence
// of four bytes plus the terminating zero; 0xF000, for instance, takes three bytes. The glyph
// shows only if loadFonts merged a font covering that code point.
std::string with_icon(unsigned codePoint, const char* text) {
    char glyph[5];
    ImTextCharToUtf8(glyph, codePoint);
    return std::string(glyph) + text;
}

// Draws the dialog as a side effect, so calling it is what keeps an open dialog on screen. An
// empty handle is not drawn and gives false, and so does every result other than Pending.
bool is_pending(GuiOpenFile& dialog) { return dialog && dialog.draw() == GuiOpenFileResult::Pending; }

// Appends the ending only when it is absent: with ".bin", "dome" becomes "dome.bin" and "dome.bin"
// stays as it is.
std::string with_ending(const std::string& path, const char* ending) {
    return str_ends_with(path.c_str(), ending) ? path : path + ending;
}

void make_imgui_style(ImGuiStyle& style) {
    // Starting from a fresh style keeps repeated calls from compounding the scale applied at the
    // end, and gives the colours not set below Dear ImGui's defaults.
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
    // Has to come last: the sizes above are written for scale 1, and one assigned after this call
    // would stay unscaled. At scale 1.5 the window padding of 12 becomes 18.
    style.ScaleAllSizes(KavoGetGuiScale());
}

// Recolours a style that make_imgui_style has already filled. Both modes write the same set of
// entries, so switching back and forth leaves nothing behind from the other mode; an entry added
// to one must be added to the other. An unknown mode changes nothing.
void apply_gui_color_mode(ImGuiStyle& style, Config::GuiColorMode mode) {
    ImVec4* c = style.Colors;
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

void GuiManager::Impl::setGuiHidden(bool hide) {
    // While locked, requests to show as well as to hide are dropped, and the cursor is left alone
    // too.
    if (locked) {
        return;
    }
    hidden = hide;
    if (!settings().window.always_show_mouse && window != nullptr) {
        // The task captures a copy of the window pointer instead of this, so it does not depend on
        // the Impl still existing when it runs; the window itself must.
        Window* w = window;
        if (hide) {
            window->postTask([w] { w->hideCursor(); });
        } else {
            window->postTask([w] { w->showCursor(); });
        }
    }
}

void GuiManager::Impl::loadFonts() {
    const float s = KavoGetGuiScale();
    // Whole pixel size: scale 1.5 gives 24, scale 1.1 gives 17 (from 17.6).
    const float size = std::floor(16.0f * s);
    ImGuiIO& io = ImGui::GetIO();
    ImFontConfig config;
    // The atlas must not free the embedded font bytes, which it does not own; they have to stay
    // valid for as long as the atlas uses them.
    config.FontDataOwnedByAtlas = false;
    // The atlas keeps the pointers to these zero-terminated ranges and reads them when it is
    // built, after this function may have returned, hence static.
    static const ImWchar hebrew[] = {0x0590, 0x05FF, 0};
    static const ImWchar forkAwesome[] = {0xF000, 0xF35F, 0};
    static const ImWchar material[] = {0xE000, 0xEB4C, 0};
    struct Addition {
        const char* file;
        const ImWchar* ranges;
    };
    // The order matters twice: where merged fonts share a glyph the earlier one supplies it, and
    // the loop below picks out entries 1, 4 and 5 by index, so moving a row means changing those
    // tests.
    const Addition additions[] = {
        {"DroidSans.ttf", io.Fonts->GetGlyphRangesDefault()},
        {"DroidSansFallback.ttf", io.Fonts->GetGlyphRangesJapanese()},
        {"DroidSansFallback.ttf", io.Fonts->GetGlyphRangesKorean()},
        {"alef_regular.ttf", hebrew},
        {"forkawesome_webfont.ttf", forkAwesome},
        {"MaterialIcons_Regular.ttf", material},
    };
    ImFont* merged = nullptr;
    for (size_t i = 0; i < sizeof(additions) / sizeof(additions[0]); ++i) {
        const Slice<const u8> data = get_resource(additions[i].file);
        if (data.empty()) {
            KAVO_LOG_WARN("Font %s is not embedded", additions[i].file);
            continue;
        }
        if (i == 1) {
            config.MergeMode = merged != nullptr;
        }
        // The config carries over from one pass to the next, so these settings last until changed.
        // Equal minimum and maximum advance give each icon of this font the same width, 27 units
        // at scale 1.
        if (i == 4) {
            config.GlyphOffset.x = -6.0f * s;
            config.GlyphMinAdvanceX = config.GlyphMaxAdvanceX = 27.0f * s;
        }
        // Undoes the fixed advance and horizontal shift of the previous icon font, and moves these
        // glyphs down by whole pixels instead, 4 at scale 1.5.
        if (i == 5) {
            config.GlyphOffset = ImVec2(0, std::floor(3.0f * s));
            config.GlyphMinAdvanceX = 0;
            config.GlyphMaxAdvanceX = FLT_MAX;
        }
        ImFont* added = io.Fonts->AddFontFromMemoryTTF(const_cast<u8*>(data.data), data.count, size, &config,
                                                       additions[i].ranges);
        // The first font that loads becomes the base and all later ones merge into it, so a
        // missing first entry only passes the role on. If none loads, font stays null and
        // drawPlayerGui pushes no font.
        if (merged == nullptr) {
            merged = added;
            config.MergeMode = true;
        }
    }
    font = merged;
    if (font != nullptr) {
        // The glyphs are already rasterised at the scaled size, so a further factor here would
        // scale them twice.
        font->Scale = 1.0f;
    }
}

// Picks the area the GUI is laid out in. It is the window's size except in dome mode outside a
// plain window, where the width is the dome's monitor width, but at least the wide GUI width, and
// the height is the first monitor's. At scale 1 a monitor width of 300 gives 400, and 1920 stays
// 1920.
Vec2i GuiManager::Impl::guiSize(Vec2i windowSize) {
    const Config::KavoSettingsWindow& ws = settings().window;
    if (window == nullptr || ws.rendering_mode != Config::RenderingMode::dome ||
        ws.window_mode == Config::WindowMode::windowed) {
        return windowSize;
    }
    const std::vector<MonitorRect> monitors = window->getMonitorRects();
    if (monitors.empty()) {
        return windowSize;
    }
    return Vec2i{std::max(static_cast<i32>(KavoGuiWideWidth()), ws.dome.monitor_res.x), monitors.front().height};
}

// While the GUI is hidden, shows the cursor when the mouse moves and hides it after three seconds
// at rest. It compares with lastMousePosition, which drawPlayerGui updates only after this call;
// updating it earlier would make every difference zero.
void GuiManager::Impl::cursorRule() {
    if (window == nullptr || !hidden || settings().window.always_show_mouse) {
        return;
    }
    const Vec2 mouse = window->getRawCursorPosition();
    Window* w = window;
    if (std::fabs(mouse.x - lastMousePosition.x) >= 0.00011920929f ||
        std::fabs(mouse.y - lastMousePosition.y) >= 0.00011920929f) {
        window->postTask([w] { w->showCursor(); });
        // Restarting the timer on each movement also keeps the check below from hiding the cursor
        // in the same frame.
        cursorTimer.start();
    }
    if (cursorTimer.elapsedSeconds() > 3.0) {
        // Without this restart a hide task would be posted every frame once the time is up; with
        // it, one goes out about every three seconds.
        cursorTimer.start();
        window->postTask([w] { w->hideCursor(); });
    }
}

std::unique_ptr<GuiManager> GuiManager::create(Window* window) { return std::make_unique<GuiManager>(window); }

GuiManager::GuiManager(Window* window) : impl(std::make_unique<Impl>()) {
    impl->window = window;
    if (window != nullptr) {
        // Starting from the real position keeps the first frame from taking the cursor's distance
        // from the origin as a movement.
        impl->lastMousePosition = window->getRawCursorPosition();
    }
    impl->cursorTimer.start();
}

GuiManager::~GuiManager() {
    if (impl->console) {
        // The log holds a raw pointer to the console, so it must let go before the console is
        // destroyed below.
        log_clear_console();
    }
    KavoSetDocsOpener(nullptr, nullptr);
    // Cleared only if it is still this manager's own, so a default host installed by someone else
    // stays in place.
    if (gui_open_file_default_host() == impl->dialogHost.get()) {
        gui_open_file_set_default_host(nullptr);
    }
    // The dialogs are emptied while the dialog host and the GUI context still exist; the context
    // is released last.
    impl->openProjectDialog = GuiOpenFile();
    impl->saveProjectDialog = GuiOpenFile();
    impl->importSceneDialog = GuiOpenFile();
    impl->exportSceneDialog = GuiOpenFile();
    impl->importTemplateDialog = GuiOpenFile();
    impl->exportTemplateDialog = GuiOpenFile();
    impl->console.reset();
    impl->guiContext = GuiContext();
}

// Must run before the first drawPlayerGui, which draws nothing without a host and a context. The
// host is kept as a raw pointer, also by the docs opener, and so has to outlive this manager.
void GuiManager::init(GuiHost* host) {
    Impl& m = *impl;
    m.host = host;
    m.dialogHost = std::make_unique<GuiDialogHost>(host);
    gui_open_file_set_default_host(m.dialogHost.get());
    KavoSetDocsOpener(
        [](void* user, const char* page) {
            auto* h = static_cast<GuiHost*>(user);
            const std::string url = "file:///" + escape_path_for_url(h->getDocsDirectory() + page);
            open_website_with_browser(url.c_str());
        },
        host);
    const std::string settingsFolder = host->getSettingsDirectory();
    // Comes before the fonts and style, which both work on the current Dear ImGui context.
    m.guiContext = GuiContext::New::create(m.window, settingsFolder.empty() ? "" : settingsFolder + "imgui.ini");
    m.console = GuiConsole::New::create();
    log_set_console(m.console.get());
    m.loadFonts();
    make_imgui_style(ImGui::GetStyle());
    Config::KavoSettings& settings = host->getSettings();
    // Follows make_imgui_style, which resets every colour and would wipe out the chosen mode.
    apply_gui_color_mode(ImGui::GetStyle(), settings.gui_color_mode);
    // Application type 0 starts with the stored hide_gui choice; the others start with the GUI
    // shown, whatever is stored, unless it is locked.
    if (host->getApplicationType() == 0) {
        m.setGuiHidden(settings.window.hide_gui);
    } else if (!m.locked) {
        m.hidden = false;
        if (!settings.window.always_show_mouse && m.window != nullptr) {
            Window* w = m.window;
            m.window->postTask([w] { w->showCursor(); });
        }
    }
    // Copies of the values in force at start; later edits to the settings record do not alter
    // them.
    m.startupWindowMode = settings.window.window_mode;
    m.appSettingsState.vsyncAtStart = settings.window.vsync;
    m.appSettingsState.msaaAtStart = settings.window.msaa;
    m.appSettingsState.hmdSelectionAtStart = settings.window.hmd_selection;
}

// Only raises a flag: shouldQuit stays false until quitState becomes quit, which forceQuit sets at
// once.
void GuiManager::requestQuit() { impl->quitRequested = true; }
void GuiManager::forceQuit() { impl->quitState = QuitState::quit; }
bool GuiManager::shouldQuit() const { return impl->quitState == QuitState::quit; }
GuiManager::QuitState GuiManager::getQuitState() const { return impl->quitState; }
GuiConsole* GuiManager::getConsole() { return impl->console.get(); }
GuiContext* GuiManager::getGuiContext() { return &impl->guiContext; }
Config::WindowMode& GuiManager::startupWindowMode() { return impl->startupWindowMode; }
bool GuiManager::isGuiVisible() const { return !impl->hidden; }
void GuiManager::setGuiHidden(bool hidden) { impl->setGuiHidden(hidden); }
void GuiManager::toggleGuiHidden() { impl->setGuiHidden(!impl->hidden); }
void GuiManager::setGuiLocked(bool locked) {
    impl->locked = locked;
    if (locked) {
        // Set directly because setGuiHidden ignores calls once locked is true. Unlocking does not
        // bring the GUI back; that takes a separate setGuiHidden(false).
        impl->hidden = true;
    }
}
bool GuiManager::isModalShown() const { return impl->modalShown; }

bool GuiManager::wantsKeyboard() const {
    // The order of the tests matters: GetIO may only be called with a current context, so before
    // init this gives false.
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
void GuiManager::setConsoleExpanded(bool expanded) { impl->consoleExpanded = expanded; }
void GuiManager::openProject() { impl->openProject(); }
void GuiManager::saveProject() { impl->saveProject(); }
void GuiManager::saveProjectAs() { impl->saveProjectAs(); }
void GuiManager::convertRecordingToLive() { impl->convertRecordingToLive(); }
// Gives -1 when there is no host or it has no scene host, otherwise the importer's own result.
i32 GuiManager::importSceneFromMemory(const std::string& text) {
    SceneHost* sceneHost = impl->host != nullptr ? impl->host->getSceneHost() : nullptr;
    return sceneHost != nullptr ? import_entity_settings_text(sceneHost, text) : -1;
}
bool GuiManager::lastSaveFailed() const { return impl->saveFailed; }

// Draws what the last render() built, without starting a new frame. A modal is drawn even while
// the GUI is hidden. Unlike the end of drawPlayerGui, this does not look at whether a configurator
// is connected.
void GuiManager::renderDrawData() {
    if (!impl->hidden || impl->modalShown) {
        impl->guiContext.renderDrawData();
    }
}

// Builds and draws one whole GUI frame: begin, panels unless hidden, cursor rule, dialogs, render.
// The early return comes before beginFrame, so no frame is left open, and every frame begun
// reaches render().
void GuiManager::drawPlayerGui(CameraFps* camera, Camera* /*second*/, i32 /*showHmdSettings*/,
                               std::function<void()> sidebar, std::function<void()> menu) {
    Impl& m = *impl;
    if (!m.guiContext || m.host == nullptr) {
        return;
    }
    const bool remote = m.host->isConfiguratorConnected();
    const Vec2i display = m.guiSize(m.window != nullptr ? m.window->getWindowSize() : Vec2i{0, 0});
    const Vec2i framebuffer = m.guiSize(m.window != nullptr ? m.window->getRenderSize() : Vec2i{0, 0});
    m.guiContext.beginFrame(display, framebuffer);
    if (m.font != nullptr) {
        ImGui::PushFont(m.font);
    }
    if (m.window != nullptr) {
        // Cursor wrap is on only while the GUI is shown here and no configurator is connected.
        m.window->setCursorWrapEnabled(!m.hidden && !remote);
    }
    if (!m.hidden) {
        m.drawSidebar(sidebar, menu, display, camera);
        m.drawConsole(display);
        m.drawToolbar(camera, display);
        m.drawGizmoToolbar(display);
    }
    m.cursorRule();
    if (m.window != nullptr) {
        m.lastMousePosition = m.window->getRawCursorPosition();
    }
    // Outside the hidden test, so popups still appear while the panels are hidden.
    m.drawDialogs();
    if (m.font != nullptr) {
        ImGui::PopFont();
    }
    m.guiContext.render();
    // Tested after the dialogs, so a modal that opened or closed in this frame counts at once.
    // With a configurator connected the frame is built but not drawn here.
    if ((!m.hidden || m.modalShown) && !remote) {
        m.guiContext.renderDrawData();
    }
}

bool GuiManager::isDomeCalibrationImportRequested() const {
    return impl->domeCalibrationImportRequested;
}

void GuiManager::clearDomeCalibrationImportRequest() {
    // A request stays raised until it is cleared here, so whoever serves it must clear it or will
    // see it again.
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

void GuiManager::requestDomeCalibrationImport(const std::string& path) {
    // Import and export share this one path, so a second request made before the first is served
    // replaces the path for both.
    impl->domeCalibrationFilePath = path;
    impl->domeCalibrationImportRequested = true;
}

void GuiManager::requestDomeCalibrationExport(const std::string& path) {
    // Only the export path gets the ending; an import path is kept exactly as given.
    impl->domeCalibrationFilePath = with_ending(path, ".bin");
    impl->domeCalibrationExportRequested = true;
}

} // namespace Kavo
