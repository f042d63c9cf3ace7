// The project and application settings panels in headless Dear ImGui frames
// with scripted mouse input: rows by application type, the records they
// edit, values from files outside a widget's range clamped, restart notices,
// the startup scene, log filters, custom monitor layouts, and the corner
// records of the separate projections.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "config/kavo_settings_support.h"
#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
#include "gui/imgui_user.h"
#include "gui_manager/settings_panels.h"
#include "gui_test_support.h"
#include "scene/scene_listing.h"
#include "scene_test_support.h"
#include "utils/log.h"

namespace Kavo {
namespace {

// A scripted GuiHost. Tests set the plain fields to choose what the panels see, and the counters
// and vectors record what the panels call back. The remaining queries give fixed answers.
class PanelHost : public GuiHost {
public:
    Window* window = nullptr;
    i32 appType = 0;
    Config::KavoSettings settings;
    Config::ProjectSettings ownProject;
    // Points at the host's own record unless a test aims it at the record of a local scene host.
    // Such a test must point it back before that local goes out of scope.
    Config::ProjectSettings* project = &ownProject;
    SceneManager* scenes = nullptr;
    bool dome = false;
    bool cylindrical = false;
    // Holds one entry per call, in order, so a test can check the sequence and also that no extra
    // call was made on frames where nothing changed.
    std::vector<bool> forceFeedbackSwitches;
    // The panel counters here only grow. A test either sets one to zero before drawing or compares
    // it with a count taken earlier.
    int forceFeedbackPanels = 0;
    int inputSyncPanels = 0;
    int domePanels = 0;
    std::vector<std::string> packingInfo;

    Window* getWindow() override { return window; }
    Config::KavoSettings& getSettings() override { return settings; }
    Config::ProjectSettings& getProjectSettings() override { return *project; }
    SceneManager* getSceneManager() override { return scenes; }
    SceneHost* getSceneHost() override { return nullptr; }
    i32 getApplicationType() override { return appType; }
    std::string getApplicationName() override { return "Kavo Zirodava"; }
    std::string getProjectPath() override { return ""; }
    std::string getProjectDirectory() override { return ""; }
    std::string getDocsDirectory() override { return "/nonexistent/docs/"; }
    bool hasUnsavedChanges() override { return false; }
    bool saveProject(const std::string&) override { return false; }
    void requestLoadProject(const std::string&) override {}
    void requestCloseProject() override {}
    bool importTemplate(const std::string&) override { return false; }
    bool exportTemplate(const std::string&) override { return false; }
    bool isConfiguratorConnected() override { return false; }
    r64 getFramesPerSecond() override { return 60.0; }
    bool canUndo() override { return false; }
    bool canRedo() override { return false; }
    std::string getGlInfo(i32) override { return "test"; }
    void setForceFeedbackEnabled(bool enabled) override { forceFeedbackSwitches.push_back(enabled); }
    void drawForceFeedbackGui() override { ++forceFeedbackPanels; }
    void drawInputSyncGui() override { ++inputSyncPanels; }
    bool isDomeRendererAvailable() override { return dome; }
    void drawDomeRendererGui() override { ++domePanels; }
    bool isCylindricalRendererAvailable() override { return cylindrical; }
    // Entities named "rz..." stand for remote streamers.
    bool isRemoteStreamer(Entity& entity) override { return entity.getName().rfind("rz", 0) == 0; }
    void drawVideoPackingInfo(Entity& entity) override { packingInfo.push_back(entity.getName()); }
    // The scene room's listings, as the engine's host gives them.
    std::vector<SceneChoice> getSceneChoices() override { return list_scene_choices(scenes); }
    std::vector<Entity*> getActiveSceneRemoteStreamers() override {
        return active_scene_remote_streamers(*this, scenes);
    }
};

// Drives the panels in a loop: a frame records each reported item's rectangle and the drawn text,
// a helper aims input at a recorded rectangle, and the next frames take that input in. An item can
// therefore be clicked only if the last frame drew it.
class SettingsPanelsTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        makeContext();
        host.window = window.get();
        // The state reaches these two values through pointers, so whatever a panel writes there
        // lands in the fixture's members.
        state.restartForFullscreen = &restart;
        state.startupWindowMode = &startupMode;
        // The lambda captures nothing, so the fixture travels through the user pointer. Rectangles
        // are keyed by the full label, and a second item with the same label in one frame replaces
        // the first.
        KavoSetItemProbe(
            [](void* user, const char* label, ImVec2 min, ImVec2 max) {
                static_cast<SettingsPanelsTest*>(user)->items[label] = ImRect(min, max);
            },
            this);
    }
    void TearDown() override {
        // The probe holds a raw pointer to this fixture. It is removed first, so no frame drawn
        // afterwards can write into a destroyed map.
        KavoSetItemProbe(nullptr, nullptr);
        test::GuiFixture::TearDown();
    }

