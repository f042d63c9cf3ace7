// Load and save of a whole project file (.qproj) of 5000 entities in 5 scenes
// of 1000, kinds cycling through every entity kind, with the default stream,
// four links and two neural networks. Saves go through the atomic file path
// (write beside, fsync, rename). "per_entity_us" is CPU microseconds per
// entity (Google Benchmark prints it with an "s" suffix).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_project.h"
#include "config/project_settings.h"

namespace {

using namespace Kavo::Config;

constexpr int kScenes = 5;
constexpr int kEntitiesPerScene = 1000;

ProjectSettings make_project() {
    ProjectSettings project;
    int n = 0;
    for (int s = 0; s < kScenes; ++s) {
        SceneSettings scene;
        scene.scene_id = s;
        scene.root_entity.id = "scene " + std::to_string(s);
        for (int i = 0; i < kEntitiesPerScene; ++i, ++n) {
            scene.root_entity.children.push_back(Kavo::bench::cycling_entity(n, i));
        }
        project.scene_manager.scenes.push_back(std::move(scene));
    }
    project.scene_manager.next_scene_id = kScenes;
    RealtimeZirodavaSettings& stream = project.stream_settings.typeData.realtime_nvenc_gstreamer;
    stream.net_settings.links.resize(4);
    project.inference_settings.neural_network_settings.resize(2);
    return project;
}

void set_per_entity(benchmark::State& state) {
    const double entities = kScenes * (kEntitiesPerScene + 1);
    state.counters["entities"] = entities;
    state.counters["per_entity_us"] = benchmark::Counter(
        entities * 1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::string temp_project_path() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavo_project_bench_XXXXXX").string();
    return std::string(mkdtemp(pattern.data())) + "/bench.qproj";
}

void BM_ProjectSave(benchmark::State& state) {
    const ProjectSettings project = make_project();
    const std::string path = temp_project_path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(project.save(path.c_str(), state.range(0) != 0));
    }
    set_per_entity(state);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_ProjectSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProjectLoad(benchmark::State& state) {
    const std::string path = temp_project_path();
    make_project().save(path.c_str(), state.range(0) != 0);
    for (auto _ : state) {
        Kavo::Option<ProjectSettings> loaded = ProjectSettings::New::load(path.c_str());
        benchmark::DoNotOptimize(loaded.tag);
    }
    set_per_entity(state);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_ProjectLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProjectDiff(benchmark::State& state) {
    const ProjectSettings a = make_project();
    const ProjectSettings b = a;
    std::vector<Change> changes;
    for (auto _ : state) {
        changes.clear();
        b.diff(a, &changes);
        benchmark::DoNotOptimize(changes.data());
    }
    set_per_entity(state);
}
BENCHMARK(BM_ProjectDiff)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
