// Load, diff and save of a project-sized record (40 scenes of 100 streams:
// 4000 stream groups, about 40000 settings) next to libconfig's own parse and
// write of the same text. The generated layer should add at most half again
// on top of libconfig: compare BM_GeneratedRoundTrip with BM_LibconfigRoundTrip;
// the "overhead" counter of BM_Overhead is their ratio measured alternately in
// one run (below 1.5 is the target). Saving renders the text itself rather
// than through libconfig's writer, which is what keeps the ratio down.
// BM_ParseOnly, BM_WriteOnly, BM_LookupOnly and BM_BuildOnly break it down.
#include <benchmark/benchmark.h>
#include <libconfig.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/bench_records.h"

namespace {

using namespace Kavo::Config;

BenchProject make_project() {
    BenchProject project;
    project.title = "synthetic";
    for (int s = 0; s < 40; ++s) {
        BenchScene scene;
        scene.id = s;
        scene.name = "scene " + std::to_string(s);
        for (int i = 0; i < 100; ++i) {
            BenchStream stream;
            stream.uuid = Kavo::generate_uuid();
            stream.name = "camera " + std::to_string(i);
            stream.position = {static_cast<float>(i), 1.5f, -2.0f};
            stream.rotation = Kavo::Rotation::fromEulerDeg({0, static_cast<float>(i), 0});
            stream.gain = 0.5f + i * 0.01f;
            stream.enabled = i % 3 != 0;
            stream.mode = static_cast<BenchMode>(i % 3);
            stream.frames = 1000000LL * i;
            stream.tags = {"a", "b"};
            scene.streams.push_back(stream);
        }
        project.scenes.push_back(scene);
    }
    return project;
}

const BenchProject& project() {
    static const BenchProject value = make_project();
    return value;
}

const std::string& text() {
    static const std::string value = [] {
        std::string out;
        project().saveToMemory(&out, false);
        return out;
    }();
    return value;
}

void libconfig_round_trip(const std::string& input) {
    config_t config;
    config_init(&config);
    if (!config_read_string(&config, input.c_str())) {
        std::abort();
    }
    config_set_options(&config, CONFIG_OPTION_SEMICOLON_SEPARATORS |
                                    CONFIG_OPTION_COLON_ASSIGNMENT_FOR_GROUPS |
                                    CONFIG_OPTION_COLON_ASSIGNMENT_FOR_NON_GROUPS);
    config_set_tab_width(&config, 4);
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    config_write(&config, stream);
    std::fclose(stream);
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
    config_destroy(&config);
}

void generated_round_trip(const std::string& input) {
    Kavo::Option<BenchProject> loaded = BenchProject::New::loadFromMemory(input.c_str());
    std::vector<Change> changes;
    loaded->diff(project(), &changes);
    std::string out;
    loaded->saveToMemory(&out, false);
    benchmark::DoNotOptimize(out.data());
}

void BM_LibconfigRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        libconfig_round_trip(text());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_LibconfigRoundTrip)->Unit(benchmark::kMillisecond);

void BM_GeneratedRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        generated_round_trip(text());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_GeneratedRoundTrip)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(BenchProject::New::loadFromMemory(text().c_str()));
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        project().saveToMemory(&out, false);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

void BM_Diff(benchmark::State& state) {
    BenchProject copy = project();
    copy.scenes[20].streams[50].gain = 3.0f;
    for (auto _ : state) {
        std::vector<Change> changes;
        copy.diff(project(), &changes);
        benchmark::DoNotOptimize(changes.data());
    }
}
BENCHMARK(BM_Diff)->Unit(benchmark::kMicrosecond);

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        config_t config;
        config_init(&config);
        config_read_string(&config, text().c_str());
        config_destroy(&config);
    }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_WriteOnly(benchmark::State& state) {
    config_t config;
    config_init(&config);
    config_read_string(&config, text().c_str());
    config_set_options(&config, CONFIG_OPTION_SEMICOLON_SEPARATORS |
                                    CONFIG_OPTION_COLON_ASSIGNMENT_FOR_GROUPS |
                                    CONFIG_OPTION_COLON_ASSIGNMENT_FOR_NON_GROUPS);
    for (auto _ : state) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&buffer, &size);
        config_write(&config, stream);
        std::fclose(stream);
        std::free(buffer);
    }
    config_destroy(&config);
}
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMillisecond);

void BM_LookupOnly(benchmark::State& state) {
    config_t config;
    config_init(&config);
    config_read_string(&config, text().c_str());
    for (auto _ : state) {
        BenchProject p;
        lookup_struct_bench_project(config_root_setting(&config), "config", &p, true);
        benchmark::DoNotOptimize(p.scenes.data());
    }
    config_destroy(&config);
}
BENCHMARK(BM_LookupOnly)->Unit(benchmark::kMillisecond);

void BM_BuildOnly(benchmark::State& state) {
    for (auto _ : state) {
        config_t config;
        config_init(&config);
        BenchProject d;
        save_struct_bench_project(config_root_setting(&config), "config", project(), d, 1);
        config_destroy(&config);
    }
}
BENCHMARK(BM_BuildOnly)->Unit(benchmark::kMillisecond);

// Both round trips alternately in one run; overhead = generated / libconfig.
void BM_Overhead(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{};
    Clock::duration generated{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        libconfig_round_trip(text());
        const auto t1 = Clock::now();
        generated_round_trip(text());
        const auto t2 = Clock::now();
        bare += t1 - t0;
        generated += t2 - t1;
    }
    state.counters["overhead"] = static_cast<double>(generated.count()) / static_cast<double>(bare.count());
}
BENCHMARK(BM_Overhead)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
