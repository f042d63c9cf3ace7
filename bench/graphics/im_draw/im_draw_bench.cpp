// Frame time of immediate drawing: build a draw list and render it into a
// 1280 x 720 target, finished on the GPU (glFinish) every frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "graphics/target/target.h"

using namespace Kavo;

namespace {

constexpr i32 kWidth = 1280;
constexpr i32 kHeight = 720;

struct Frame {
    std::unique_ptr<ImDrawRenderer> renderer;
    Texture color;
    RenderTarget target;

    Frame() {
        renderer = ImDrawRenderer::create(64.0f);
        color = Texture::create({kWidth, kHeight}, TextureKind::Tex2d, TextureFormat::RGBA,
                                TextureFilter::Nearest, TextureWrap::ClampToEdge);
        target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    }
    void render(ImDraw& list) {
        target.bind();
        target.clear({0, 0, 0, 1});
        ImDraw::render(renderer.get(), &list, Mat4::scale({0.1f, 0.1f, 0.1f}),
                       ImDrawViewport{0, {0, 0, kWidth, kHeight}});
        target.unbind();
        gl_finish();
    }
    bool failed() const { return glGetError() != GL_NO_ERROR; }
};

void fill_shapes(ImDraw& list, i32 count) {
    for (i32 i = 0; i < count; ++i) {
        const r32 x = static_cast<r32>(i % 100) * 0.2f - 10.0f;
        const r32 y = static_cast<r32>(i / 100) * 0.2f - 10.0f;
        const Vec4 colour{static_cast<r32>(i % 7) / 7.0f, 0.5f, 1.0f, 1.0f};
        switch (i % 4) {
        case 0:
            list.drawRect({x, y, 0.5f}, {0.15f, 0.15f}, colour);
            break;
        case 1:
            list.drawCircle({x, y, 0.5f}, 0.07f, 0.02f, {0, 0, 1}, colour, 16);
            break;
        case 2:
            list.drawBox({x, y, 0.5f}, {0.1f, 0.1f, 0.1f}, colour);
            break;
        default:
            list.drawLine({x - 0.07f, y, 0.5f}, {x + 0.07f, y, 0.5f}, {0, 0, 1}, 0.03f, colour);
            break;
        }
    }
}

// 200 labels of 50 visible glyphs each.
void fill_glyphs(ImDraw& list) {
    const char* line = "TheQuickBrownFoxJumpsOverTheLazyDog0123456789abcde"; // 50 glyphs, no spaces
    list.beginPixelSpace();
    for (i32 i = 0; i < 200; ++i) {
        const r32 x = static_cast<r32>(i % 2) * 640.0f;
        const r32 y = static_cast<r32>(i / 2) * 7.0f;
        list.drawLabel(line, {x, y, 0.0f}, {0, 7.0f, 0}, {1, 0, 0}, {1, 1, 1, 1});
    }
    list.endPixelSpace();
}

void BM_Shapes10kBuildAndRender(benchmark::State& state) {
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    for (auto _ : state) {
        auto list = ImDraw::create(frame.renderer.get(), Ray{});
        fill_shapes(*list, 10000);
        frame.render(*list);
        if (frame.failed()) {
            state.SkipWithError("GL error while rendering");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Shapes10kBuildAndRender)->Unit(benchmark::kMillisecond);

void BM_Shapes10kBuildOnly(benchmark::State& state) {
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    for (auto _ : state) {
        auto list = ImDraw::create(frame.renderer.get(), Ray{});
        fill_shapes(*list, 10000);
        benchmark::DoNotOptimize(list->positions.data);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Shapes10kBuildOnly)->Unit(benchmark::kMillisecond);

void BM_Glyphs10kBuildAndRender(benchmark::State& state) {
    if (!Kavo::test::gl_test_context()) {
        state.SkipWithError(Kavo::test::gl_test_context_error().c_str());
        return;
    }
    Frame frame;
    size_t glyphs = 0;
    for (auto _ : state) {
        auto list = ImDraw::create(frame.renderer.get(), Ray{});
        fill_glyphs(*list);
        glyphs = list->glyphInstances.size();
        frame.render(*list);
        if (frame.failed() || glyphs == 0) {
            state.SkipWithError("GL error or no glyph");
            break;
        }
    }
    state.counters["glyphs"] = static_cast<double>(glyphs);
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(glyphs));
}
BENCHMARK(BM_Glyphs10kBuildAndRender)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
