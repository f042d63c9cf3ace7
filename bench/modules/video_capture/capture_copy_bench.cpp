// A device sample copied into a transfer slot by the local device capture's
// sample callback (YV12 with its chroma planes swapped, bottom-up RGB24,
// YUY2) at 1080p, beside a plain memcpy of the same number of bytes. The
// render side frees the slot between samples outside the timing.
//
// The slot's freeing is a texture upload on the render thread (on llvmpipe
// tens of milliseconds for 1080p), far longer than the timed copy: left to
// its own iteration count the library would run it until the copies alone
// add up to its minimum time, many minutes in all. A fixed count of samples
// keeps the run short and still times hundreds of milliseconds of copying.
//
//   xvfb-run -a ./modules_bench --benchmark_filter="BM_DeviceSampleToSlot|BM_MemcpySameBytes"
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "modules/video_capture/video_capture_dshow.h"
#include "test_host.h"

namespace {

using namespace Kavo;

constexpr int kSamples = 120;

class BenchCaptureEngine final : public CaptureEngine {
public:
    explicit BenchCaptureEngine(ImageTransferHost* host) : host_(host) {}
    ImageTransferHost* getImageTransferHost() override { return host_; }
    void removeCapture(const Uuid&) override {}
    std::string getProjectPath() override { return {}; }
    bool requestExclusiveStart(const Uuid&, r32, i32) override { return true; }
    r64 now() override { return 0.0; }

private:
    ImageTransferHost* host_;
};

const char kBenchSubtypes[][5] = {"YV12", "RGB3", "YUY2"};

DshowGuid bench_subtype(i64 index) {
    const char* code = kBenchSubtypes[index];
    return index == 1 ? dshow_rgb24_subtype() : dshow_fourcc_subtype(dshow_fourcc(code[0], code[1], code[2], code[3]));
}

size_t bench_sample_bytes(i64 index, i32 w, i32 h) {
    const size_t pixels = static_cast<size_t>(w) * h;
    return index == 0 ? pixels * 3 / 2 : index == 1 ? pixels * 3 : pixels * 2;
}

void BM_DeviceSampleToSlot(benchmark::State& state) {
    if (!test::render_thread_with_gl()) {
        state.SkipWithError("no GL context");
        return;
    }
    test::TestHost host;
    BenchCaptureEngine engine(&host);
    Config::PanoramaVideoStream stream;
    stream.typeData.video.width = 1920;
    stream.typeData.video.height = 1080;
    dshow_guid_to_settings(bench_subtype(state.range(0)), &stream.typeData.video.capture.implData.dshow.pixel_format);
    VideoCaptureDshow capture(&engine, &stream, nullptr, nullptr);
    std::vector<u8> sample(bench_sample_bytes(state.range(0), 1920, 1080));
    for (size_t i = 0; i < sample.size(); ++i) {
        sample[i] = static_cast<u8>(i * 7);
    }
    ImageTransferApi* transfer = capture.getImageTransfer(&stream);
    for (auto _ : state) {
        capture.bufferCallback(sample.data(), static_cast<i32>(sample.size()));
        state.PauseTiming();
        transfer->swapTextures(stream.typeData.video.image_transfer, 0.0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(sample.size()));
    state.SetLabel(kBenchSubtypes[state.range(0)]);
}
BENCHMARK(BM_DeviceSampleToSlot)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Iterations(kSamples);

void BM_MemcpySameBytes(benchmark::State& state) {
    const size_t bytes = bench_sample_bytes(state.range(0), 1920, 1080);
    std::vector<u8> from(bytes, 1);
    std::vector<u8> to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * static_cast<i64>(bytes));
    state.SetLabel(kBenchSubtypes[state.range(0)]);
}
BENCHMARK(BM_MemcpySameBytes)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace
