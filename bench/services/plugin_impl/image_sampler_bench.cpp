// sample_camera_view: a 1920x1080 view out of a 3840x2160 NV12 picture through
// a fisheye lens, with the scalar and the 8-lane per-pixel loop. The baseline
// is the libswscale conversion of the source alone, which every call pays
// first; the loops are also timed on their own over the converted picture
// (goal: the 8-lane loop at least 3x the scalar one).
#include <benchmark/benchmark.h>

#include <vector>

#include "math/matrix.h"
#include "services/plugin_impl/image_sampler.h"

namespace {

// Measures turning a large NV12 picture into a smaller camera view, both as a whole and split into
// its colour conversion and its per-pixel loop. All the benchmarks share one synthetic picture,
// built on first use, and the view benchmarks share one request. The whole-view runs go through
// sample_camera_view, while the loop-only runs convert once before timing and then call a render
// function directly. The 8-lane variants are skipped on a processor without AVX2 and FMA.
constexpr Kavo::i32 kSourceWidth = 3840;
constexpr Kavo::i32 kSourceHeight = 2160;
constexpr Kavo::i32 kOutWidth = 1920;
constexpr Kavo::i32 kOutHeight = 1080;

// The frame holds raw pointers into the two vectors. Moving the struct keeps them valid, since a
// moved vector hands over its buffer, but a copy's frame would still point at the original's data.
struct Nv12 {
    std::vector<Kavo::u8> luma;
    std::vector<Kavo::u8> chroma;
    Kavo::Frame frame;
};

// Built once and kept for the life of the process, so no benchmark pays for it inside its timed
// loop after asking for it beforehand.
const Nv12& source() {
    static const Nv12 nv12 = [] {
        Nv12 s;
        s.luma.resize(static_cast<size_t>(kSourceWidth) * kSourceHeight);
        s.chroma.resize(static_cast<size_t>(kSourceWidth) * kSourceHeight / 2);
        for (size_t i = 0; i < s.luma.size(); ++i) {
            // Stays within 16 to 235, as the remainder is at most 219. The row term shifts each
            // line: pixel 0 is 16, while the first pixel of row 1 is 16 + 26883 % 220 = 59.
            s.luma[i] = static_cast<Kavo::u8>(16 + (i * 7 + i / kSourceWidth * 3) % 220);
        }
        for (size_t i = 0; i < s.chroma.size(); ++i) {
            s.chroma[i] = static_cast<Kavo::u8>(64 + i % 128);
        }
        s.frame.width = kSourceWidth;
        s.frame.height = kSourceHeight;
        s.frame.format = Kavo::VideoCaptureFormat::nv12;
        s.frame.planes[0] = s.luma.data();
        s.frame.planes[1] = s.chroma.data();
        s.frame.sizes[0] = static_cast<Kavo::i32>(s.luma.size());
        s.frame.sizes[1] = static_cast<Kavo::i32>(s.chroma.size());
        s.frame.strides[0] = kSourceWidth;
        // Chroma has half the columns but two interleaved bytes for each, so a row is as long as a
        // luma row; half the rows make the plane half the luma size.
        s.frame.strides[1] = kSourceWidth;
        return s;
    }();
    return nv12;
}

// A 190 degree fisheye (r = theta / 1.66 fills the height) seen through a
// 100 degree virtual camera turned 20 degrees off its axis.
Kavo::CameraViewRequest request() {
    Kavo::CameraViewRequest r;
    r.camera.k[0] = 0.6f;
    r.camera.k[2] = -0.01f;
    // Half the field in radians: 95 degrees is about 1.66.
    r.camera.maxTheta = 1.66f;
    r.crop.circularThreshold = 0.02f;
    // The sideways turn is atan(0.36 / 1), about 19.8 degrees.
    r.target = Kavo::Vec3{0.36f, 0.0f, -1.0f};
    r.up = Kavo::Vec3{0, 1, 0};
    // In radians; 1.75 is about 100 degrees.
    r.fov = 1.75f;
    r.width = kOutWidth;
    r.height = kOutHeight;
    return r;
}

void BM_SwscaleConversionAlone(benchmark::State& state) {
    const Kavo::Frame& frame = source().frame;
    std::vector<Kavo::u8> rgb(static_cast<size_t>(kSourceWidth) * kSourceHeight * 3);
    for (auto _ : state) {
        if (!Kavo::frame_convert_to_rgb24(frame, kSourceWidth, kSourceHeight, rgb.data(),
                                          static_cast<Kavo::i32>(rgb.size()))) {
            state.SkipWithError("the conversion failed");
            break;
        }
    }
}
BENCHMARK(BM_SwscaleConversionAlone)->Unit(benchmark::kMillisecond);

void sample(benchmark::State& state, Kavo::SamplerLoop loop) {
    // Checked before any work, because running AVX2 instructions on a processor without them would
    // crash the program.
    if (loop == Kavo::SamplerLoop::avx2 && !Kavo::cpu_has_avx2()) {
        state.SkipWithError("no AVX2 and FMA");
        return;
    }
    const Kavo::CameraViewRequest r = request();
    std::vector<Kavo::u8> out(static_cast<size_t>(kOutWidth) * kOutHeight * 3);
    for (auto _ : state) {
        Kavo::sample_camera_view(r, source().frame, out.data(), static_cast<Kavo::i64>(out.size()), loop);
        // Makes the compiler treat the output as read, so the writes to it can't be dropped as
        // unused.
        benchmark::ClobberMemory();
    }
}
void BM_SampleCameraViewScalar(benchmark::State& state) {
    sample(state, Kavo::SamplerLoop::scalar);
}
void BM_SampleCameraViewAvx2(benchmark::State& state) {
    sample(state, Kavo::SamplerLoop::avx2);
}
BENCHMARK(BM_SampleCameraViewScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleCameraViewAvx2)->Unit(benchmark::kMillisecond);

// The per-pixel loops alone over the converted picture.
void loop_only(benchmark::State& state, bool vector) {
    if (vector && !Kavo::cpu_has_avx2()) {
        state.SkipWithError("no AVX2 and FMA");
        return;
    }
    // Four spare bytes follow the picture, and the converter is told the size without them. A
    // 4-byte read at the last 3-byte pixel ends one byte past the picture, still inside the
    // buffer.
    std::vector<Kavo::u8> rgb(static_cast<size_t>(kSourceWidth) * kSourceHeight * 3 + 4);
    Kavo::frame_convert_to_rgb24(source().frame, kSourceWidth, kSourceHeight, rgb.data(),
                                 static_cast<Kavo::i32>(rgb.size() - 4));
    const Kavo::CameraViewRequest r = request();
    const Kavo::SamplerVirtualCamera camera = Kavo::sampler_virtual_camera(r);
    std::vector<Kavo::u8> out(static_cast<size_t>(kOutWidth) * kOutHeight * 3);
    Kavo::CameraViewSampling s;
    s.camera = r.camera;
    s.crop = r.crop;
    s.rgb = rgb.data();
    s.rgbWidth = kSourceWidth;
    s.rgbHeight = kSourceHeight;
    // The order matters: the inverse of projection times view is the inverse view times the
    // inverse projection.
    s.unproject = Kavo::mat4_mul(Kavo::mat4_inverse(camera.view), Kavo::mat4_inverse(camera.projection));
    s.width = kOutWidth;
    s.height = kOutHeight;
    // The sampling struct only borrows rgb and out, so both vectors must keep their size and
    // outlive the loop.
    s.out = out.data();
    for (auto _ : state) {
        if (vector) {
            Kavo::render_camera_view_avx2(s);
        } else {
            Kavo::render_camera_view_scalar(s);
        }
        benchmark::ClobberMemory();
    }
}
void BM_RenderLoopScalar(benchmark::State& state) {
    loop_only(state, false);
}
void BM_RenderLoopAvx2(benchmark::State& state) {
    loop_only(state, true);
}
BENCHMARK(BM_RenderLoopScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderLoopAvx2)->Unit(benchmark::kMillisecond);

} // namespace
