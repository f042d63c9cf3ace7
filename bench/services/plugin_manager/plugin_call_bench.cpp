// Cost the host adds to one plug-in update call (call context, zero-filled
// 6128-byte record, host function slots, containment), beside a direct call
// of the same update function with a record prepared once. Goal: < 1 µs added.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "entity/plugin_entity/plugin_entity.h"
#include "bench_plugin_host.h"
#include "services/plugin_manager/plugin_manager.h"
#include "utils/path.h"

namespace {

using namespace Kavo;

// Declaration order matters here: members are destroyed in reverse, so the host, handed to the
// manager by reference, outlives it. The type pointer stays null when the fixture is not found,
// which both benchmarks test before they time anything.
struct QuietFixture {
    bench::BenchPluginHost host;
    std::unique_ptr<PluginManager> manager;
    const PluginEntityType* type = nullptr;

    QuietFixture() {
        manager = PluginManager::create(host, nullptr, {});
        manager->loadProgramPlugins({path_directory(KAVO_BENCH_FIXTURE)}, nullptr, false);
        type = manager->findCurrentPluginEntity("11111111-2222-4333-8444-555555555555");
    }
};

// The plug-in is loaded on the first call, before a timed loop starts, and both benchmarks then
// share that one manager and type.
QuietFixture& quiet_fixture() {
    static QuietFixture instance;
    return instance;
}

void BM_DirectUpdateCall(benchmark::State& state) {
    const PluginEntityType* type = quiet_fixture().type;
    if (type == nullptr || type->update == nullptr) {
        state.SkipWithError("fixture not loaded");
        return;
    }
    KavoPluginUpdateParams_s record;
    // Cleared once, outside the loop, so the fill is not timed. The host function pointers in the
    // record are null on this path.
    std::memset(static_cast<void*>(&record), 0, sizeof(record));
    for (auto _ : state) {
        type->update(&record);
        benchmark::ClobberMemory();
    }
}

void BM_HostUpdateCall(benchmark::State& state) {
    if (quiet_fixture().type == nullptr) {
        state.SkipWithError("fixture not loaded");
        return;
    }
    PluginInstanceSettings settings;
    settings.typeId = "11111111-2222-4333-8444-555555555555";
    // Created outside the loop so that only update() is timed. The settings are declared first and
    // therefore outlive the entity that was given their address.
    auto entity = PluginEntity::create(*quiet_fixture().manager, &settings, false);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        entity->update(identity, 0.016);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_DirectUpdateCall);
BENCHMARK(BM_HostUpdateCall);

} // namespace
