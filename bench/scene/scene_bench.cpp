// EntityRegister::rebuild and SceneManager::update over 1,000 and 10,000
// entities (one scene, 10 groups of children), beside the baseline: the same
// uuids inserted into a reserved std::unordered_map.
#include <benchmark/benchmark.h>

#include <unordered_map>

#include "scene/scene_host.h"
#include "scene/scene_manager.h"
#include "services/entity_register/entity_register.h"

namespace Kavo {
namespace {

// Times a register rebuild and a scene update against filling a plain hash map with as many uuids.
// BenchHost puts one manager, one register and two settings objects behind the host interface, and
// the manager receives it through init. fill has to run before timing: it initialises the manager,
// grows the settings tree under the first scene's root, then loads that tree into the scene. The
// destructor clears the scenes in its body, while the register and settings still exist.
struct BenchHost : SceneHost {
    SceneManager* getSceneManager() override { return &manager; }
    EntityRegister* getEntityRegister() override { return &reg; }
    Config::ProjectSettings& getProjectSettings() override { return project; }
    Config::ProjectSettings& getSavedProjectSettings() override { return saved; }
    i32 getApplicationType() override { return 2; }
    ~BenchHost() override { manager.clearScenes(); }
    Config::ProjectSettings project;
    Config::ProjectSettings saved;
    EntityRegister reg;
    SceneManager manager;
};

void fill(BenchHost& host, i64 count) {
    host.manager.init(&host);
    auto& root = host.project.scene_manager.scenes[0].root_entity;
    const i64 groups = 10;
    for (i64 g = 0; g < groups; ++g) {
        root.children.emplace_back();
        // The group entity itself takes one place of its share, hence the minus one: for 1,000,
        // each group is 1 parent plus 99 children, so 10 groups give 1,000 entities below the
        // root.
        for (i64 i = 0; i < count / groups - 1; ++i) {
            root.children.back().children.emplace_back();
        }
    }
    host.manager.getScenes()[0]->loadEntities(&root);
}

void BM_RegisterRebuild(benchmark::State& state) {
    BenchHost host;
    fill(host, state.range(0));
    for (auto _ : state) {
        host.reg.rebuild(host.manager);
        if (host.reg.getEntities().empty()) {
            state.SkipWithError("the register holds no entity");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SceneManagerUpdate(benchmark::State& state) {
    BenchHost host;
    fill(host, state.range(0));
    for (auto _ : state) {
        host.manager.update(nullptr, nullptr, 0);
        host.manager.addQueuedEntities();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReservedMapInsert(benchmark::State& state) {
    std::vector<Uuid> uuids;
    for (i64 i = 0; i < state.range(0); ++i) {
        uuids.push_back(generate_uuid());
    }
    for (auto _ : state) {
        std::unordered_map<Uuid, void*, UuidHalvesHash> map;
        // Reserving up front keeps the inserts from rehashing; building and freeing the map still
        // count as timed work.
        map.reserve(uuids.size());
        for (const Uuid& u : uuids) {
            map[u] = nullptr;
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ReservedMapInsert)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RegisterRebuild)->Arg(1000)->Arg(10000);
BENCHMARK(BM_SceneManagerUpdate)->Arg(1000)->Arg(10000);

} // namespace
} // namespace Kavo

BENCHMARK_MAIN();
