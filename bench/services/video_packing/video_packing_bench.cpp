// run_packer's worst case: 32 videos, each with a focus region, squeezed into
// a target that forces the full bisection (goal: under 1 ms per call). The
// baseline beside it is one stb_rect_pack pass over the same rectangles.
#include <benchmark/benchmark.h>

#include "services/video_packing/video_packing.h"

namespace {

std::vector<Kavo::PackerVideoEntry> worst_table() {
    std::vector<Kavo::PackerVideoEntry> table;
    for (int i = 0; i < 32; ++i) {
        Kavo::PackerVideoEntry e;
        e.resolution = {1920, 1080};
        e.occupation = 0.5f;
        e.id = i;
        e.focusRegions.push_back({{640, 360}, Kavo::generate_uuid()});
        e.focusScale = 1.0f;
        table.push_back(e);
    }
    return table;
}

void BM_RunPackerWorstCase(benchmark::State& state) {
    const auto table = worst_table();
    Kavo::PackResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::run_packer(table, {1920, 1080}, {3840, 2160}, &result));
    }
    state.counters["attempts"] = result.attempts;
}
BENCHMARK(BM_RunPackerWorstCase)->Unit(benchmark::kMicrosecond);

// Baseline: a table that fits at once (one attempt).
void BM_RunPackerOneAttempt(benchmark::State& state) {
    auto table = worst_table();
    for (auto& e : table) {
        e.occupation = 0.001f;
    }
    Kavo::PackResult result;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kavo::run_packer(table, {3840, 2160}, {1920, 1080}, &result));
    }
    state.counters["attempts"] = result.attempts;
}
BENCHMARK(BM_RunPackerOneAttempt)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
