// The GUI manager, file dialog, console and shortcuts over a headless window
// with a scripted host: quit and close confirmations (a failed save keeps the
// program running), the modal file dialog on real temp folders, the console's
// bounded store and repeat counters, shortcut texts.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>

#include <imgui_internal.h>

#include "gui/gizmo.h"
#include "gui/gui_console.h"
#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
#include "gui/gui_open_file.h"
#include "gui/imgui_user.h"
#include "gui_manager/shortcuts.h"
#include "gui_test_support.h"
#include "scene/scene_events.h"
#include "services/playback_controls/playback_controls.h"
#include "scene/scene_manager.h"
#include "utils/temp_folder.h"
#include "utils/window_utils.h"

namespace Kavo {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    test::ScopedTempFolder folder{"gui"};
    fs::path path = folder.root();
    std::string str() const { return path.string(); }
};

class FakeHost : public GuiHost {
public:
    Window* window = nullptr;
    Config::KavoSettings settings;
    Config::ProjectSettings project;
    std::string projectPath;
    std::string settingsDirectory; // empty: the GUI keeps no layout
    bool unsaved = false;
    bool saveSucceeds = true;
    int saves = 0;
    std::vector<std::string> savedTo;
    std::vector<std::string> loads;
    int closes = 0;

    Window* getWindow() override { return window; }
    Config::KavoSettings& getSettings() override { return settings; }
    Config::ProjectSettings& getProjectSettings() override { return project; }
    SceneManager* scenes = nullptr;
    SceneManager* getSceneManager() override { return scenes; }
    SceneHost* getSceneHost() override { return nullptr; }
    i32 getApplicationType() override { return 1; }
    std::string getApplicationName() override { return "Kavo Zirodava"; }
    std::string getProjectPath() override { return projectPath; }
    std::string getProjectDirectory() override { return ""; }
    std::string getDocsDirectory() override { return "/nonexistent/docs/"; }
    std::string getSettingsDirectory() override { return settingsDirectory; }
    bool hasUnsavedChanges() override { return unsaved; }
    bool saveProject(const std::string& path) override {
        ++saves;
        savedTo.push_back(path);
        if (saveSucceeds) {
            unsaved = false;
        }
        return saveSucceeds;
    }
    void requestLoadProject(const std::string& path) override { loads.push_back(path); }
    void requestCloseProject() override { ++closes; }
    bool importTemplate(const std::string&) override { return false; }
    bool exportTemplate(const std::string&) override { return false; }
    bool isConfiguratorConnected() override { return false; }
    r64 getFramesPerSecond() override { return 60.0; }
    bool canUndo() override { return false; }
    bool canRedo() override { return false; }
    std::string getGlInfo(i32) override { return "test"; }
    std::vector<bool> screenshots;
    void requestScreenshot(bool copyToClipboard) override { screenshots.push_back(copyToClipboard); }

    // The "Raw Recording" section: where its header row starts, its title
    // text and its content.
    ImVec2 rawRecordingHeader{-1, -1};
    std::function<std::string()> rawRecordingStatus;
    std::function<void()> rawRecordingGui;
    std::string getRawRecordingStatus() override {
        rawRecordingHeader = ImGui::GetCursorScreenPos();
        return rawRecordingStatus ? rawRecordingStatus() : std::string();
    }
    void drawRawRecordingGui() override {
        if (rawRecordingGui) {
            rawRecordingGui();
        }
    }
};

// A dialog host without the desktop's dialog: the in-window modal is used.
class ModalHost : public GuiOpenFileHost {
public:
    Window* window = nullptr;
    std::string lastPath;
    std::string projectDir;
    Window* getWindow() override { return window; }
    bool isConfiguratorConnected() override { return false; }
    std::string getLastFilePath() override { return lastPath; }
    void setLastFilePath(const std::string& path) override { lastPath = path; }
    std::string getProjectDirectory() override { return projectDir; }
    bool nativeDialogAvailable() override { return false; }
};

class GuiManagerTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        host.window = window.get();
        manager = GuiManager::create(window.get());
        manager->init(&host);
    }
    void TearDown() override {
        manager.reset();
        test::GuiFixture::TearDown();
    }
    void drawFrame() {
        window->updateInput();
        manager->drawPlayerGui(nullptr, nullptr, 1, {}, {});
    }
    // Down in one frame, up in the next (a press is seen while the key is down).
    void tapKey(i32 code) {
        key(code, true);
        drawFrame();
        key(code, false);
    }
    bool popupOpen(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w != nullptr && w->Active;
    }

    FakeHost host;
    std::unique_ptr<GuiManager> manager;
};

TEST_F(GuiManagerTest, QuitWithoutChangesAsksAndEnterQuits) {
    manager->requestQuit();
    drawFrame();
    EXPECT_TRUE(manager->isModalShown());
    EXPECT_FALSE(manager->shouldQuit());
    tapKey(257);
    EXPECT_TRUE(manager->shouldQuit());
}

TEST_F(GuiManagerTest, NoPromptOnExitQuitsAtOnce) {
    host.settings.window.force_quit_on_exit = true;
    manager->requestQuit();
    drawFrame();
    EXPECT_TRUE(manager->shouldQuit());
}

TEST_F(GuiManagerTest, SaveAndQuitWritesTheProjectThenQuits) {
    host.unsaved = true;
    // Outside the test folders: a name only; the fake host saves nothing.
    host.projectPath = "/tmp/p.qproj";
    manager->requestQuit();
    // The scene manager is absent: an empty project would quit at once, so
    // the fake reports unsaved changes and the dialog asks first.
    drawFrame();
    tapKey(257); // Enter = "Save and quit"
    EXPECT_EQ(host.saves, 1);
    EXPECT_TRUE(manager->shouldQuit());
}

TEST_F(GuiManagerTest, FailedSaveKeepsTheProgramRunning) {
    host.unsaved = true;
    // Outside the test folders: a name only; the fake host saves nothing.
    host.projectPath = "/tmp/p.qproj";
    host.saveSucceeds = false;
    manager->requestQuit();
    drawFrame();
    tapKey(257);
    drawFrame();
    EXPECT_EQ(host.saves, 1);
    EXPECT_FALSE(manager->shouldQuit());
    EXPECT_EQ(manager->getQuitState(), GuiManager::QuitState::none);
    EXPECT_TRUE(manager->lastSaveFailed());
    EXPECT_TRUE(manager->isModalShown()); // the dialog stays up with the error
    tapKey(256); // Escape cancels
    EXPECT_FALSE(manager->isModalShown());
    EXPECT_FALSE(manager->shouldQuit());
}

TEST_F(GuiManagerTest, FailedSaveAndCloseKeepsTheProject) {
    host.unsaved = true;
    // Outside the test folders: a name only; the fake host saves nothing.
    host.projectPath = "/tmp/p.qproj";
    host.saveSucceeds = false;
    manager->requestCloseProject();
    drawFrame();
    tapKey(257); // "Save and close"
    drawFrame();
    EXPECT_EQ(host.closes, 0);
    host.saveSucceeds = true;
    tapKey(257);
    EXPECT_EQ(host.closes, 1);
}

TEST_F(GuiManagerTest, HidingLockingAndCursorRule) {
    EXPECT_TRUE(manager->isGuiVisible());
    manager->toggleGuiHidden();
    EXPECT_FALSE(manager->isGuiVisible());
    manager->setGuiLocked(true);
    manager->setGuiHidden(false);
    manager->toggleGuiHidden();
    EXPECT_FALSE(manager->isGuiVisible());
    manager->setGuiLocked(false);
    EXPECT_FALSE(manager->isGuiVisible()); // unlocking does not show it
    manager->setGuiHidden(false);
    EXPECT_TRUE(manager->isGuiVisible());
}

