#include "kavo_zirodava/kavo_main.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <clocale>
#include <cstdio>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "engine/command_line.h"
#include "engine/engine.h"
#include "engine/engine_signals.h"
#include "engine/exit_codes.h"
#include "engine/single_instance.h"
#include "kavo_zirodava/render_thread.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/quit_signal.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// The end of an orderly shutdown: the engine is gone, every thread of ours is
// joined and every file written, so the process ends here rather than through
// the libraries' exit handlers. The GL driver's exit handler waits for its
// shader cache writer, a thread of idle priority, to finish the entry it
// writes: on a busy machine that thread hardly runs, and the wait alone
// outlasted the shutdown watchdog. Sanitized builds return from main as
// usual, for the leak check at exit.
int end_orderly_shutdown(int status) {
    if (!kShutdownSkipsExitHandlers) {
        return status;
    }
    log_flush();
    std::fflush(nullptr);
    platform::quick_exit_process(status);
}

void hold_exit_handlers() {
    while (true) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

} // namespace

int kavo_main(int argc, const char* const* argv) {
    std::vector<std::string> args;
    int badIndex = -1;
    if (!normalize_process_arguments(argc, argv, &args, &badIndex)) {
        std::fprintf(stderr, "Argument %d is not valid UTF-8\n", badIndex);
        return kExitBadArgument;
    }
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    platform::attach_parent_console();
    set_thread_info("Kavo Zirodava", Kavo::thread_role_main);

    CommandLineSwitches switches;
    int exitCode = kExitClean;
    if (!parse_command_line(ApplicationType::zirodava, args, &switches, &exitCode)) {
        std::fflush(stdout);
        std::fflush(stderr);
        return exitCode;
    }
    resolve_startup_project(&switches, args, get_current_dir());

    // Held until the process ends.
    SingleInstanceGuard* guard = single_instance_guard_create();
    if (!single_instance_guard_is_single(guard) && !switches.multipleZirodavas) {
        // A lock that could not be made is no running instance: its cause is named instead.
        const std::string failure = single_instance_guard_failure(guard);
        const std::string message = failure.empty() ? kSecondInstanceMessage : kInstanceLockFailedMessage + failure;
        if (!switches.headless) {
            platform::show_message_box(failure.empty() ? kSecondInstanceCaption : kInstanceLockFailedCaption,
                                       message.c_str());
        }
        KAVO_LOG_ERROR("%s", message.c_str());
        return kExitSecondInstance;
    }

    const std::string settingsPath = get_user_data_dir() + "kavo.conf";
    int failure = kExitEngineCreationFailed;
    // The shutdown watchdog's test holds the shutdown through this variable.
    EngineTestHooks hooks;
    std::string hold;
    if (platform::environment_lookup(kHoldShutdownVariable, &hold)) {
        hooks.holdShutdownMs = std::atoll(hold.c_str());
    }
    std::string holdExit;
    if (platform::environment_lookup(kHoldExitHandlersVariable, &holdExit)) {
        std::atexit(hold_exit_handlers);
    }
    std::string watchdog;
    if (platform::environment_lookup(kShutdownWatchdogVariable, &watchdog)) {
        engine_set_shutdown_watchdog_ms(std::atoll(watchdog.c_str()));
    }
    Engine engine = Engine::New::create(settingsPath, "Kavo Zirodava", ApplicationType::zirodava, switches,
                                        hooks.holdShutdownMs > 0 ? &hooks : nullptr, &failure);
    if (!engine.isValid()) {
        return failure;
    }
    engine.getWindow()->releaseContext();

    std::atomic<bool> running{true};
    RenderThreadContext context{engine, switches, args, running, {}, {}};
    std::thread renderThread([&context] { render_thread_main(context); });
    while (running.load()) {
        engine.getWindow()->pumpEvents();
    }
    renderThread.join();
    KAVO_LOG_DEBUG("Shutdown: render thread joined");
    engine = Engine();
    KAVO_LOG_INFO("Kavo Zirodava ended");
    log_flush();
    return end_orderly_shutdown(context.exitStatus);
}

} // namespace Kavo
