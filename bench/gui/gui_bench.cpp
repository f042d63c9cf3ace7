// One player-GUI frame built on the CPU (ImGui frame begin to draw data; the
// draw data is not drawn) with every sidebar section open and the console expanded over
// 5001 lines, beside two stock Dear ImGui frames built the same way: the demo
// window, and the fair baseline, a frame of the same windows and the same
// amount of widgets written straight against ImGui (sidebar with menu bar and
// three open sections of settings rows, console of 5001 lines through
// ImGuiListClipper with its overlay buttons, message bar). The settings rows
// are stock widgets (checkbox, drag, combo, text field, tree node) in a number
// that gives the frame about the vertex count of ours; both counts are printed.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/gl/global.h"
#include "gui/gui_console.h"
#include "gui/gui_context.h"
#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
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
    // Outside the test folders: names only; the host saves nothing.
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

// Times frames that `build` makes with stock ImGui calls on a fresh context.
template <class Build>
void run_stock_frames(benchmark::State& state, Build&& build) {
    auto window = make_window();
    if (!window) {
        state.SkipWithError("no headless window");
        return;
    }
    {
        GuiContext gui = GuiContext::New::create(window.get());
        auto frame = [&] {
            window->updateInput();
            gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
            build(window->getWindowSize());
            gui.render();
        };
        // A new window is hidden on its first frame (it measures itself then).
        frame();
        frame();
        for (auto _ : state) {
            frame();
            if (ImGui::GetDrawData() == nullptr || ImGui::GetDrawData()->TotalVtxCount == 0) {
                state.SkipWithError("the frame drew nothing");
                break;
            }
        }
        state.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
    }
    window->releaseContext();
}

void BM_ImGuiDemoWindowFrame(benchmark::State& state) {
    run_stock_frames(state, [](Vec2i) { ImGui::ShowDemoWindow(); });
}
BENCHMARK(BM_ImGuiDemoWindowFrame)->Unit(benchmark::kMillisecond);

// Rows of stock settings widgets per section of the baseline: tuned so that its
// frame draws about as many vertices as the player GUI's.
constexpr int kBaselineRowsPerSection = 14;

struct SameWidgetsState {
    std::vector<std::string> lines;
    bool checks[3][kBaselineRowsPerSection] = {};
    float values[3][kBaselineRowsPerSection] = {};
    int choices[3][kBaselineRowsPerSection] = {};
    char texts[3][kBaselineRowsPerSection][64] = {};
};

void same_widgets_frame(SameWidgetsState& st, Vec2i display) {
    const float wide = 400.0f;
    ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(wide, static_cast<float>(display.y)), ImGuiCond_Always);
    const ImGuiWindowFlags sidebarFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_MenuBar;
    if (ImGui::Begin("Sidebar", nullptr, sidebarFlags)) {
        if (ImGui::BeginMenuBar()) {
            for (const char* menu : {"File", "Edit", "View", "Help"}) {
                if (ImGui::BeginMenu(menu)) {
                    ImGui::EndMenu();
                }
            }
            ImGui::EndMenuBar();
        }
        ImGui::TextColored(ImVec4(0.5f, 0.5f, 0.5f, 1), "No scene selected");
        static const char* const kChoices[] = {"Off", "Low", "Medium", "High"};
        const char* sections[] = {"Statistics", "Project Settings", "Application Settings"};
        for (int s = 0; s < 3; ++s) {
            ImGui::SetNextItemOpen(true, ImGuiCond_Always);
            if (ImGui::CollapsingHeader(sections[s])) {
                ImGui::PushID(s);
                if (s == 0) {
                    ImGui::Text("Frames Per Second: %.1f", 60.0);
                }
                for (int r = 0; r < kBaselineRowsPerSection; ++r) {
                    ImGui::PushID(r);
                    switch (r % 5) {
                    case 0:
                        ImGui::Checkbox("Enabled setting", &st.checks[s][r]);
                        break;
                    case 1:
                        ImGui::DragFloat("Value setting", &st.values[s][r], 0.01f, 0.0f, 1.0f);
                        break;
                    case 2:
                        ImGui::Combo("Choice setting", &st.choices[s][r], kChoices, 4);
                        break;
                    case 3:
                        ImGui::InputText("Text setting", st.texts[s][r], sizeof(st.texts[s][r]));
                        break;
                    default:
                        ImGui::SetNextItemOpen(true, ImGuiCond_Always);
                        if (ImGui::TreeNode("Group")) {
                            ImGui::TextUnformatted("Grouped setting");
                            ImGui::TreePop();
                        }
                        break;
                    }
                    ImGui::PopID();
                }
                ImGui::PopID();
            }
        }
        ImGui::Button("Hide GUI (H)");
    }
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(wide, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(display.x) - wide, static_cast<float>(display.y)),
                             ImGuiCond_Always);
    const ImGuiWindowFlags consoleFlags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    if (ImGui::Begin("Console", nullptr, consoleFlags)) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        ImGui::BeginChild("ScrollingRegion", avail, false, ImGuiWindowFlags_HorizontalScrollbar);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(st.lines.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                ImGui::TextUnformatted(st.lines[static_cast<size_t>(i)].c_str());
                if (ImGui::IsItemHovered()) {
                    ImGui::SetTooltip("%s", st.lines[static_cast<size_t>(i)].c_str());
                }
            }
        }
        ImGui::EndChild();
        ImGui::SameLine(avail.x - 80.0f);
        ImGui::BeginChild("Overlay", ImVec2(80.0f, 26.0f));
        ImGui::Button("Copy");
        ImGui::SameLine();
        ImGui::Button("Clear");
        ImGui::EndChild();
    }
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(500.0f, 0), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(display.x) - 500.0f, 24.0f), ImGuiCond_Always);
    const ImGuiWindowFlags barFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs;
    if (ImGui::Begin("ConsoleMessage", nullptr, barFlags)) {
        ImGui::TextUnformatted(st.lines.back().c_str());
    }
    ImGui::End();
}

void BM_SameWidgetsImGuiFrame(benchmark::State& state) {
    SameWidgetsState st;
    for (int i = 0; i < 5001; ++i) {
        st.lines.push_back("[INFO] frame statistics line " + std::to_string(i));
    }
    run_stock_frames(state, [&](Vec2i display) { same_widgets_frame(st, display); });
}
BENCHMARK(BM_SameWidgetsImGuiFrame)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo

BENCHMARK_MAIN();