// The window layout is kept in the folder of the program's settings (its
// per-user data folder), never in the working folder, and not at all for a
// host that names no folder.
TEST_F(GuiManagerTest, WindowLayoutIsKeptInTheSettingsFolderOnly) {
    const test::ScopedTempFolder temp("gui_layout");
    ASSERT_TRUE(temp.made());
    const std::string folder = temp.root() + "/";
    const std::filesystem::path inWorkingFolder = std::filesystem::current_path() / "imgui.ini";
    const bool workingCopyBefore = std::filesystem::exists(inWorkingFolder);
    const auto workingTimeBefore =
        workingCopyBefore ? std::filesystem::last_write_time(inWorkingFolder) : std::filesystem::file_time_type{};
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "settings folder" : "no folder");
        manager.reset();
        host.settingsDirectory = kept ? folder : std::string();
        manager = GuiManager::create(window.get());
        manager->init(&host);
        for (int i = 0; i < 2; ++i) {
            window->updateInput();
            manager->drawPlayerGui(nullptr, nullptr, 1,
                                   [] {
                                       ImGui::Begin("Layout Probe");
                                       ImGui::End();
                                   },
                                   {});
        }
        manager.reset(); // the layout is written as the GUI ends
        std::ifstream layout(folder + "imgui.ini");
        const std::string text((std::istreambuf_iterator<char>(layout)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find("[Window][Layout Probe]") != std::string::npos, kept) << text;
        std::filesystem::remove(folder + "imgui.ini");
    }
    EXPECT_EQ(std::filesystem::exists(inWorkingFolder), workingCopyBefore);
    if (workingCopyBefore) {
        EXPECT_EQ(std::filesystem::last_write_time(inWorkingFolder), workingTimeBefore);
    }
    manager = GuiManager::create(window.get());
    manager->init(&host);
}

TEST_F(GuiManagerTest, SidebarConsoleAndBarAreDrawn) {
    manager->getConsole()->addWarning("[WARN] disk almost full", "2026-01-01T00:00:00");
    drawFrame();
    drawFrame();
    ImGuiWindow* sidebar = ImGui::FindWindowByName("Kavo");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_FLOAT_EQ(sidebar->Size.x, KavoGuiWideWidth());
    EXPECT_NE(ImGui::FindWindowByName("Console"), nullptr);
    EXPECT_NE(ImGui::FindWindowByName("ConsoleMessage"), nullptr);
    EXPECT_NE(ImGui::FindWindowByName("Toolbar"), nullptr);
    // Hidden: nothing but dialogs.
    manager->setGuiHidden(true);
    drawFrame();
    EXPECT_FALSE(ImGui::FindWindowByName("Kavo")->Active);
}

// The sidebar's "Raw Recording" section holds the playback controls while a
// recording plays: its title follows the position but keeps the section's
// identity (it stays open), and the controls' button pauses the playback.
TEST_F(GuiManagerTest, RawRecordingSectionShowsThePlaybackControlsWhileARecordingPlays) {
    auto controls = PlaybackControls::create();
    i32 drawn = 0;
    ImVec2 content{-1, -1};
    host.rawRecordingStatus = [&] {
        return controls->isActive() ? " Playback (" + controls->getTimeText() + " s)" : std::string();
    };
    host.rawRecordingGui = [&] {
        ++drawn;
        content = ImGui::GetCursorScreenPos();
        controls->drawGui(host.project, "", nullptr);
    };
    drawFrame();
    drawFrame();
    EXPECT_EQ(drawn, 0) << "the section starts closed";
    ASSERT_GE(host.rawRecordingHeader.y, 0.0f) << "the section was not drawn in the sidebar";

    // Open it with a click on its header.
    moveMouse(ImVec2(host.rawRecordingHeader.x + 60, host.rawRecordingHeader.y + 8));
    drawFrame();
    mouseButton(true);
    drawFrame();
    mouseButton(false);
    drawFrame();
    ASSERT_GT(drawn, 0) << "the header click did not open the section";

    // A reader starts: the title changes, the section stays open and shows
    // the controls; their first button pauses.
    PlaybackSourceHandle reader = controls->getThreadedApi()->registerSource(0, 10'000'000'000);
    drawn = 0;
    drawFrame();
    ASSERT_GT(drawn, 0) << "the section closed when its title changed";
    ASSERT_TRUE(controls->isPlaying());
    moveMouse(ImVec2(content.x + 30, content.y + 8));
    drawFrame();
    mouseButton(true);
    drawFrame();
    mouseButton(false);
    drawFrame();
    EXPECT_FALSE(controls->isPlaying()) << "\"Pause Playback\" was not in the section";
    reader.reset();
}

TEST_F(GuiManagerTest, DomeOutputWithoutMonitorsUsesTheWindowSize) {
    host.settings.window.rendering_mode = Config::RenderingMode::dome;
    host.settings.window.window_mode = Config::WindowMode::fullscreen;
    drawFrame(); // headless: no monitor at all
    ImGuiWindow* sidebar = ImGui::FindWindowByName("Kavo");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_FLOAT_EQ(sidebar->Size.y, static_cast<float>(window->getWindowSize().y));
}

// The global shortcuts, with the default bindings, through scripted key records.
TEST_F(GuiManagerTest, ShortcutsActWithExactlyTheirModifiers) {
    SceneManager scenes;
    host.scenes = &scenes;
    Shortcuts shortcuts;
    auto& events = dynamic_cast<SceneEvents&>(scenes.getActiveSceneEvents());
    // One frame with the keys down, then one with them up; whether ResetView was raised.
    auto resetViewAfter = [&](std::vector<i32> keys) {
        std::vector<WindowEvent> down, up;
        for (i32 k : keys) {
            down.push_back(WindowEvent::key(k, 0, 1, 0));
            up.push_back(WindowEvent::key(k, 0, 0, 0));
        }
        test::push_frame(*window, down);
        shortcuts.update(host, manager.get());
        events.advanceFrame();
        const bool raised = events.happened(SceneEventType::ResetView);
        test::push_frame(*window, up);
        events.advanceFrame();
        return raised;
    };
    EXPECT_TRUE(resetViewAfter({341, 81}));       // Ctrl+Q
    EXPECT_FALSE(resetViewAfter({81}));           // Q alone
    EXPECT_FALSE(resetViewAfter({341, 340, 81})); // Ctrl+Shift+Q
    // A plug-in inhibiting shortcuts stops them all.
    events.raise(SceneEventType::InhibitShortcuts);
    events.advanceFrame();
    test::push_frame(*window, {WindowEvent::key(341, 0, 1, 0), WindowEvent::key(72, 0, 1, 0)});
    shortcuts.update(host, manager.get());
    EXPECT_TRUE(manager->isGuiVisible());
    events.advanceFrame();
    test::push_frame(*window, {WindowEvent::key(72, 0, 0, 0)});
    test::push_frame(*window, {WindowEvent::key(72, 0, 1, 0)}); // Ctrl still held: Ctrl+H
    shortcuts.update(host, manager.get());
    EXPECT_FALSE(manager->isGuiVisible());
    // Print Screen outside exclusive fullscreen is left to the desktop.
    events.advanceFrame();
    events.advanceFrame();
    test::push_frame(*window, {WindowEvent::key(341, 0, 0, 0), WindowEvent::key(283, 0, 1, 0)});
    shortcuts.update(host, manager.get());
    test::push_frame(*window, {WindowEvent::key(283, 0, 0, 0)});
    shortcuts.update(host, manager.get());
    EXPECT_TRUE(host.screenshots.empty());
    host.scenes = nullptr;
}

// The gizmo toolbar: a button takes its mode, pressing it again turns the
// gizmo off, an entity too close to the viewer refuses a new mode.
class GizmoToolbarTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        makeContext();
    }
};

