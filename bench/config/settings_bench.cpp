// Load, diff and save of a project-sized record (40 scenes of 100 streams:
// 4000 stream groups, about 40000 settings, 1.68 MB of text) next to
// libconfig's own parse and write of the same text (README.md says why that
// is the fair baseline). The generated layer should add at most half again on
// top of libconfig: BM_Overhead times both round trips alternately in one run
// and reports each ("libconfig_ms", "ours_ms") and their ratio ("overhead",
// goal at most 1.5). Saving renders the text itself rather than through
// libconfig's writer, which is what keeps the ratio down. BM_ParseOnly,
// BM_WriteOnly, BM_LookupOnly and BM_BuildOnly break it down.
// BM_RefuseHugeString: a 10 MB string is refused before parsing (goal under
// 50 ms) beside bare libconfig parsing the same text.
// Every timed load is checked: one that fails ends the program with an error.
#include <benchmark/benchmark.h>
#include <libconfig.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/bench_records.h"

namespace {

using namespace Kavo::Config;

// Each benchmark runs at least this long: a round trip takes tens of
// milliseconds, and by its own rule the library would stop after a handful,
// where one slice of another program's time on the core moves the figure.
constexpr double kMinSeconds = 3.0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "settings bench: %s\n", what);
    std::exit(1);
}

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
        fail("libconfig could not parse the project text");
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
    if (!loaded.has_value() || loaded->scenes.size() != 40) {
        fail("the project text did not load");
    }
    std::vector<Change> changes;
    loaded->diff(project(), &changes);
    if (!changes.empty()) {
        fail("the loaded project differs from the one saved");
    }
    std::string out;
    if (!loaded->saveToMemory(&out, false) || out.size() != input.size()) {
        fail("the project did not save back to the same text");
    }
    benchmark::DoNotOptimize(out.data());
}

void BM_LibconfigRoundTrip(benchmark::State& state) {
    state.counters["text_bytes"] = static_cast<double>(text().size());
    for (auto _ : state) {
        libconfig_round_trip(text());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_LibconfigRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_GeneratedRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        generated_round_trip(text());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_GeneratedRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_Load(benchmark::State& state) {
    for (auto _ : state) {
        Kavo::Option<BenchProject> loaded = BenchProject::New::loadFromMemory(text().c_str());
        if (!loaded.has_value()) {
            fail("the project text did not load");
        }
        benchmark::DoNotOptimize(loaded.value.scenes.data());
    }
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_Save(benchmark::State& state) {
    for (auto _ : state) {
        std::string out;
        project().saveToMemory(&out, false);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_Diff(benchmark::State& state) {
    BenchProject copy = project();
    copy.scenes[20].streams[50].gain = 3.0f;
    for (auto _ : state) {
        std::vector<Change> changes;
        copy.diff(project(), &changes);
        benchmark::DoNotOptimize(changes.data());
    }
}
BENCHMARK(BM_Diff)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);

void BM_ParseOnly(benchmark::State& state) {
    for (auto _ : state) {
        config_t config;
        config_init(&config);
        if (!config_read_string(&config, text().c_str())) {
            fail("libconfig could not parse the project text");
        }
        config_destroy(&config);
    }
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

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
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_LookupOnly(benchmark::State& state) {
    config_t config;
    config_init(&config);
    config_read_string(&config, text().c_str());
    for (auto _ : state) {
        BenchProject p;
        if (!lookup_struct_bench_project(config_root_setting(&config), "config", &p, true)) {
            fail("the project record could not be read");
        }
        benchmark::DoNotOptimize(p.scenes.data());
    }
    config_destroy(&config);
}
BENCHMARK(BM_LookupOnly)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_LimitCheckOnly(benchmark::State& state) {
    for (auto _ : state) {
        if (!settings_text_limit_breach(text()).empty()) {
            fail("the project text broke a bound of settings text");
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_LimitCheckOnly)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

void BM_BuildOnly(benchmark::State& state) {
    for (auto _ : state) {
        config_t config;
        config_init(&config);
        BenchProject d;
        save_struct_bench_project(config_root_setting(&config), "config", project(), d, 1);
        config_destroy(&config);
    }
}
BENCHMARK(BM_BuildOnly)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

// CPU time of the calling thread: on a loaded machine the wall time of a
// round trip also holds the time other programs had the core.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Both round trips alternately in one run, in both orders; overhead =
// generated / libconfig, by wall time and by the thread's CPU time.
void BM_Overhead(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration bare{};
    Clock::duration generated{};
    double bareCpu = 0.0;
    double generatedCpu = 0.0;
    // The order swaps every run: whichever goes second finds the heap the
    // other just freed, which favours it.
    bool bareFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool bareTurn = (turn == 0) == bareFirst;
            const double c0 = thread_cpu_ms();
            const auto t0 = Clock::now();
            if (bareTurn) {
                libconfig_round_trip(text());
            } else {
                generated_round_trip(text());
            }
            const auto t1 = Clock::now();
            const double c1 = thread_cpu_ms();
            (bareTurn ? bare : generated) += t1 - t0;
            (bareTurn ? bareCpu : generatedCpu) += c1 - c0;
        }
        bareFirst = !bareFirst;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["libconfig_ms"] = std::chrono::duration<double, std::milli>(bare).count() / runs;
    state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(generated).count() / runs;
    state.counters["overhead"] = static_cast<double>(generated.count()) / static_cast<double>(bare.count());
    state.counters["libconfig_cpu_ms"] = bareCpu / runs;
    state.counters["ours_cpu_ms"] = generatedCpu / runs;
    state.counters["overhead_cpu"] = generatedCpu / bareCpu;
}
BENCHMARK(BM_Overhead)->Unit(benchmark::kMillisecond)->MinTime(kMinSeconds);

const std::string& huge_string_text() {
    static const std::string value = "config: { title: \"" + std::string(10u << 20, 'x') + "\"; };";
    return value;
}

// Ours refuses the text before parsing; bare libconfig parses all of it once
// per run, in the same run, for the figure beside ours.
void BM_RefuseHugeString(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        if (BenchProject::New::loadFromMemory(huge_string_text().c_str()).has_value()) {
            fail("a 10 MB string was not refused");
        }
    }
    config_t config;
    config_init(&config);
    const auto t0 = Clock::now();
    const bool parsed = config_read_string(&config, huge_string_text().c_str()) == CONFIG_TRUE;
    const auto t1 = Clock::now();
    config_destroy(&config);
    if (!parsed) {
        fail("libconfig could not parse the 10 MB string");
    }
    state.counters["libconfig_parse_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
}
BENCHMARK(BM_RefuseHugeString)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
