// Painting one 2,000-vertex plug-in GUI frame on llvmpipe (conversion to the
// painter's meshes, upload, draw, glFinish) with the plug-in's Painter,
// beside Dear ImGui's own OpenGL 3 back-end drawing the same draw data into
// the same render target in the same run. Goal: the Painter within 1.5x.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui/backends/imgui_impl_opengl3.h>

#define EGL_NO_X11
#include <EGL/egl.h>

#include <cstdint>
#include <cstdio>
#include <vector>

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

PaintScene& scene() {
    static PaintScene s;
    return s;
}

void BM_PluginPainter(benchmark::State& state) {
    PaintScene& s = scene();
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

} // namespace

BENCHMARK_MAIN();