    // One frame of a body in a sidebar-tall window; the items it reported
    // and every text it drew are kept.
    void draw(const std::function<void()>& body) {
        // Emptied per frame, so drawn() speaks of the latest frame alone and a row that has
        // disappeared can no longer be clicked.
        items.clear();
        window->updateInput();
        gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        // As tall as the whole window, not the 560 of frame(), because a scripted click reaches a
        // row only where it is visible.
        ImGui::SetNextWindowSize(ImVec2(760, static_cast<float>(window->getWindowSize().y)));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Depth 0 keeps the log from opening tree nodes by itself, so the text holds only what the
        // panel shows in its present open or closed state.
        ImGui::LogToBuffer(0);
        body();
        // Copied before LogFinish, which clears the buffer.
        text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        gui.render();
    }
    void project() {
        draw([&] { draw_project_settings_gui(host, nullptr); });
    }
    void application() {
        draw([&] { draw_application_settings_gui(host, state, nullptr); });
    }
    // Click on the item reported under `label` in the last frame.
    void click(const std::string& label, const std::function<void()>& body) {
        // The count is checked before the lookup because operator[] would insert an empty
        // rectangle for an unknown label, and drawn() would then report it as present. A failure
        // returns from this helper only; the calling test carries on.
        ASSERT_EQ(items.count(label), 1u) << label << " was not drawn";
        // A copy, not a reference: the first draw below clears the map.
        const ImRect r = items[label];
        moveMouse(test::centre_of(r.Min, r.Max));
        draw(body);
        // Press and release get a frame each, since a widget becomes active on the press and
        // reports the click on a release over it. On return, items and text describe the release
        // frame, so rows drawn after the clicked widget already follow its new value.
        mouseButton(true);
        draw(body);
        mouseButton(false);
        draw(body);
    }
    // Opens the combo reported under `label` and picks its item at `index`.
    void choose(const std::string& label, int index, const std::function<void()>& body) {
        click(label, body);
        draw(body); // a popup is placed in the frame after it first appears
        ImGuiContext& g = *GImGui;
        // An empty stack means that the click opened nothing. The last entry is the popup opened
        // most recently, here the combo's list, and its window pointer stays null until the popup
        // has been drawn.
        ASSERT_FALSE(g.OpenPopupStack.empty()) << label << " did not open";
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        ASSERT_NE(popup, nullptr);
        // Items sit one text line plus the vertical spacing apart, and the pointer aims at the
        // middle of a line. With a text height of 13 and a spacing of 4, item 2 is hit 2 * 17 +
        // 6.5 = 40.5 below the start of the list. The index counts from 0.
        const float row = ImGui::GetTextLineHeight() + g.Style.ItemSpacing.y;
        const ImVec2 at(popup->Pos.x + 30, popup->DC.CursorStartPos.y + row * static_cast<float>(index) +
                                               ImGui::GetTextLineHeight() / 2);
        moveMouse(at);
        draw(body);
        mouseButton(true);
        draw(body);
        mouseButton(false);
        draw(body);
        // The pick is made inside the list, after the combo's own line was drawn in that frame.
        // One more frame lets the text show the new choice.
        draw(body);
    }
    // Matches any part of the drawn text, whereas drawn() needs the exact label, including a part
    // after "##" that is not displayed.
    bool shows(const std::string& s) const { return text.find(s) != std::string::npos; }
    bool drawn(const std::string& label) const { return items.count(label) == 1; }

    PanelHost host;
    ApplicationSettingsState state;
    bool restart = false;
    Config::WindowMode startupMode = Config::WindowMode::windowed;
    std::map<std::string, ImRect> items;
    std::string text;
};

// --- Project settings ---

TEST_F(SettingsPanelsTest, ProjectRowsFollowTheApplicationTypeAndEditTheirRecord) {
    struct Case {
        i32 appType;
        Config::CameraBackgroundBehaviour background;
        bool colour;     // "Background Color" shown
        bool streamColour; // ... editing the stream settings' colour
        bool packing;    // "Auto Video Packing" shown
        bool inputSync;  // the input sync panel drawn
    };
    using B = Config::CameraBackgroundBehaviour;
    // The same background value gives different rows by type: with hide, type 0 shows its own
    // colour, type 1 shows none and type 2 shows the stream's. Packing appears for type 0 alone,
    // and input sync for types 0 and 1.
    const Case cases[] = {
        {0, B::show_for_both, false, false, true, true},
        {0, B::hide, true, false, true, true},
        {0, B::only_for_orbit, true, false, true, true},
        {1, B::hide, false, false, false, true},
        {2, B::hide, true, true, false, false},
        {2, B::show_for_both, false, false, false, false},
    };
    float nudge = 0; // each drag starts elsewhere: two quick presses at one place make a double click
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.appType << " background " << static_cast<int>(c.background));
        host.appType = c.appType;
        // Each case starts from a fresh record, so a colour dragged in one case cannot carry over.
        // Dear ImGui's own state does carry over, which is why the drag position has to shift.
        host.ownProject = Config::ProjectSettings{};
        host.ownProject.background_behaviour = c.background;
        host.inputSyncPanels = 0;
        project();
        EXPECT_EQ(drawn("Background Color"), c.colour);
        EXPECT_EQ(drawn("Auto Video Packing"), c.packing);
        EXPECT_EQ(host.inputSyncPanels > 0, c.inputSync);
        EXPECT_TRUE(drawn("Camera Eye") && drawn("Show Grid") && drawn("Grid Height") && drawn("Startup Scene"));
        EXPECT_FALSE(drawn("Fog Color"));
        if (c.colour) {
            // The colour's red channel: its first field, dragged to the right.
            const ImRect r = items["Background Color"];
            // A point 12 pixels inside the left edge falls in the first field. The three cases
            // that show a colour press at 12, 22 and 32 pixels.
            const ImVec2 red(r.Min.x + 12 + nudge, (r.Min.y + r.Max.y) / 2);
            nudge += 10;
            // Both colours are remembered, so the checks show that the right record changed and
            // also that the other was left alone.
            const Vec3 before = host.ownProject.background_color;
            const Vec3 streamBefore = host.ownProject.stream_settings.background_color;
            moveMouse(red);
            project();
            mouseButton(true);
            project();
            // The pointer moves in a frame of its own while the button is held. The field must
            // already be active from the press for the 60 pixels to count as a drag.
            moveMouse(ImVec2(red.x + 60, red.y));
            project();
            mouseButton(false);
            project();
            const bool ownChanged = host.ownProject.background_color.x != before.x;
            const bool streamChanged = host.ownProject.stream_settings.background_color.x != streamBefore.x;
            EXPECT_EQ(ownChanged, !c.streamColour);
            EXPECT_EQ(streamChanged, c.streamColour);
        }
    }
}

