// Frame-rate figures of the graphics foundation on the current GL driver
// (llvmpipe in CI): uploading a 1920 x 1080 RGBA frame, and drawing a
// full-screen textured triangle into a 1920 x 1080 target. Each iteration
// ends with glFinish so the figure is the GPU-side cost, reported as frames
// per second ("items_per_second").
//
//   ./graphics_bench    (headless EGL context: no display needed)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gl_test_env.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"

namespace {

using namespace Kavo;

constexpr Vec2i kFrame{1920, 1080};

std::vector<u8> frame_bytes() {
    std::vector<u8> px(static_cast<size_t>(kFrame.x) * kFrame.y * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        px[i] = static_cast<u8>(i * 7);
    }
    return px;
}

void BM_UploadRgbaFrame(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    Texture t = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::ClampToEdge);
    const std::vector<u8> px = frame_bytes();
    for (auto _ : state) {
        t.uploadBytes({px.data(), static_cast<i32>(px.size())});
        gl_finish();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<i64>(px.size()));
}
BENCHMARK(BM_UploadRgbaFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadRgbaFrameThroughPbo(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    Texture t = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                TextureWrap::ClampToEdge);
    const std::vector<u8> px = frame_bytes();
    Pbo pbo(PboKind::Unpack, static_cast<i64>(px.size()));
    for (auto _ : state) {
        void* mapped = pbo.map(BufferAccess::Write);
        std::memcpy(mapped, px.data(), px.size());
        pbo.unmap();
        t.uploadFromPbo(pbo);
        gl_finish();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<i64>(px.size()));
}
BENCHMARK(BM_UploadRgbaFrameThroughPbo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullScreenTexturedDraw(benchmark::State& state) {
    if (!test::gl_test_context()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    Texture source = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                     TextureWrap::ClampToEdge);
    const std::vector<u8> px = frame_bytes();
    source.uploadBytes({px.data(), static_cast<i32>(px.size())});
    Texture color = Texture::create(kFrame, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                    TextureWrap::ClampToEdge);
    RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    ShaderFactory shaders;
    MeshFactory meshes;
    Shader copy = shaders.instanceVertFrag("copy", {}, {});
    copy.setTexture("tex", source);
    auto triangle = meshes.instanceVertTex("full_render_quad");
    gl_set_depth_test(false);
    for (auto _ : state) {
        target.bind();
        triangle->draw(copy);
        target.unbind();
        gl_finish();
    }
    gl_set_depth_test(true);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullScreenTexturedDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
