// Frame loop pacing, headless: the real render loop at 30, 60 and 70 fps
// beside a bare clock_nanosleep(TIMER_ABSTIME) loop at the same period.
// Reports the mean period, the 99th percentile of |interval - period| and the
// thread's CPU time per frame.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <time.h>
#include <vector>

#include "engine/engine.h"
#include "utils/temp_folder.h"
#include "kavo_zirodava/render_thread.h"
#include "utils/chrono.h"

namespace {

// Each rate is measured twice: real_loop() drives render_thread_main() and watches it through two
// hooks, and bare_loop() does nothing but sleep. Both collect kFrames start times and a difference
// of thread CPU readings, and both hand them to figures(), so the two printed rows are worked out
// in the same way. The CPU clock belongs to the calling thread, so its readings are taken inside
// the thread being measured.
constexpr int kFrames = 240;

struct Figures {
    double meanPeriodMs = 0.0;
    double p99DeviationMs = 0.0;
    double cpuPerFrameMs = 0.0;
};

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Needs at least two starts, since n starts give n - 1 intervals and both the division and the
// index below rely on one being there. For 240 starts there are 239 deviations, and the percentile
// index is 0.99 * 238 = 235.62, cut to 235, which leaves three larger values above it. CPU time is
// divided by the starts, not by the intervals.
Figures figures(const std::vector<double>& starts, double cpuSeconds, double period) {
    Figures f;
    std::vector<double> deviations;
    for (size_t i = 1; i < starts.size(); ++i) {
        const double interval = starts[i] - starts[i - 1];
        f.meanPeriodMs += interval;
        deviations.push_back(std::fabs(interval - period));
    }
    f.meanPeriodMs = f.meanPeriodMs / static_cast<double>(deviations.size()) * 1000.0;
    std::sort(deviations.begin(), deviations.end());
    f.p99DeviationMs = deviations[static_cast<size_t>(0.99 * static_cast<double>(deviations.size() - 1))] * 1000.0;
    f.cpuPerFrameMs = cpuSeconds / static_cast<double>(starts.size()) * 1000.0;
    return f;
}

Figures bare_loop(double period) {
    Figures result;
    std::thread([&] {
        std::vector<double> starts;
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const double cpu0 = thread_cpu_seconds();
        for (int i = 0; i < kFrames; ++i) {
            // The next deadline is counted from the previous one, not from now, so a late wake-up
            // does not shift later frames. Nanoseconds must stay below one second: at 60 fps,
            // 990000000 + 16666666 = 1006666666 carries one second and leaves 6666666.
            const long long ns = next.tv_nsec + static_cast<long long>(period * 1e9);
            next.tv_sec += static_cast<time_t>(ns / 1000000000LL);
            next.tv_nsec = static_cast<long>(ns % 1000000000LL);
            // clock_nanosleep() returns the error number itself. As the deadline is absolute, a
            // sleep cut short by a signal is repeated with the same argument.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
            }
            starts.push_back(monotonic_seconds());
        }
        // The CPU reading is an argument, so it is taken before figures() starts and its sorting
        // is not charged to the loop.
        result = figures(starts, thread_cpu_seconds() - cpu0, period);
    }).join();
    return result;
}

Figures real_loop(const std::string& folder, float fps) {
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
    std::vector<double> starts;
    double cpu0 = 0.0;
    double cpu1 = 0.0;
    int heads = 0;
    RenderThreadContext context{engine, switches, args, running, {}, {}};
    context.frameHook = [&] {
        engine.getProjectSettings().stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.fps = fps;
        // Warm-up frames are not counted.
        ++heads;
        return static_cast<int>(starts.size()) < kFrames;
    };
    // cpu0 is overwritten on each warm-up call, so it ends as the reading at the last of them.
    // cpu1 follows each counted start, so 240 starts span 240 steps from cpu0.
    context.pacedHook = [&] {
        if (heads <= 10) {
            cpu0 = thread_cpu_seconds();
            return;
        }
        starts.push_back(monotonic_seconds());
        cpu1 = thread_cpu_seconds();
    };
    std::thread render([&] { render_thread_main(context); });
    while (running.load()) {
        engine.getWindow()->pumpEvents();
    }
    // The hooks write starts, cpu0 and cpu1 without a lock; they are read only after this join.
    render.join();
    return figures(starts, cpu1 - cpu0, 1.0 / fps);
}

} // namespace

int main() {
    const std::string pattern = Kavo::test::make_process_temp_folder("frame_loop_bench");
    if (pattern.empty()) {
        return 1;
    }
    // Set before the first engine is created, so that lookups of the XDG folders lead to the
    // temporary folder and not to the user's own.
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    std::printf("%-28s %12s %14s %14s\n", "loop", "mean ms", "p99 |dev| ms", "CPU ms/frame");
    for (float fps : {30.0f, 60.0f, 70.0f}) {
        const double period = 1.0 / fps;
        const Figures real = real_loop(pattern, fps);
        const Figures bare = bare_loop(period);
        std::printf("render loop %5.1f fps (%.3f) %12.4f %14.4f %14.4f\n", fps, period * 1000.0, real.meanPeriodMs,
                    real.p99DeviationMs, real.cpuPerFrameMs);
        std::printf("clock_nanosleep %5.1f fps    %12.4f %14.4f %14.4f\n", fps, bare.meanPeriodMs,
                    bare.p99DeviationMs, bare.cpuPerFrameMs);
    }
    return 0;
}