TEST_F(SettingsPanelsTest, FogRowsAppearWithFogAndForceFeedbackSwitchesTheService) {
    host.appType = 0;
    auto body = [&] { draw_project_settings_gui(host, nullptr); };
    project();
    click("Fog", body);
    EXPECT_TRUE(host.ownProject.use_fog);
    // No further frame is needed: the fog rows come after the checkbox, so the frame that flips
    // use_fog draws them too.
    EXPECT_TRUE(drawn("Fog Color") && drawn("Fog Start") && drawn("Fog End"));

    click("Force Feedback", body);
    EXPECT_TRUE(host.ownProject.force_feedback.enabled);
    EXPECT_GT(host.forceFeedbackPanels, 0);
    click("Force Feedback", body);
    EXPECT_FALSE(host.ownProject.force_feedback.enabled);
    // The two clicks took six frames, yet the service was switched exactly twice: once per change,
    // not once per frame.
    EXPECT_EQ(host.forceFeedbackSwitches, (std::vector<bool>{true, false}));
    // Taken after the click, because its first frames still had force feedback on and could draw
    // the panel. Only the next frame must leave the count unchanged.
    const int panels = host.forceFeedbackPanels;
    project();
    EXPECT_EQ(host.forceFeedbackPanels, panels) << "no panel while off";
}

TEST_F(SettingsPanelsTest, StartupSceneNamesTheScenesAndStoresTheChosenUuid) {
    SceneTest::TestHost scenes(0);
    scenes.manager.init(&scenes);
    scenes.manager.addScene();
    scenes.manager.addScene();
    std::vector<Uuid> uuids;
    // The uuids are kept in the manager's order, which is also the combo's order. Items 0 to 2 are
    // the scenes and item 3 is the default entry, stored as a nil uuid.
    for (auto& scene : scenes.manager.getScenes()) {
        uuids.push_back(scene->getUuid());
    }
    ASSERT_EQ(uuids.size(), 3u);
    host.scenes = &scenes.manager;
    host.project = &scenes.project;
    auto body = [&] { draw_project_settings_gui(host, nullptr); };

    // A uuid that names no scene shows "Default (Last)".
    scenes.project.startup_scene = generate_uuid();
    project();
    EXPECT_TRUE(shows("Default (Last)"));

    choose("Startup Scene", 1, body);
    EXPECT_EQ(scenes.project.startup_scene, uuids[1]);
    // Holds because choose() draws a frame after the pick; the combo's line then names the scene.
    EXPECT_FALSE(shows("Default (Last)"));
    choose("Startup Scene", 3, body); // the last item
    EXPECT_TRUE(scenes.project.startup_scene.isNil());
    // The scene host is a local of this test, while the panel host lives on in the fixture, so
    // both pointers are taken off it before it is destroyed.
    host.scenes = nullptr;
    host.project = &host.ownProject;
}

TEST_F(SettingsPanelsTest, RemoteStreamersAreListedDepthFirstUnderVideoPacking) {
    SceneTest::TestHost scenes(0);
    scenes.manager.init(&scenes);
    Entity* root = scenes.manager.getActiveScene()->getRootEntity();
    ASSERT_NE(root, nullptr);
    auto add = [&scenes](Entity* parent, const std::string& name) {
        Config::EntitySettings record = SceneTest::make_record(name);
        auto child = std::make_unique<Entity>(&scenes, &record);
        // The raw pointer is taken before the move, since the parent owns the child from addChild
        // on. It is valid only as long as the tree keeps the entity.
        Entity* raw = child.get();
        parent->addChild(std::move(child), record);
        return raw;
    };
    Entity* a = add(root, "rz-a");
    add(a, "plain");
    Entity* c = add(a, "rz-c");
    Entity* d = add(root, "rz");
    ASSERT_TRUE(a != nullptr && c != nullptr && d != nullptr);
    // The tree is root -> (rz-a -> (plain, rz-c), rz). Visiting each parent before its children
    // gives a, c, d; going level by level would give a, d, c. The entity "plain" is passed over
    // because its name lacks the prefix.
    EXPECT_EQ(collect_remote_streamers(host, root), (std::vector<Entity*>{a, c, d}));

    host.scenes = &scenes.manager;
    host.project = &scenes.project;
    scenes.project.automatic_video_packing = true;
    auto body = [&] { draw_project_settings_gui(host, nullptr); };
    project();
    click("Auto Video Packing Settings", body);
    EXPECT_TRUE(drawn("Apply Auto Crop"));
    EXPECT_TRUE(drawn("rz-a") && drawn("rz-c") && drawn("rz"));
    click("rz-c", body);
    // "rz" is listed after "rz-c", so the last entry would be "rz" if that closed row asked for
    // its info as well.
    EXPECT_EQ(host.packingInfo.back(), "rz-c");
    host.scenes = nullptr;
    host.project = &host.ownProject;
}

