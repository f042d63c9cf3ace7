// Opening and closing a project of the largest size the settings bound
// allows (max_document_records empty entities), headless, on the real render
// loop and the way the program changes projects (a request the frame carries
// out, as a received project is opened and closed): the longest frame while
// it opens and while it is closed (the project closed, then another opened
// in its place), beside the same for a project of one entity. Goal: no frame
// over 0.5 s.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

#include "config/project_settings.h"
#include "config/settings_text_limits.h"
#include "engine/engine.h"
#include "kavo_zirodava/filled_project.h"
#include "kavo_zirodava/render_thread.h"
#include "utils/temp_folder.h"

namespace {

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A project of `entities` empty entities under its scene's root: its text
// written directly, as a received one would hold them ("{}" each).
std::string write_project(const std::string& path, size_t entities) {
    using namespace Kavo;
    constexpr const char* kMarker = "kavo_bench_marker";
    Config::EntitySettings marker;
    marker.id = kMarker;
    std::string text;
    if (!test::project_of({marker}, true).saveToMemory(&text, false)) {
        return {};
    }
    text = test::with_empty_entities(text, kMarker, entities);
    if (text.empty()) {
        return {};
    }
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

struct Figures {
    double openMs = 0.0;  // longest frame from the open on
    double closeMs = 0.0; // longest frame from the close on
    bool opened = false;
};

// Frames 10: open `project` (its file read, then its scenes built); 40:
// close it; 50: open `small`; 80: stop.
Figures run(const std::string& folder, const std::string& project, const std::string& small) {
    using namespace Kavo;
    CommandLineSwitches switches;
    switches.headless = true;
    EngineTestHooks hooks;
    hooks.skipCrashHandler = true;
    hooks.keepLibrariesRunning = true;
    Engine engine = Engine::New::create(folder + "/kavo/kavo.conf", "Kavo Zirodava", ApplicationType::zirodava,
                                        switches, &hooks);
    if (!engine.isValid()) {
        std::fprintf(stderr, "engine creation failed\n");
        std::exit(1);
    }
    engine.getWindow()->releaseContext();
    std::atomic<bool> running{true};
    std::vector<std::string> args{"bench"};
    Figures f;
    int frame = 0;
    double last = 0.0;
    RenderThreadContext context{engine, switches, args, running, {}, {}};
    context.frameHook = [&] {
        const double now = monotonic_seconds();
        const double ms = last > 0.0 ? (now - last) * 1000.0 : 0.0;
        last = now;
        if (frame > 10 && frame <= 40) {
            f.openMs = std::max(f.openMs, ms);
        } else if (frame > 40) {
            f.closeMs = std::max(f.closeMs, ms);
        }
        if (frame == 10) {
            engine.requestOpenProject(project);
        } else if (frame == 40) {
            f.opened = engine.getProjectPath() == project;
            engine.requestNewProject();
        } else if (frame == 50) {
            engine.requestOpenProject(small);
        }
        ++frame;
        return frame < 80;
    };
    std::thread render([&] { render_thread_main(context); });
    while (running.load()) {
        engine.getWindow()->pumpEvents();
    }
    render.join();
    return f;
}

} // namespace

int main() {
    // Removed when the run ends, whatever its end.
    const std::string pattern = Kavo::test::make_process_temp_folder("project_open_bench");
    if (pattern.empty()) {
        std::fprintf(stderr, "ERROR OCCURRED: no temporary folder\n");
        return 1;
    }
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    const size_t largest = Kavo::Config::kDefaultMaxSettingsListRecords - 4;
    const std::string small = write_project(pattern + "/small.qproj", 1);
    const std::string big = write_project(pattern + "/largest.qproj", largest);
    const std::string other = write_project(pattern + "/other.qproj", 1);
    if (small.empty() || big.empty() || other.empty()) {
        std::fprintf(stderr, "ERROR OCCURRED: projects not written\n");
        return 1;
    }
    std::printf("%-34s %14s %14s\n", "project", "open max ms", "close max ms");
    const Figures ours = run(pattern, big, other);
    const Figures base = run(pattern, small, other);
    if (!ours.opened || !base.opened) {
        std::fprintf(stderr, "ERROR OCCURRED: a project did not open\n");
        return 1;
    }
    std::printf("%zu empty entities %16s %14.1f %14.1f\n", largest, "", ours.openMs, ours.closeMs);
    std::printf("1 entity (baseline) %15s %14.1f %14.1f\n", "", base.openMs, base.closeMs);
    return 0;
}