TEST_F(GizmoToolbarTest, ButtonsSwitchModes) {
    Gizmo gizmo(nullptr);
    Config::EntitySettings entity;
    const Mat4 identity;
    auto place = [&](Vec3 viewer) {
        gizmo.update(identity, identity, identity, Ray{viewer, Vec3{0, 0, -1}}, Ray{viewer, Vec3{0, 0, -1}},
                     GizmoButtons{0, 0}, &entity);
    };
    place(Vec3{0, 0, 5});
    // Without the orbit button: translate, rotate and scale, 35 x 23 each at
    // x = 6 + 35 i, y = 8 in the panel.
    ImRect buttons[3];
    auto drawRecording = [&] {
        draw_gizmo_toolbar(gizmo, false);
        for (int i = 0; i < 3; ++i) {
            const ImVec2 min(ImGui::GetWindowPos().x + KavoGuiScale(6) + KavoGuiScale(35) * static_cast<float>(i),
                             ImGui::GetWindowPos().y + KavoGuiScale(8));
            buttons[i] = ImRect(min, ImVec2(min.x + KavoGuiScale(35), min.y + KavoGuiScale(23)));
        }
    };
    frame(drawRecording);
    clickAt(test::centre_of(buttons[1].Min, buttons[1].Max), drawRecording);
    EXPECT_EQ(gizmo.getMode(), GizmoMode::rotate);
    clickAt(test::centre_of(buttons[1].Min, buttons[1].Max), drawRecording);
    EXPECT_EQ(gizmo.getMode(), GizmoMode::none);
    place(Vec3{0, 0, 0.2f});
    ASSERT_TRUE(gizmo.isTooClose());
    clickAt(test::centre_of(buttons[2].Min, buttons[2].Max), drawRecording);
    EXPECT_EQ(gizmo.getMode(), GizmoMode::none);
    place(Vec3{0, 0, 5});
    clickAt(test::centre_of(buttons[2].Min, buttons[2].Max), drawRecording);
    EXPECT_EQ(gizmo.getMode(), GizmoMode::scale);
    // Without the orbit button an orbiting gizmo is turned off.
    gizmo.setMode(GizmoMode::orbit);
    frame(drawRecording);
    EXPECT_EQ(gizmo.getMode(), GizmoMode::none);
}

// --- File dialog ---

class FileDialogTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        makeContext();
        dialogHost.window = window.get();
    }
    u32 drawDialog(GuiOpenFile& dialog) {
        u32 state = 0;
        frame([&] { state = dialog.draw(); });
        return state;
    }
    // Enter down for one drawn frame, then up; the state after that frame.
    u32 enter(GuiOpenFile& dialog) {
        key(257, true);
        const u32 state = drawDialog(dialog);
        key(257, false);
        drawDialog(dialog);
        return state;
    }
    ModalHost dialogHost;
    TempFolder temp;
};

TEST_F(FileDialogTest, SaveRefusesAnEmptyNameOrAFolder) {
    GuiOpenFile dialog = GuiOpenFile::New::create(&dialogHost, "qproj", "Save project file", temp.str() + "/");
    ASSERT_TRUE(dialog.usesModal());
    drawDialog(dialog);
    drawDialog(dialog);
    EXPECT_EQ(enter(dialog), GuiOpenFileResult::Pending); // the path names a folder
    dialog = GuiOpenFile::New::create(&dialogHost, "qproj", "Save project file", temp.str() + "/new.qproj");
    drawDialog(dialog);
    drawDialog(dialog);
    ASSERT_EQ(enter(dialog), GuiOpenFileResult::Accepted);
    GuiOpenFileResult result = dialog.getResult();
    EXPECT_EQ(result.state, GuiOpenFileResult::Accepted);
    EXPECT_EQ(result.path, temp.str() + "/new.qproj");
    EXPECT_EQ(dialogHost.lastPath, temp.str() + "/");
    EXPECT_EQ(dialog.getResult().state, GuiOpenFileResult::Idle);
    EXPECT_EQ(drawDialog(dialog), GuiOpenFileResult::Idle);
}