// --- Application settings ---

TEST_F(SettingsPanelsTest, RenderingModeKeepsOnlyOfferedValues) {
    using M = Config::RenderingMode;
    struct Case {
        i32 appType;
        bool dome;
        M stored;
        Config::WindowMode windowMode;
        M after;
        const char* notice; // text that must show, or null
    };
    // A mode that is not on offer falls back to single projection: dome without its renderer, the
    // unknown value 42, or separate projections for type 2. Cylindrical is the exception: it is
    // kept without its renderer and only brings up a notice.
    const Case cases[] = {
        {0, false, M::dome, Config::WindowMode::fullscreen, M::single_projection, "Single Projection"},
        {0, true, M::dome, Config::WindowMode::windowed, M::dome, "Dome Renderer inactive in Windowed Mode"},
        {0, true, M::dome, Config::WindowMode::fullscreen, M::dome, nullptr},
        {0, false, M::cylindrical, Config::WindowMode::windowed, M::cylindrical, "Cylindrical Renderer not available"},
        {0, false, static_cast<M>(42), Config::WindowMode::windowed, M::single_projection, nullptr},
        {2, true, M::separate_projections, Config::WindowMode::windowed, M::single_projection, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.appType << " stored " << static_cast<int>(c.stored));
        host.appType = c.appType;
        host.dome = c.dome;
        host.domePanels = 0;
        host.settings = Config::KavoSettings{};
        host.settings.window.rendering_mode = c.stored;
        host.settings.window.window_mode = c.windowMode;
        application();
        EXPECT_EQ(host.settings.window.rendering_mode, c.after);
        // The row belongs to type 0, but the last case shows that the stored mode is corrected
        // even when the row is not drawn.
        EXPECT_EQ(drawn("Rendering Mode"), c.appType == 0);
        if (c.notice != nullptr) {
            EXPECT_TRUE(shows(c.notice)) << text;
        }
        // True for the third case alone: the first falls back to single projection and the second
        // keeps dome but runs windowed.
        const bool domePanel = c.after == M::dome && c.windowMode != Config::WindowMode::windowed;
        EXPECT_EQ(host.domePanels > 0, domePanel);
    }
}

TEST_F(SettingsPanelsTest, RestartNoticesCompareWithTheStartValues) {
    struct Case {
        const char* name;
        // Each setting is paired with its value at the start, and a restart is asked for only
        // where the two differ. With vsync true in the record and false at the start, the notice
        // says "enable"; the reverse says "disable".
        bool vsync, vsyncAtStart, msaa, msaaAtStart;
        bool syncSource, idleCap;
        Config::HmdSelection hmd;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    using H = Config::HmdSelection;
    // The override notice goes by the start value, not by the record. It shows in the third case,
    // where VSync is off in the record but was on at the start, and stays hidden in the second,
    // where it is the other way round.
    const Case cases[] = {
        {"nothing changed", true, true, true, true, false, false, H::none, {},
         {"Restart application", "VSync overrides"}},
        {"vsync on in the file", true, false, true, true, true, false, H::none,
         {"Restart application to enable VSync", "(This will also disable Video Sync)"}, {"VSync overrides"}},
        {"vsync off in the file", false, true, true, true, false, true, H::none,
         {"Restart application to disable VSync", "VSync overrides Video Sync/Framerate Cap"}, {"enable VSync"}},
        {"msaa off", true, true, false, true, false, false, H::none, {"Restart application to disable MSAA"}, {}},
        {"msaa on", true, true, true, false, false, false, H::none, {"Restart application to enable MSAA"}, {}},
        {"hmd changed", true, true, true, true, false, false, H::any,
         {"Restart application to change HMD Selection"}, {}},
    };
    host.appType = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.settings = Config::KavoSettings{};
        host.ownProject = Config::ProjectSettings{};
        host.settings.window.vsync = c.vsync;
        host.settings.window.msaa = c.msaa;
        host.settings.window.hmd_selection = c.hmd;
        state.vsyncAtStart = c.vsyncAtStart;
        state.msaaAtStart = c.msaaAtStart;
        // Fixed at none for all cases, so only the last one, which stores any, differs from its
        // start value.
        state.hmdSelectionAtStart = H::none;
        if (c.syncSource) {
            // A uuid that is set stands for a chosen sync source. The fresh project record above
            // leaves it unset for the other cases.
            host.ownProject.player_sync_source = generate_uuid();
        }
        host.ownProject.use_idle_framerate_cap = c.idleCap;
        application();
        for (const char* s : c.shown) {
            EXPECT_TRUE(shows(s)) << s << "\n" << text;
        }
        for (const char* s : c.hidden) {
            EXPECT_FALSE(shows(s)) << s << "\n" << text;
        }
    }
}

