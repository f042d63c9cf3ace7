/*
 * Loads one fixture plug-in as a program plug-in and another as a project plug-in, then compares
 * the panel's text lines with an exact list. The same manager is then updated and drawn through
 * ImGui without a window or a renderer. The last check reads the recorded events to see that
 * drawing reached a plug-in's gui callback.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "services/plugin_manager/plugin_panel.h"

namespace Kavo::test {
namespace {

using PluginPanelTest = PluginEntityHostTest;

TEST_F(PluginPanelTest, PanelListsTypesAndWarnsUnderSharedIds) {
    const std::string program = install("fixture_good");
    const std::string project = install("fixture_duplicate", "project");
    auto manager = PluginManager::create(host_, nullptr, {});
    manager->loadProgramPlugins({program}, nullptr, false);
    manager->loadProjectPlugins(project, {}, {program}, nullptr, false);
    std::vector<std::string> texts;
    for (const PluginPanelLine& line : plugin_panel_lines(*manager)) {
        texts.push_back(line.text);
    }
    // The comparison includes the order. The capture entry comes twice, each time followed by its
    // own three warning lines.
    const std::vector<std::string> expected = {
        "Program Plugins", "fixture_good.so", "Fixture Entity",
        "Project Plugins", "fixture_duplicate.so", "Second Entity",
        "Fixture Capture", "This video capture shares id with another video capture", "Has an ID been re-used?",
        "Is lib in both program and project dirs?",
        "Fixture Capture", "This video capture shares id with another video capture", "Has an ID been re-used?",
        "Is lib in both program and project dirs?"};
    EXPECT_EQ(texts, expected);

    // One frame of the panel and the global instance sections, without a window.
    manager->update(0.016);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini file name ImGui neither reads nor writes saved window positions, so runs don't
    // affect each other.
    io.IniFilename = nullptr;
    // No platform backend fills in the display size or builds the font atlas, and NewFrame relies
    // on both, so they are set up by hand here.
    io.DisplaySize = ImVec2(1280, 720);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    std::vector<std::string> paths = {"plugins"};
    bool hotReloading = true;
    PluginPanelInputs inputs;
    inputs.applicationName = "Kavo Zirodava";
    inputs.workingFolder = program;
    inputs.projectPaths = &paths;
    inputs.projectFolder = project;
    inputs.hotReloading = &hotReloading;
    // Two frames are drawn, so that both values of the section flag go through the panel code.
    for (bool withSection : {false, true}) {
        ImGui::NewFrame();
        ImGui::Begin("Properties");
        draw_plugins_panel(*manager, inputs, withSection);
        draw_global_entity_guis(*manager);
        ImGui::End();
        ImGui::Render();
    }
    ImGui::DestroyContext();
    const auto names = event_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "gui"), names.end()); // the global instance's gui callback
}

} // namespace
} // namespace Kavo::test
