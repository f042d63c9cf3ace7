// Painting one 2,000-vertex plug-in GUI frame on llvmpipe (upload, draw,
// glFinish) with the plug-in's Painter, beside Dear ImGui's own OpenGL 3
// back-end drawing the same draw data into the same render target in the
// same run. Goal: the Painter within 1.5x of the back-end.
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

namespace {

using namespace kavo_sdk;

void* bench_loader(const char* name) {
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

struct PaintScene {
    GLuint fbo = 0, colour = 0;
    std::unique_ptr<Painter> painter;
    std::vector<std::vector<PaintVertex>> vertices;
    std::vector<std::vector<uint32_t>> indices;
    std::vector<ClippedMesh> meshes;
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
        // One frame: a window of text and 400 filled rectangles, about 2,000 vertices.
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
        vertices.resize(static_cast<size_t>(data->CmdListsCount));
        for (int n = 0; n < data->CmdListsCount; ++n) {
            const ImDrawList* l = data->CmdLists[n];
            for (const ImDrawVert& v : l->VtxBuffer) {
                const uint32_t a = v.col >> 24;
                PaintVertex p{{v.pos.x, v.pos.y}, {v.uv.x, v.uv.y}, {}};
                for (int c = 0; c < 3; ++c) {
                    p.srgba[c] = static_cast<uint8_t>((((v.col >> (8 * c)) & 0xff) * a + 127) / 255);
                }
                p.srgba[3] = static_cast<uint8_t>(a);
                vertices[static_cast<size_t>(n)].push_back(p);
            }
            for (const ImDrawCmd& cmd : l->CmdBuffer) {
                std::vector<uint32_t> idx;
                for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                    idx.push_back(l->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)] + cmd.VtxOffset);
                }
                indices.push_back(std::move(idx));
            }
        }
        size_t k = 0;
        for (int n = 0; n < data->CmdListsCount; ++n) {
            for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
                ClippedMesh m;
                m.clipMin[0] = cmd.ClipRect.x, m.clipMin[1] = cmd.ClipRect.y;
                m.clipMax[0] = cmd.ClipRect.z, m.clipMax[1] = cmd.ClipRect.w;
                m.texture = static_cast<TextureId>(reinterpret_cast<uintptr_t>(cmd.TextureId));
                m.vertices = vertices[static_cast<size_t>(n)].data();
                m.vertexCount = vertices[static_cast<size_t>(n)].size();
                m.indices = indices[k].data();
                m.indexCount = indices[k].size();
                ++k;
                meshes.push_back(m);
            }
        }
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
        s.painter->paint(1280, 720, 1.0f, s.meshes);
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