TEST_F(SettingsPanelsTest, TogglingVsyncInThePanelNeedsNoRestart) {
    host.appType = 0;
    state.vsyncAtStart = true;
    host.settings.window.vsync = true;
    auto body = [&] { draw_application_settings_gui(host, state, nullptr); };
    application();
    // The panel's checkbox changes the setting and the start value together, so they still agree
    // and no notice appears. Changing the record alone leaves the start value behind, which is
    // what brings the notice up.
    click("VSync", body);
    EXPECT_FALSE(host.settings.window.vsync);
    EXPECT_FALSE(state.vsyncAtStart);
    // The common beginning of the notices, so neither the enable nor the disable wording can slip
    // through.
    EXPECT_FALSE(shows("Restart application to"));
    // The settings file changes it while running: now a restart is needed.
    host.settings.window.vsync = true;
    application();
    EXPECT_TRUE(shows("Restart application to enable VSync"));
}

TEST_F(SettingsPanelsTest, CommonRowsEditTheApplicationRecord) {
    struct Case {
        i32 appType;
        const char* label;
        // Reads the field when called, through the reference to the host's settings, so one
        // function serves before and after the click.
        std::function<bool()> value;
    };
    host.appType = 2;
    Config::KavoSettings& s = host.settings;
    const Case cases[] = {
        {2, "Mouse Inverted", [&] { return s.window.mouse_inverted; }},
        {2, "Inhibit Mouse Look", [&] { return s.window.inhibit_mouse_look; }},
        {2, "Full Project Files", [&] { return s.create_full_project_files; }},
        {2, "No Prompt on Exit", [&] { return s.window.force_quit_on_exit; }},
        {2, "Prevent Shutdown While Streaming", [&] { return s.prevent_shutdown_while_streaming; }},
        {2, "Shrink View When GUI Visible", [&] { return s.window.shrink_view_when_gui_visible; }},
        {2, "Hide GUI on Startup", [&] { return s.window.hide_gui; }},
        {2, "Enable Crash Uploader", [&] { return s.enable_crash_uploader; }},
        {0, "MSAA", [&] { return s.window.msaa; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        host.appType = c.appType;
        auto body = [&] { draw_application_settings_gui(host, state, nullptr); };
        application();
        // The default is read, not assumed. The test asks only that a click flips the value, so it
        // holds when a default changes.
        const bool before = c.value();
        click(c.label, body);
        EXPECT_EQ(c.value(), !before);
    }
    host.appType = 0;
    application();
    EXPECT_FALSE(drawn("Prevent Shutdown While Streaming"));
    EXPECT_TRUE(drawn("HMD Selection"));
    host.appType = 1;
    application();
    EXPECT_FALSE(drawn("HMD Selection") || drawn("VSync") || drawn("Rendering Mode"));

    // The colour mode reaches the style at once.
    auto body = [&] { draw_application_settings_gui(host, state, nullptr); };
    application();
    choose("GUI Color Mode", 1, body);
    EXPECT_EQ(s.gui_color_mode, Config::GuiColorMode::monochrome);
    // Checked on the live style: 205 / 255 is about 0.804, the red share of the text colour in
    // monochrome mode. No new context is made in between.
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 205.0f / 255.0f);
}

// Values read from a settings file outside a widget's range are clamped into
// it (not used raw); a level the log names nothing for does not end the process.
TEST_F(SettingsPanelsTest, ValuesFromFilesOutsideTheirRangeAreClamped) {
    // NaN compares false with both limits, so a plain clamp would pass it through. The cases below
    // expect the lower limit instead: 0 for the eye separation and 1 for the vertical field of
    // view.
    const r32 nan = std::numeric_limits<r32>::quiet_NaN();
    struct Case {
        const char* name;
        // Besides the value under test, set puts the record into the mode that the value belongs
        // to, such as separate projections for the monitor counts.
        std::function<void(Config::KavoSettings&)> set;
        std::function<bool(const Config::KavoSettings&)> check;
    };
    using L = Config::SeparateProjectionLayout;
    // The checks read the record after the frame, so the corrected value must be stored, not just
    // displayed. Both parts of a pair are limited separately: counts of 0 and 50 become 1 and 20.
    // An unknown layout such as 17 becomes horizontal.
    const Case cases[] = {
        {"eye separation high", [](auto& s) { s.window.use_3d = true; s.window.eye_separation_3d = 5.0f; },
         [](const auto& s) { return s.window.eye_separation_3d == 0.2f; }},
        {"eye separation negative", [](auto& s) { s.window.use_3d = true; s.window.eye_separation_3d = -1.0f; },
         [](const auto& s) { return s.window.eye_separation_3d == 0.0f; }},
        {"eye separation nan", [&](auto& s) { s.window.use_3d = true; s.window.eye_separation_3d = nan; },
         [](const auto& s) { return s.window.eye_separation_3d == 0.0f; }},
        {"monitor counts",
         [](auto& s) {
             s.window.rendering_mode = Config::RenderingMode::separate_projections;
             s.window.per_monitor_projections_override_monitors = true;
             s.window.per_monitor_projections_monitors = Vec2i{0, 50};
         },
         [](const auto& s) { return s.window.per_monitor_projections_monitors == Vec2i{1, 20}; }},
        {"horizontal field of view",
         [](auto& s) {
             s.window.rendering_mode = Config::RenderingMode::separate_projections;
             s.window.separate_projection_horizontal_fov_deg = 1000.0f;
         },
         [](const auto& s) { return s.window.separate_projection_horizontal_fov_deg == 360.0f; }},
        {"vertical field of view",
         [&](auto& s) {
             s.window.rendering_mode = Config::RenderingMode::separate_projections;
             s.window.per_monitor_projection_layout = L::vertical;
             s.window.separate_projection_vertical_fov_deg = nan;
         },
         [](const auto& s) { return s.window.separate_projection_vertical_fov_deg == 1.0f; }},
        {"layout", [](auto& s) {
             s.window.rendering_mode = Config::RenderingMode::separate_projections;
             s.window.per_monitor_projection_layout = static_cast<L>(17);
         },
         [](const auto& s) { return s.window.per_monitor_projection_layout == L::horizontal; }},
        {"log levels", [](auto& s) {
             s.log.level = LogLevel::last;
             // Exactly one filter, so index 0 exists in both functions. The two levels end up at
             // different values: last becomes none, and -3 becomes trace.
             s.log.filters = {Config::FilterSetting{}};
             s.log.filters[0].level = static_cast<LogLevel>(-3);
         },
         [](const auto& s) { return s.log.level == LogLevel::none && s.log.filters[0].level == LogLevel::trace; }},
    };
    host.appType = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.settings = Config::KavoSettings{};
        c.set(host.settings);
        // The tree nodes drawn open, as an operator would have them.
        draw([&] {
            // A tree node reads its open state from the window's storage under an id hashed from
            // its label and the id stack. This therefore has to run inside the "Panel" window, at
            // the level where the panel draws the node, and before it does. An entry for a node
            // that is not drawn has no effect.
            ImGui::GetStateStorage()->SetInt(ImGui::GetID("Separate Projections"), 1);
            ImGui::GetStateStorage()->SetInt(ImGui::GetID("Log Settings"), 1);
            draw_application_settings_gui(host, state, nullptr);
        });
        EXPECT_TRUE(c.check(host.settings));
    }
}

