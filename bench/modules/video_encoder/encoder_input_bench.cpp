// The encoder's input stage per 1080p frame, both ways in one run: argument
// 0 the former path (glGetTextureImage of the rendered texture, rgb_to_nv12
// on the host into the surface), argument 1 the path the encoder takes now
// (the texture mapped through the CUDA binding, the rgb_to_nv12 kernel into
// the surface; the CUDA stand-in runs it on the CPU). Median and 99th
// percentile in ms as counters.
// Run by hand: ./modules_bench --benchmark_filter=BM_EncoderInput1080p
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "common/cuda/cuda_device.h"
#include "common/cuda/cuda_kernels.h"
#include "common/cuda/gl_to_cuda.h"
#include "common/cuda/rgb_to_nv12.h"
#include "encoder_test_support.h"
#include "gl_test_env.h"
#include "graphics/gl/gl_api.h"

namespace Kavo {
namespace {

constexpr i32 kInputWidth = 1920;
constexpr i32 kInputHeight = 1080;
constexpr i32 kInputPatterns = 8;

void BM_EncoderInput1080p(benchmark::State& state) {
    const bool cudaPath = state.range(0) == 1;
    if (!test::gl_test_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    static CudaDevice device = CudaDevice::create(0);
    if (!device.isValid()) {
        state.SkipWithError("no CUDA device");
        return;
    }
    const CudaDriverTable& cu = cuda_driver();
    CUdeviceptr surface = 0;
    size_t pitch = 0;
    if (cu.cuMemAllocPitch(&surface, &pitch, kInputWidth, static_cast<size_t>(kInputHeight) * 3 / 2, 16) != CUDA_SUCCESS) {
        state.SkipWithError("no surface");
        return;
    }
    Texture texture = Texture::create({kInputWidth, kInputHeight}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                      TextureWrap::ClampToEdge);
    std::unique_ptr<CudaGlImage> image = CudaGlImage::create(texture);
    const Rgb2Nv12Kernels kernels = Rgb2Nv12Kernels::create();
    std::vector<std::vector<u8>> patterns;
    for (i32 i = 0; i < kInputPatterns; ++i) {
        patterns.push_back(test::make_pattern(kInputWidth, kInputHeight, i));
    }
    std::vector<u8> readBack(static_cast<size_t>(kInputWidth) * kInputHeight * 4);
    std::vector<r64> ms;
    i32 i = 0;
    for (auto _ : state) {
        test::upload_pattern(texture, patterns[static_cast<size_t>(i++ % kInputPatterns)], kInputWidth, kInputHeight);
        glFinish(); // the picture is rendered before the clock starts
        const auto t0 = std::chrono::steady_clock::now();
        if (cudaPath) {
            launch_rgb_to_nv12(kernels, static_cast<i32>(ColorFormat::y_cb_cr_hd_reduced), *image, surface, kInputWidth, kInputHeight,
                               static_cast<u32>(pitch), nullptr);
        } else {
            glGetTextureImage(texture.getGlName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(readBack.size()),
                              readBack.data());
            // Device memory is host memory under the stand-in.
            rgb_to_nv12(readBack.data(), static_cast<i64>(kInputWidth) * 4,
                        reinterpret_cast<u8*>(static_cast<uintptr_t>(surface)), kInputWidth, kInputHeight, static_cast<i64>(pitch),
                        ColorFormat::y_cb_cr_hd_reduced);
        }
        const r64 d = std::chrono::duration<r64, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(d / 1000.0);
        ms.push_back(d);
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    image.reset();
    cu.cuMemFree(surface);
}
BENCHMARK(BM_EncoderInput1080p)->Arg(0)->Arg(1)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo
