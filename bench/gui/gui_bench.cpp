// One player-GUI frame built on the CPU (ImGui frame begin to draw data; the
// draw data is not drawn) with every sidebar section open and the console expanded over
// 5001 lines, beside Dear ImGui's demo window built the same way.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

#include "graphics/gl/global.h"
#include "gui/gui_console.h"
#include "gui/gui_context.h"
#include "gui/gui_host.h"
#include "gui/gui_manager.h"
#include "window/window.h"

namespace Kavo {
namespace {

class BenchHost : public GuiHost {
public:
    Window* window = nullptr;
    Config::KavoSettings settings;
    Config::ProjectSettings project;
    Window* getWindow() override { return window; }
    Config::KavoSettings& getSettings() override { return settings; }
    Config::ProjectSettings& getProjectSettings() override { return project; }
    SceneManager* getSceneManager() override { return nullptr; }
    SceneHost* getSceneHost() override { return nullptr; }
    i32 getApplicationType() override { return 1; }
    std::string getApplicationName() override { return "Kavo Zirodava"; }
    std::string getProjectPath() override { return "/tmp/bench.qproj"; }
    std::string getProjectDirectory() override { return "/tmp/"; }
    std::string getDocsDirectory() override { return "/tmp/docs/"; }
    bool hasUnsavedChanges() override { return true; }
    bool saveProject(const std::string&) override { return true; }
    void requestLoadProject(const std::string&) override {}
    void requestCloseProject() override {}
    bool importTemplate(const std::string&) override { return false; }
    bool exportTemplate(const std::string&) override { return false; }
    // As with a configurator client: the frame is built but not drawn into the local window.
    bool isConfiguratorConnected() override { return true; }
    r64 getFramesPerSecond() override { return 60.0; }
    bool canUndo() override { return true; }
    bool canRedo() override { return false; }
    std::string getGlInfo(i32) override { return "bench"; }
};

std::unique_ptr<Window> make_window() {
    key_block_time = -10.0;
    Config::KavoSettingsWindow settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.msaa = false;
    WindowSwitches switches;
    switches.headless = true;
    std::string error;
    auto window = Window::New::create(ApplicationType::zirodava, "bench", settings, switches, nullptr, &error);
    if (window) {
        window->makeContextCurrent();
        kavo_graphics_init(eglGetProcAddress);
    }
    return window;
}

// Opens the sidebar's collapsing sections (their open state lives in the window's storage).
void open_sections() {
    ImGuiWindow* sidebar = ImGui::FindWindowByName("Kavo");
    if (sidebar == nullptr) {
        return;
    }
    const char* labels[] = {"\xef\x82\x80Statistics###_statistics", "\xef\x82\x85Project Settings",
                            "\xef\x80\x93" "Application Settings###_application_settings"};
    for (const char* label : labels) {
        const ImGuiID scope = ImHashStr(label, 0, sidebar->ID);
        sidebar->StateStorage.SetInt(ImHashStr(label, 0, scope), 1);
    }
}

void BM_PlayerGuiFrame(benchmark::State& state) {
    auto window = make_window();
    if (!window) {
        state.SkipWithError("no headless window");
        return;
    }
    BenchHost host;
    host.window = window.get();
    {
        GuiManager manager(window.get());
        manager.init(&host);
        for (int i = 0; i < 5001; ++i) {
            manager.getConsole()->addInfo("[INFO] frame statistics line " + std::to_string(i), "2026-01-01T00:00:00");
        }
        manager.setConsoleExpanded(true);
        manager.drawPlayerGui(nullptr, nullptr, 1, {}, {});
        open_sections();
        for (auto _ : state) {
            window->updateInput();
            manager.drawPlayerGui(nullptr, nullptr, 1, {}, {});
            if (ImGui::GetDrawData() == nullptr || ImGui::GetDrawData()->TotalVtxCount == 0) {
                state.SkipWithError("the frame drew nothing");
                break;
            }
        }
        state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    }
    window->releaseContext();
}
BENCHMARK(BM_PlayerGuiFrame)->Unit(benchmark::kMillisecond);

void BM_ImGuiDemoWindowFrame(benchmark::State& state) {
    auto window = make_window();
    if (!window) {
        state.SkipWithError("no headless window");
        return;
    }
    {
        GuiContext gui = GuiContext::New::create(window.get());
        // A new window is hidden on its first frame (it measures itself then).
        for (int warm = 0; warm < 2; ++warm) {
            window->updateInput();
            gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
            ImGui::ShowDemoWindow();
            gui.render();
        }
        for (auto _ : state) {
            window->updateInput();
            gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
            ImGui::ShowDemoWindow();
            gui.render();
            if (ImGui::GetDrawData() == nullptr || ImGui::GetDrawData()->TotalVtxCount == 0) {
                state.SkipWithError("the frame drew nothing");
                break;
            }
        }
        state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    }
    window->releaseContext();
}
BENCHMARK(BM_ImGuiDemoWindowFrame)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo

BENCHMARK_MAIN();