TEST_F(SettingsPanelsTest, CustomLayoutAddsAndDeletesRecordsAndWarnsOnCounts) {
    host.appType = 0;
    Config::KavoSettingsWindow& w = host.settings.window;
    w.rendering_mode = Config::RenderingMode::separate_projections;
    w.per_monitor_projection_layout = Config::SeparateProjectionLayout::custom;
    w.custom_monitor_projections.resize(1);
    auto body = [&] { draw_application_settings_gui(host, state, nullptr); };
    application();
    click("Separate Projections", body);
    // Headless: no monitor, one record.
    EXPECT_TRUE(shows("Monitor counts does not match!"));
    EXPECT_TRUE(shows("(0 monitors, 1 custom projections)"));
    click("Delete Last", body); // inactive with one record
    EXPECT_EQ(w.custom_monitor_projections.size(), 1u);
    click("Add", body);
    ASSERT_EQ(w.custom_monitor_projections.size(), 2u);
    // A reference into the vector, usable only until "Delete Last" below removes the element.
    const Config::CustomMonitorProjection& added = w.custom_monitor_projections.back();
    // Three corners fix the rectangle: it is 1.4 wide and 0.9 high, centred in front of the origin
    // at distance 1. The fourth corner follows as (0.7, 0.45, -1).
    EXPECT_EQ(added.lower_left_corner, (Vec3{-0.7f, -0.45f, -1.0f}));
    EXPECT_EQ(added.lower_right_corner, (Vec3{0.7f, -0.45f, -1.0f}));
    EXPECT_EQ(added.upper_left_corner, (Vec3{-0.7f, 0.45f, -1.0f}));
    // Headings count from 1, so the record at index 1 is monitor 2.
    EXPECT_TRUE(shows("Monitor 2 Corners"));
    click("Delete Last", body);
    EXPECT_EQ(w.custom_monitor_projections.size(), 1u);
    // Overriding the monitors: no count warning.
    click("Override Monitors", body);
    EXPECT_FALSE(shows("Monitor counts does not match!"));
    // The computed layouts need the viewer camera.
    w.per_monitor_projection_layout = Config::SeparateProjectionLayout::identical;
    // Redrawn after the layout was changed directly in the record, because click() looks its label
    // up in the last frame's items.
    application();
    click("Advanced##_separate_projections", body);
    EXPECT_TRUE(shows("(Invalid camera)"));
}

