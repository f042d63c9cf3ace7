// Painting one 2,000-vertex plug-in GUI frame on llvmpipe (conversion to the
// painter's meshes, upload, draw, glFinish) with the plug-in's Painter,
// beside Dear ImGui's own OpenGL 3 back-end drawing the same draw data into
// the same render target in the same run. Goal: the Painter within 1.5x on
// one core (taskset -c N). BM_PluginPainter's label is a hash of the pixels it
// reads back: a change to how the painter draws must keep it.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui/backends/imgui_impl_opengl3.h>

#define EGL_NO_X11
#include <EGL/egl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_pair.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "kavo_plugin_sdk/gl_painter.h"
#include "kavo_plugin_sdk/kavo_plugin_gui.h"

namespace {

using namespace kavo_sdk;

void* bench_loader(const char* name) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

struct PaintScene {
    GLuint fbo = 0, colour = 0;
    std::unique_ptr<Painter> painter;
    GuiMeshes meshes;
    int vertexCount = 0;

    PaintScene() {
        if (!Kavo::test::gl_test_context()) {
            std::fprintf(stderr, "no GL context: %s\n", Kavo::test::gl_test_context_error().c_str());
            std::abort();
        }
        glGenFramebuffers(1, &fbo);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1280, 720, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        ImGui_ImplOpenGL3_Init("#version 450");
        ImGui_ImplOpenGL3_NewFrame(); // the back-end's font texture
        // One frame: a window of text and 475 filled rectangles, about 2,000 vertices.
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("Bench", nullptr, ImGuiWindowFlags_NoSavedSettings);
        ImGui::Text("Plug-in GUI frame");
        ImDrawList* list = ImGui::GetWindowDrawList();
        for (int i = 0; i < 475; ++i) {
            const float x = static_cast<float>((i % 40) * 30), y = static_cast<float>(40 + (i / 40) * 30);
            list->AddRectFilled(ImVec2(x, y), ImVec2(x + 24, y + 24), IM_COL32(40 + i % 200, 90, 200, 200));
        }
        ImGui::End();
        ImGui::Render();
        const ImDrawData* data = ImGui::GetDrawData();
        vertexCount = data->TotalVtxCount;

        Painter::Created created = Painter::create(load_gl_functions(bench_loader), "", ShaderVersion::Gl140);
        painter = std::move(created.painter);
        unsigned char* alpha = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&alpha, &w, &h);
        ImageChange font;
        font.font = true;
        font.width = w, font.height = h;
        for (int i = 0; i < w * h; ++i) {
            font.coverage.push_back(alpha[i] / 255.0f);
        }
        const auto fontId = static_cast<TextureId>(reinterpret_cast<uintptr_t>(io.Fonts->TexID));
        painter->setTexture(fontId, font);
        gui_meshes_from_draw_data(*data, &meshes);
    }
};

std::vector<std::uint8_t> read_back() {
    std::vector<std::uint8_t> px(1280 * 720 * 4);
    glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// FNV-1a of the read-back pixels: the painter's output must keep this value
// across changes to how it draws.
std::uint64_t pixel_hash(const std::vector<std::uint8_t>& px) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : px) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

PaintScene& scene() {
    static PaintScene s;
    return s;
}

void BM_PluginPainter(benchmark::State& state) {
    PaintScene& s = scene();
    glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    gui_meshes_from_draw_data(*ImGui::GetDrawData(), &s.meshes);
    s.painter->paint(1280, 720, 1.0f, s.meshes.meshes);
    const std::vector<std::uint8_t> painted = read_back();
    if (glGetError() != GL_NO_ERROR || std::all_of(painted.begin(), painted.end(), [](std::uint8_t b) { return b == 0; })) {
        state.SkipWithError("the painter drew nothing");
        return;
    }
    char hash[32];
    std::snprintf(hash, sizeof(hash), "pixels %016llx", static_cast<unsigned long long>(pixel_hash(painted)));
    state.SetLabel(hash);
    for (auto _ : state) {
        glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
        gui_meshes_from_draw_data(*ImGui::GetDrawData(), &s.meshes); // the plug-in's conversion, every frame
        s.painter->paint(1280, 720, 1.0f, s.meshes.meshes);
        glFinish();
    }
    state.counters["vertices"] = s.vertexCount;
}
BENCHMARK(BM_PluginPainter)->Unit(benchmark::kMicrosecond);

void BM_ImGuiOpenGl3Backend(benchmark::State& state) {
    PaintScene& s = scene();
    for (auto _ : state) {
        glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glFinish();
    }
    state.counters["vertices"] = s.vertexCount;
}
BENCHMARK(BM_ImGuiOpenGl3Backend)->Unit(benchmark::kMicrosecond);

// Both in the same iterations (which goes first alternates): the goal's ratio.
void BM_PainterBesideImGui(benchmark::State& state) {
    PaintScene& s = scene();
    kavo_bench::run_pair(
        state,
        [&] {
            glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
            gui_meshes_from_draw_data(*ImGui::GetDrawData(), &s.meshes);
            s.painter->paint(1280, 720, 1.0f, s.meshes.meshes);
            glFinish();
            return glGetError() == GL_NO_ERROR;
        },
        [&] {
            glBindFramebuffer(GL_FRAMEBUFFER, s.fbo);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glFinish();
            return glGetError() == GL_NO_ERROR;
        });
}
BENCHMARK(BM_PainterBesideImGui)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
