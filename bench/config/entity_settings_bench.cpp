// Save, load and diff of a scene of 5001 entities (root, 50 groups of 99
// children), the kinds cycling through every entity kind, each with a few
// values away from its defaults. "per_entity_us" is CPU microseconds per
// entity (Google Benchmark prints it with an "s" suffix). Baselines, timed in
// the same iterations (bench/bench_pair.h): libconfig's bare parse of the same
// text for a load, libconfig's write of the parsed tree for a save, and a copy
// of the record for a diff (one pass over every value, as the diff makes).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_pair.h"
#include "config/entity_settings.h"
#include "libconfig_baseline.h"

namespace {

using namespace Kavo::Config;

constexpr int kGroups = 50;
constexpr int kChildrenPerGroup = 99;

EntitySettings make_scene() {
    EntitySettings root;
    root.id = "scene root";
    int n = 0;
    for (int g = 0; g < kGroups; ++g) {
        EntitySettings group;
        group.id = "group " + std::to_string(g);
        group.position = {static_cast<float>(g), 0.0f, 0.0f};
        for (int c = 0; c < kChildrenPerGroup; ++c, ++n) {
            EntitySettings e;
            e.type = static_cast<EntityType>(n % entity_type_names.count);
            e.id = "entity " + std::to_string(n);
            e.position = {0.1f * c, 1.5f, -2.0f};
            e.rotation = Kavo::Rotation::fromEulerDeg({0.0f, static_cast<float>(c), 0.0f});
            e.typeData.text.text = e.id;
            e.typeData.image.texture = "images/" + e.id + ".png";
            e.typeData.virtual_camera.width = 640 + c;
            e.typeData.gltf_model.colliders.resize(static_cast<size_t>(c % 3));
            group.children.push_back(std::move(e));
        }
        root.children.push_back(std::move(group));
    }
    return root;
}

i64 count_entities(const EntitySettings& e) {
    i64 count = 1;
    for (const EntitySettings& child : e.children) {
        count += count_entities(child);
    }
    return count;
}

void set_per_entity(benchmark::State& state, i64 entities) {
    state.counters["entities"] = static_cast<double>(entities);
    state.counters["per_entity_us"] =
        benchmark::Counter(static_cast<double>(entities) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EntityTreeSave(benchmark::State& state) {
    const EntitySettings scene = make_scene();
    const bool writeDefaults = state.range(0) != 0;
    std::string text;
    if (!kavo_bench::check(state, scene.saveToMemory(&text, writeDefaults), "the save failed")) {
        return;
    }
    Kavo::bench::LibconfigTree tree(text);
    if (!kavo_bench::check(state, tree.ok(), "libconfig refused the text")) {
        return;
    }
    kavo_bench::run_pair(
        state, [&] { return scene.saveToMemory(&text, writeDefaults) && !text.empty(); },
        [&] { return tree.write() > 0; });
    set_per_entity(state, count_entities(scene));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EntityTreeSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EntityTreeLoad(benchmark::State& state) {
    const EntitySettings scene = make_scene();
    std::string text;
    scene.saveToMemory(&text, state.range(0) != 0);
    kavo_bench::run_pair(
        state, [&] { return EntitySettings::New::loadFromMemory(text.c_str()).has_value(); },
        [&] { return Kavo::bench::libconfig_parse(text); });
    set_per_entity(state, count_entities(scene));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_EntityTreeLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EntityTreeDiff(benchmark::State& state) {
    const EntitySettings scene = make_scene();
    EntitySettings changed = scene;
    changed.children.back().children.back().id = "renamed";
    std::vector<Change> changes;
    kavo_bench::run_pair(
        state,
        [&] {
            changes.clear();
            changed.diff(scene, &changes);
            return !changes.empty();
        },
        [&] {
            EntitySettings copy = scene;
            benchmark::DoNotOptimize(copy.children.data());
            return !copy.children.empty();
        });
    set_per_entity(state, count_entities(scene));
}
BENCHMARK(BM_EntityTreeDiff)->Unit(benchmark::kMillisecond);

} // namespace