TEST_F(SettingsPanelsTest, DeletedLogFiltersGoInTheSameFrameAndTheLoggerRereadsOnce) {
    Config::KavoSettingsLog log;
    log.filters.clear();
    for (const char* module : {"alpha", "beta", "gamma"}) {
        Config::FilterSetting f;
        f.module = module;
        f.level = LogLevel::warn;
        log.filters.push_back(f);
    }
    int rereads = 0;
    // The panel returns true when the logger should take the settings over again; the counter adds
    // up the frames in which it did.
    auto body = [&] { rereads += draw_log_settings_gui(log) ? 1 : 0; };
    draw(body);
    EXPECT_EQ(rereads, 0);
    // The id comes from the part after "###", here the row's index. The visible part can change
    // without the node losing its open state.
    EXPECT_TRUE(drawn("Filter: beta (0)###1"));
    click("Filter: beta (0)###1", body);
    ASSERT_TRUE(drawn("Delete"));
    EXPECT_EQ(rereads, 0);
    // "Delete": pressed in the frame the button goes up.
    const ImRect r = items["Delete"];
    moveMouse(test::centre_of(r.Min, r.Max));
    draw(body);
    mouseButton(true);
    draw(body);
    mouseButton(false);
    // The click is written out so that the count can be taken between press and release. The
    // removal and its one reread must then both fall in the single release frame.
    int before = rereads;
    draw(body);
    ASSERT_EQ(log.filters.size(), 2u);
    EXPECT_EQ(log.filters[0].module, "alpha");
    EXPECT_EQ(log.filters[1].module, "gamma");
    EXPECT_EQ(rereads - before, 1);
    before = rereads;
    draw(body); // the rows below moved up
    click("Add", body);
    // "Add" appends at the end, with an empty module name and the level info.
    ASSERT_EQ(log.filters.size(), 3u);
    EXPECT_EQ(log.filters[2].module, "");
    EXPECT_EQ(log.filters[2].level, LogLevel::info);
    EXPECT_EQ(rereads - before, 1);
    // The logger is shared by the whole process, so the defaults are put back for the tests that
    // follow.
    const LogSettings defaults = Config::to_log_settings(Config::KavoSettingsLog{});
    log_update_settings(&defaults);
}

TEST_F(SettingsPanelsTest, ApplicationSettingsLabelNamesVsyncAndTheMode) {
    using M = Config::RenderingMode;
    // Kept apart from the labels because a hex escape takes in every hex digit that follows.
    // Joined to "Application", the last escape would swallow the "A".
    const char* gear = "\xef\x82\x85";
    // Single projection adds no name, and without VSync as well the brackets are left out. The
    // part after "###" is the same in every row, so the header keeps its id and stays open while
    // its visible text changes.
    const std::tuple<bool, M, std::string> cases[] = {
        {false, M::single_projection, "Application Settings###application_settings_header"},
        {true, M::single_projection, "Application Settings (VSync)###application_settings_header"},
        {true, M::separate_projections, "Application Settings (VSync, Separate Proj.)###application_settings_header"},
        {false, M::cylindrical, "Application Settings (Cylindrical)###application_settings_header"},
        {true, M::dome, "Application Settings (VSync, Dome)###application_settings_header"},
    };
    for (const auto& [vsync, mode, expected] : cases) {
        EXPECT_EQ(application_settings_label(vsync, mode), gear + expected);
    }
}

// The GUI manager's sidebar holds both panels; the application settings
// header names VSync from the value the manager started with, which follows
// the panel's own toggle.
TEST_F(SettingsPanelsTest, SidebarSectionsHoldThePanelsAndTheHeaderFollowsVsync) {
    host.appType = 0;
    // Set before the manager is initialised, so that the start value named in the header is true.
    host.settings.window.vsync = true;
    gui = GuiContext(); // the manager makes its own
    auto manager = GuiManager::create(window.get());
    manager->init(&host);
    // Takes the place of draw() here, since the manager begins and ends its own frame. It
    // refreshes items but not text, so only drawn() is meaningful in this test.
    auto frameOnce = [&] {
        items.clear();
        window->updateInput();
        manager->drawPlayerGui(nullptr, nullptr, 1, {}, {});
    };
    auto clickOn = [&](const std::string& label, float dx) {
        ASSERT_EQ(items.count(label), 1u) << label;
        const ImRect r = items[label];
        // A positive dx aims that far from the left edge, as for the headers with 40; 0 aims at
        // the middle of the item.
        moveMouse(ImVec2(dx > 0 ? r.Min.x + dx : (r.Min.x + r.Max.x) / 2, (r.Min.y + r.Max.y) / 2));
        frameOnce();
        mouseButton(true);
        frameOnce();
        mouseButton(false);
        frameOnce();
        // The header is drawn before the panel it holds, so a toggle inside the panel reaches the
        // header's label one frame later.
        frameOnce();
    };
    frameOnce();
    const std::string withVsync = application_settings_label(true, Config::RenderingMode::single_projection);
    const std::string withoutVsync = application_settings_label(false, Config::RenderingMode::single_projection);
    EXPECT_TRUE(drawn(withVsync));
    clickOn(withVsync, 40);
    EXPECT_TRUE(drawn("MSAA") && drawn("VSync") && drawn("Rendering Mode"));
    clickOn("VSync", 0);
    EXPECT_FALSE(host.settings.window.vsync);
    EXPECT_TRUE(drawn(withoutVsync));
    EXPECT_FALSE(drawn(withVsync));
    const std::string project = "\xef\x82\x85Project Settings";
    clickOn(project, 40);
    EXPECT_TRUE(drawn("Startup Scene") && drawn("Background"));
    manager.reset();
}