TEST_F(FileDialogTest, OpenAcceptsOnlyExistingFilesAndEscapeCancels) {
    std::ofstream(temp.path / "a.qproj") << "config = {};\n";
    GuiOpenFile dialog = GuiOpenFile::New::open(&dialogHost, "qproj", "Open", temp.str() + "/missing.qproj");
    drawDialog(dialog);
    drawDialog(dialog);
    EXPECT_EQ(enter(dialog), GuiOpenFileResult::Pending);
    key(256, true);
    EXPECT_EQ(drawDialog(dialog), GuiOpenFileResult::Cancelled);
    key(256, false);

    dialog = GuiOpenFile::New::open(&dialogHost, "qproj", "Open", (temp.path / "a.qproj").string());
    drawDialog(dialog);
    drawDialog(dialog);
    EXPECT_EQ(enter(dialog), GuiOpenFileResult::Accepted);
}

TEST_F(FileDialogTest, RelativePathsCompareWholeComponents) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"/data/proj/scenes/a.qscene", "/data/proj/", "./scenes/a.qscene"},
        {"/data/proj/a.png", "/data/proj", "./a.png"},
        {"/data/project2/a.png", "/data/proj/", "/data/project2/a.png"}, // same prefix text, other folder
        {"/other/a.png", "/data/proj/", "/other/a.png"},
        {"/data/proj/a.png", "", "/data/proj/a.png"},
    };
    for (const auto& [path, folder, expected] : cases) {
        EXPECT_EQ(gui_relative_to_project(path, folder), expected) << path << " in " << folder;
    }
    fs::create_directories(temp.path / "x");
    EXPECT_EQ(nearest_existing_directory(temp.str() + "/x/y/z.txt"), temp.str() + "/x/");
}

TEST_F(FileDialogTest, PickersDeliverOnlyToTheirTag) {
    std::ofstream(temp.path / "clip.png") << "png";
    gui_open_file_set_default_host(&dialogHost);
    dialogHost.lastPath = temp.str() + "/clip.png";
    GuiOpenFile shared;
    KavoPickedPath first, second;
    bool gotFirst = false, gotSecond = false;
    ImVec2 firstButton;
    auto body = [&] {
        gotFirst = KavoFilePicker("First", "png", shared, &first) || gotFirst;
        firstButton = test::centre_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        gotSecond = KavoFilePicker("Second", "png", shared, &second) || gotSecond;
    };
    frame(body);
    moveMouse(firstButton);
    frame(body);
    mouseButton(true);
    frame(body);
    mouseButton(false);
    frame(body);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.getTag(), "First");
    frame(body);
    frame(body);
    key(257, true); // the modal starts at the last path, the file itself
    frame(body);
    key(257, false);
    frame(body);
    gui_open_file_set_default_host(nullptr);
    EXPECT_TRUE(gotFirst);
    EXPECT_EQ(first.path, temp.str() + "/clip.png");
    EXPECT_FALSE(gotSecond);
}

// --- Console ---

TEST(GuiConsoleTest, KeepsAtMost5001LinesWithRepeatCounters) {
    GuiConsole console;
    for (int i = 0; i < 5000; ++i) {
        console.addInfo("line " + std::to_string(i), "t");
    }
    EXPECT_EQ(console.lineCount(), 5000u);
    console.addInfo("line 5000", "t");
    EXPECT_EQ(console.lineCount(), 5001u);
    console.addError("line 5001", "t");
    EXPECT_EQ(console.lineCount(), 5001u);
    auto lines = console.copyLines();
    EXPECT_EQ(lines.front().text, "line 1");
    EXPECT_EQ(lines.back().level, 2);
    console.setLastLineCount(3);
    EXPECT_EQ(console.copyLines().back().count, 3);
    console.clear();
    EXPECT_EQ(console.lineCount(), 0u);
    console.setLastLineCount(7); // no line: nothing happens
    console.addWarning("w", "2026-01-01T00:00:00");
    EXPECT_EQ(console.allLinesText(), "2026-01-01T00:00:00 w\n");
}

// --- Shortcuts ---

