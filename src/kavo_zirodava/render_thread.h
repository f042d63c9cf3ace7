#pragma once
// The render thread: owns the GL context and every engine service while the
// program runs; builds the output objects, loads the start-up project, then
// runs the paced frame loop until the engine says to stop, tears down and
// clears the run flag as its very last action.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/command_line.h"

namespace Kavo {

class Engine;

struct RenderThreadContext {
    Engine& engine;
    const CommandLineSwitches& switches;
    const std::vector<std::string>& args;
    std::atomic<bool>& running;
    // Called at every loop head after the engine's own quit test (tests and
    // benchmarks); returning false ends the loop like a quit.
    std::function<bool()> frameHook;
    // Called right after each frame's pacing (benchmarks).
    std::function<void()> pacedHook;
    // Set by the render thread: the program's exit status (engine/exit_codes.h),
    // kExitClean unless a failure ended the loop.
    int exitStatus = 0;
};

void render_thread_main(RenderThreadContext& context);

} // namespace Kavo