// --- Corner records ---

void expect_vec(Vec3 a, Vec3 b) {
    // The corners come from single precision trigonometry, so they are compared within a
    // tolerance, not exactly.
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(MonitorProjections, CornersOfTheComputedLayouts) {
    const ProjectionRect left{0, 0, 100, 50};
    const ProjectionRect right{100, 0, 100, 50};
    // Passed right to left, so the result cannot rest on the first rectangle being the leftmost.
    // The box runs from 0 to 100 + 100 = 200.
    const ProjectionRect bounds = projection_bounding_rect({right, left});
    EXPECT_EQ(bounds.x, 0);
    EXPECT_EQ(bounds.width, 200);
    EXPECT_EQ(bounds.height, 50);

    // Identical: a 90 degree view at distance 1 with the monitor's aspect.
    const Config::CustomMonitorProjection same = projection_identical(left, 90.0f);
    // Half of 90 degrees has a tangent of 1, so the half width at distance 1 is 1. The 100 by 50
    // monitor makes the half height 0.5.
    expect_vec(same.lower_left_corner, Vec3{-1, -0.5f, -1});
    expect_vec(same.lower_right_corner, Vec3{1, -0.5f, -1});
    expect_vec(same.upper_left_corner, Vec3{-1, 0.5f, -1});

    // Curved wall, 90 degrees over two monitors: the left one spans -45 .. 0.
    const Config::CustomMonitorProjection wall = projection_curved_wall(left, bounds, 90.0f, 0.0f);
    const r32 s = std::sqrt(0.5f);
    // The chord of 45 degrees on a unit circle is 2 * sin(22.5 degrees), about 0.765. At an aspect
    // of 2 the facet is chord / 2 high, so its edges lie chord / 4 above and below the middle.
    const r32 chord = 2.0f * std::sin(3.1415927f / 8.0f); // facet width
    expect_vec(wall.lower_left_corner, Vec3{-s, -chord / 4, -s});
    expect_vec(wall.lower_right_corner, Vec3{0, -chord / 4, -1});
    expect_vec(wall.upper_left_corner, Vec3{-s, chord / 4, -s});
    // Bezel compensation narrows the facet symmetrically about its centre.
    const Config::CustomMonitorProjection narrowed = projection_curved_wall(left, bounds, 90.0f, 0.5f);
    // The angle is measured from straight ahead, which is -z. The facet is centred on -22.5
    // degrees, and compensation of 0.5 halves its half angle to 11.25, which puts the left edge at
    // -33.75 degrees, or -3/16 of pi.
    EXPECT_NEAR(std::atan2(narrowed.lower_left_corner.x, -narrowed.lower_left_corner.z), -3.1415927f * 3 / 16, 1e-5f);

    // Tunnel, 90 degrees over two stacked monitors: the lower one spans -45 .. 0.
    const ProjectionRect top{0, 0, 100, 50};
    // Pixel rows count downwards while the corners' y points up, so the rectangle with the larger
    // y covers the lower angles.
    const ProjectionRect bottom{0, 50, 100, 50};
    const ProjectionRect column = projection_bounding_rect({top, bottom});
    const Config::CustomMonitorProjection tunnel = projection_tunnel(bottom, column, 90.0f);
    // Here the chord is the facet's height. At an aspect of 2 the width is 2 * chord, so the sides
    // lie at -chord and +chord. The lower edge is at -45 degrees and the upper one at 0, straight
    // ahead.
    expect_vec(tunnel.lower_left_corner, Vec3{-chord, -s, -s});
    expect_vec(tunnel.upper_left_corner, Vec3{-chord, 0, -1});
    expect_vec(tunnel.lower_right_corner, Vec3{chord, -s, -s});

    // Degenerate rectangles give the default record, never a division by zero.
    const ProjectionRect empty{};
    for (const Config::CustomMonitorProjection& r :
         {projection_identical(empty, 90.0f), projection_curved_wall(left, empty, 90.0f, 0.0f),
          projection_tunnel(empty, column, 90.0f)}) {
        expect_vec(r.lower_left_corner, Config::CustomMonitorProjection{}.lower_left_corner);
    }

    // Two columns share a width of 200, so each cell is 100 wide and the second starts at 100. A
    // count of 0 in one direction gives no cells, whatever the other count is.
    const std::vector<ProjectionRect> grid = projection_monitor_grid(Vec2i{2, 1}, 200, 50);
    ASSERT_EQ(grid.size(), 2u);
    EXPECT_EQ(grid[1].x, 100);
    EXPECT_EQ(grid[1].width, 100);
    EXPECT_TRUE(projection_monitor_grid(Vec2i{0, 3}, 200, 50).empty());
}

} // namespace
} // namespace Kavo