TEST(ShortcutTextTest, Table) {
    auto make = [](i32 key, bool ctrl, bool shift, bool alt, bool super) {
        Config::KeyboardShortcut s;
        s.key = static_cast<Key>(key);
        s.ctrl_down = ctrl;
        s.shift_down = shift;
        s.alt_down = alt;
        s.super_down = super;
        return s;
    };
    const std::pair<Config::KeyboardShortcut, const char*> cases[] = {
        {make(81, true, false, false, false), "Ctrl+Q"},
        {make(257, false, false, true, false), "Alt+Enter"},
        {make(283, false, false, false, false), "PrintScreen"},
        {make(65, true, true, false, false), "Ctrl+Shift+A"},
        {make(-1, true, false, false, false), ""},
        {make(290, false, true, true, true), "Shift+Alt+Super+F1"},
        {make(5000, true, false, false, false), "Ctrl+Unknown"}, // a corrupt settings file
    };
    for (const auto& [shortcut, text] : cases) {
        EXPECT_EQ(shortcut_to_string(shortcut), text);
    }
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// The desktop's dialog through a fake zenity first on PATH: it records its
// arguments and answers as the test says (exit 0 with a path, 1 cancel, other failure).
class NativeDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        const char* display = std::getenv("DISPLAY");
        oldDisplay = display != nullptr ? display : "";
        hadDisplay = display != nullptr;
        setenv("PATH", (temp.str() + ":" + oldPath).c_str(), 1);
        setenv("DISPLAY", ":97", 1); // zenity is fake: any display name does
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        if (hadDisplay) {
            setenv("DISPLAY", oldDisplay.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    void fakeZenity(int status, const std::string& answer) {
        const fs::path script = temp.path / "zenity";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (temp.path / "args.txt").string()
                              << "'\nprintf '%s\\n' '" << answer << "'\nexit " << status << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }
    std::string args() {
        std::ifstream in(temp.path / "args.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits until the answer arrives (the dialog runs on its own thread).
    GuiOpenFileResult await(GuiOpenFile& dialog) {
        for (int i = 0; i < 2000; ++i) {
            if (dialog.getState() != GuiOpenFileResult::Pending) {
                return dialog.getResult();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the file dialog never answered";
        return {};
    }
    class NativeHost : public ModalHost {
    public:
        bool nativeDialogAvailable() override { return native_dialog_available(); }
    };
    TempFolder temp;
    std::string oldPath;
    std::string oldDisplay;
    bool hadDisplay = false;
    NativeHost host;
};

TEST_F(NativeDialogTest, ChosenCancelledAndFailed) {
    fakeZenity(0, temp.str() + "/proj/a.qproj");
    ASSERT_TRUE(native_dialog_available());
    host.projectDir = temp.str() + "/proj/";
    GuiOpenFile open = GuiOpenFile::New::open(&host, "qproj,qscene", "Open project file", "");
    EXPECT_FALSE(open.usesModal());
    GuiOpenFileResult chosen = await(open);
    EXPECT_EQ(chosen.state, GuiOpenFileResult::Accepted);
    EXPECT_EQ(chosen.path, temp.str() + "/proj/a.qproj");
    EXPECT_EQ(chosen.relativePath, "./a.qproj");
    EXPECT_NE(args().find("--file-filter=*.qproj *.qscene"), std::string::npos) << args();
    EXPECT_EQ(args().find("--save"), std::string::npos);

    fakeZenity(1, "");
    GuiOpenFile save = GuiOpenFile::New::create(&host, "qproj", "Save", temp.str() + "/x.qproj");
    EXPECT_EQ(await(save).state, GuiOpenFileResult::Cancelled);
    EXPECT_NE(args().find("--save"), std::string::npos);
    EXPECT_NE(args().find("--filename=" + temp.str() + "/x.qproj"), std::string::npos);

    fakeZenity(5, "");
    GuiOpenFile pick = GuiOpenFile::New::pickFolder(&host, "Pick", "");
    GuiOpenFileResult failed = await(pick);
    EXPECT_EQ(failed.state, GuiOpenFileResult::Idle);
    EXPECT_TRUE(failed.path.empty());
    EXPECT_NE(args().find("--directory"), std::string::npos);
}

} // namespace
} // namespace Kavo
