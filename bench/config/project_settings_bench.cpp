// Load and save of a whole project file (.qproj) of 5000 entities in 5 scenes
// of 1000, kinds cycling through every entity kind, with the default stream,
// four links and two neural networks. Saves go through the atomic file path
// (write beside, fsync, rename). "per_entity_us" is CPU microseconds per
// entity (Google Benchmark prints it with an "s" suffix). Baselines, timed in
// the same iterations (bench/bench_pair.h): libconfig's bare parse of the same
// file for a load (config_read_file), libconfig's write of the parsed tree to
// a file beside it for a save, and a copy of the record for a diff.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench/bench_pair.h"
#include "bench_project.h"
#include "config/project_settings.h"
#include "utils/temp_folder.h"
#include "libconfig_baseline.h"

namespace {

using namespace Kavo::Config;

constexpr int kScenes = 5;
constexpr int kEntitiesPerScene = 1000;

ProjectSettings make_project_settings() {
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

// In a fresh folder removed when the run ends.
std::string temp_project_path() { return Kavo::test::make_process_temp_folder("project_bench") + "/bench.qproj"; }

void BM_ProjectSave(benchmark::State& state) {
    const ProjectSettings project = make_project_settings();
    const std::string path = temp_project_path();
    if (!kavo_bench::check(state, project.save(path.c_str(), state.range(0) != 0), "the save failed")) {
        return;
    }
    config_t tree;
    config_init(&tree);
    const bool parsed = config_read_file(&tree, path.c_str()) == CONFIG_TRUE;
    const std::string plainPath = path + ".libconfig";
    if (kavo_bench::check(state, parsed, "libconfig refused the file")) {
        kavo_bench::run_pair(
            state, [&] { return project.save(path.c_str(), state.range(0) != 0); },
            [&] { return config_write_file(&tree, plainPath.c_str()) == CONFIG_TRUE; });
    }
    config_destroy(&tree);
    set_per_entity(state);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_ProjectSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProjectLoad(benchmark::State& state) {
    const std::string path = temp_project_path();
    make_project_settings().save(path.c_str(), state.range(0) != 0);
    kavo_bench::run_pair(
        state, [&] { return ProjectSettings::New::load(path.c_str()).has_value(); },
        [&] {
            config_t tree;
            config_init(&tree);
            const bool ok = config_read_file(&tree, path.c_str()) == CONFIG_TRUE;
            config_destroy(&tree);
            return ok;
        });
    set_per_entity(state);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}
BENCHMARK(BM_ProjectLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ProjectDiff(benchmark::State& state) {
    const ProjectSettings a = make_project_settings();
    const ProjectSettings b = a;
    std::vector<Change> changes;
    kavo_bench::run_pair(
        state,
        [&] {
            changes.clear();
            b.diff(a, &changes);
            return changes.empty(); // the copy equals the original
        },
        [&] {
            ProjectSettings copy = a;
            benchmark::DoNotOptimize(copy.scene_manager.scenes.data());
            return !copy.scene_manager.scenes.empty();
        });
    set_per_entity(state);
}
BENCHMARK(BM_ProjectDiff)->Unit(benchmark::kMillisecond);

} // namespace
