// The auto exposure's per-frame measurement (histogram inside its regions and
// the brightness measures) over one 2448 x 2048 raw frame with no rows
// skipped, beside the baseline: a plain 256-bin histogram of the same bytes.
#include <benchmark/benchmark.h>

#include <vector>

#include "modules/video_capture/exposure_measure.h"

namespace Kavo {
namespace {

constexpr i32 kBenchWidth = 2448;
constexpr i32 kBenchHeight = 2048;

// A Bayer-like picture: a gradient with a fine pattern, the same every run.
// Not from a lambda, which GCC tries to run at compile time as a constant
// initialiser until its step limit (a second of compile time).
std::vector<u8> make_bench_bytes() {
    std::vector<u8> b(static_cast<size_t>(kBenchWidth) * kBenchHeight);
    for (i32 r = 0; r < kBenchHeight; ++r) {
        for (i32 c = 0; c < kBenchWidth; ++c) {
            b[static_cast<size_t>(r) * kBenchWidth + c] =
                static_cast<u8>((r / 8 + c / 10 + (r & 1) * 37 + (c & 1) * 11) & 0xff);
        }
    }
    return b;
}

const std::vector<u8>& bench_bytes() {
    static const std::vector<u8> bytes = make_bench_bytes();
    return bytes;
}

Frame bench_frame() {
    Frame f;
    f.width = kBenchWidth;
    f.height = kBenchHeight;
    f.format = VideoCaptureFormat::raw;
    f.planes[0] = const_cast<u8*>(bench_bytes().data());
    f.strides[0] = kBenchWidth;
    f.sizes[0] = kBenchWidth * kBenchHeight;
    return f;
}

void run_measurement(benchmark::State& state, const std::vector<Config::ExposureAlgoRegion>& regions) {
    const Frame frame = bench_frame();
    for (auto _ : state) {
        ExposureHistogram histogram;
        exposure_histogram(frame, regions, 0, &histogram);
        if (histogram.pixels == 0) {
            state.SkipWithError("the region measured no pixel");
            break;
        }
        ExposureMeasures measures = exposure_measures(histogram);
        benchmark::DoNotOptimize(measures);
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kBenchWidth * kBenchHeight);
}

void BM_ExposureMeasureWholeFrame(benchmark::State& state) {
    run_measurement(state, {Config::ExposureAlgoRegion{}});
}
BENCHMARK(BM_ExposureMeasureWholeFrame)->Unit(benchmark::kMillisecond);

// A trapezoid narrowing towards the top, as lens circles are masked.
void BM_ExposureMeasureTrapezoid(benchmark::State& state) {
    Config::ExposureAlgoRegion region;
    region.y = {0.0f, 1.0f};
    region.left = {0.3f, 0.05f};
    region.right = {0.3f, 0.95f};
    run_measurement(state, {region});
}
BENCHMARK(BM_ExposureMeasureTrapezoid)->Unit(benchmark::kMillisecond);

// Baseline: 256 counters over every byte of the same buffer.
void BM_PlainHistogram(benchmark::State& state) {
    const std::vector<u8>& bytes = bench_bytes();
    for (auto _ : state) {
        u32 counts[256] = {};
        for (const u8 v : bytes) {
            ++counts[v];
        }
        benchmark::DoNotOptimize(counts);
    }
    state.SetBytesProcessed(static_cast<i64>(state.iterations()) * kBenchWidth * kBenchHeight);
}
BENCHMARK(BM_PlainHistogram)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Kavo
