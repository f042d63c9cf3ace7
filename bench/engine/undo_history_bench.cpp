// Per-frame cost of the undo history on a project of 200 entities (kinds
// cycling through every entity kind) and 16 links, beside a plain copy of the
// project record (the snapshot's own cost) and a bare diff.
//   BM_UndoFrameIdle: a frame without edits (one diff).
//   BM_UndoFrameDrag: a frame of a drag (diff, snapshot copy, step pending).
//   BM_UndoFrameEditCommit: a structural edit frame and its quiet commit frame, each
//     iteration a new step (copy into the step, trimming at 64 steps).
// Each step holds a whole project copy (about 2 MB here). Until a history has
// dropped its first steps, every new step takes fresh memory from the system,
// and where page faults are slow those frames cost far more (the mean of
// repeated runs shows it; the median is the figure with warm memory).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_project.h"
#include "config/project_settings.h"
#include "engine/undo_history.h"

namespace {

using namespace Kavo::Config;

constexpr int kEntities = 200;
constexpr int kLinks = 16;

ProjectSettings make_project() {
    ProjectSettings project;
    SceneSettings scene;
    scene.scene_id = 0;
    scene.root_entity.id = "scene";
    for (int i = 0; i < kEntities; ++i) {
        scene.root_entity.children.push_back(Kavo::bench::cycling_entity(i, i));
    }
    project.scene_manager.scenes.push_back(std::move(scene));
    project.scene_manager.next_scene_id = 1;
    project.stream_settings.typeData.realtime_nvenc_gstreamer.net_settings.links.resize(kLinks);
    return project;
}

class BenchHost : public Kavo::UndoHost {
public:
    ProjectSettings project = make_project();
    double now = 10.0;
    ProjectSettings& getProjectSettings() override { return project; }
    void requestProjectSettings(const ProjectSettings&) override {}
    Kavo::UndoRequest getUndoRequest() override { return {}; }
    double nowSeconds() override { return now; }
    EntitySettings& entity(int i) { return project.scene_manager.scenes[0].root_entity.children[i]; }
};

void BM_ProjectCopy(benchmark::State& state) {
    const ProjectSettings project = make_project();
    for (auto _ : state) {
        ProjectSettings copy = project;
        benchmark::DoNotOptimize(copy.scene_manager.scenes.data());
    }
}
BENCHMARK(BM_ProjectCopy)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

void BM_ProjectDiff(benchmark::State& state) {
    const ProjectSettings a = make_project();
    const ProjectSettings b = a;
    std::vector<Change> changes;
    for (auto _ : state) {
        changes.clear();
        b.diff(a, &changes);
        benchmark::DoNotOptimize(changes.data());
    }
}
BENCHMARK(BM_ProjectDiff)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

void BM_UndoFrameIdle(benchmark::State& state) {
    BenchHost host;
    Kavo::UndoHistory history = Kavo::UndoHistory::New::create();
    history.update(host);
    for (auto _ : state) {
        host.now += 1.0 / 60.0;
        history.update(host);
    }
}
BENCHMARK(BM_UndoFrameIdle)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

void BM_UndoFrameDrag(benchmark::State& state) {
    BenchHost host;
    Kavo::UndoHistory history = Kavo::UndoHistory::New::create();
    history.update(host);
    float x = 0.0f;
    for (auto _ : state) {
        host.now += 1.0 / 60.0;
        x += 0.01f;
        host.entity(7).position.x = x;
        history.update(host);
    }
    state.counters["pending"] = history.hasPendingStep() ? 1 : 0;
}
BENCHMARK(BM_UndoFrameDrag)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

void BM_UndoFrameEditCommit(benchmark::State& state) {
    BenchHost host;
    Kavo::UndoHistory history = Kavo::UndoHistory::New::create();
    history.update(host);
    int n = 0;
    for (auto _ : state) {
        host.now += 1.0 / 60.0;
        host.project.default_recording_path = "/recordings/" + std::to_string(++n);
        history.update(host);
        host.now += 1.0 / 60.0;
        history.update(host);
    }
    state.counters["frames"] = benchmark::Counter(2, benchmark::Counter::kIsIterationInvariant);
    state.counters["steps"] = history.undoCount();
}
BENCHMARK(BM_UndoFrameEditCommit)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

} // namespace
BENCHMARK_MAIN();
